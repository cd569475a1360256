# Runs one device test firmware under qemu-system-arm and judges the run by
# what reaches the host: the exit status SYS_EXIT_EXTENDED carries, and the
# firmware's own summary line. Invoked by CTest with -DQEMU, -DFIRMWARE and
# -DEXPECT (pass, or fail for the firmware built to fail).
execute_process(COMMAND "${QEMU}" -M lm3s6965evb -nographic -semihosting -kernel "${FIRMWARE}"
    INPUT_FILE /dev/null
    # qemu writes semihosting output to stderr; one stream keeps its order.
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    RESULT_VARIABLE status
    TIMEOUT 60)
message("${output}")
if(EXPECT STREQUAL "pass")
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "the firmware exited with status '${status}', expected 0")
    endif()
    if(output MATCHES "(^|\n)FAIL")
        message(FATAL_ERROR "the firmware reported a failure but exited with status 0")
    endif()
    if(NOT output MATCHES "\nPASS [1-9][0-9]* cases\n")
        message(FATAL_ERROR "the firmware's summary line 'PASS <n> cases' is missing")
    endif()
elseif(EXPECT STREQUAL "fail")
    if(NOT status STREQUAL "1")
        message(FATAL_ERROR "the failing firmware exited with status '${status}', expected 1")
    endif()
    if(NOT output MATCHES "\nFAIL 1 of [0-9]+ cases\n")
        message(FATAL_ERROR "the failing firmware's summary line 'FAIL 1 of <n> cases' is missing")
    endif()
else()
    message(FATAL_ERROR "EXPECT must be pass or fail, not '${EXPECT}'")
endif()
