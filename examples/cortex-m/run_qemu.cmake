# Boots the bootloader on qemu's lm3s6965 board with IMAGE (none: an empty
# slot) written to flash at SLOT_ADDRESS, then compares what the programs
# print with EXPECTED_OUTPUT, where @payloadSize@ stands for the image's
# size less its header, and the exit status with EXPECTED_STATUS.
#   cmake -DQEMU=... -DBOOTLOADER=... -DSLOT_ADDRESS=... [-DIMAGE=...]
#         -DEXPECTED_OUTPUT=... -DEXPECTED_STATUS=... -P run_qemu.cmake
# Semihosting output goes to stdout, apart from qemu's own messages on
# stderr. With stdin not a terminal, qemu leaves the terminal's mode alone.
set(command "${QEMU}" -M lm3s6965evb -display none -monitor none -serial none -chardev stdio,id=console
    -semihosting-config enable=on,target=native,chardev=console -kernel "${BOOTLOADER}")
set(payloadSize "")
if(IMAGE)
    # qemu's loader writes the file into flash as a programmer would.
    list(APPEND command -device "loader,file=${IMAGE},addr=${SLOT_ADDRESS},force-raw=on")
    file(SIZE "${IMAGE}" imageSize)
    math(EXPR payloadSize "${imageSize} - 1024")
endif()
string(CONFIGURE "${EXPECTED_OUTPUT}" expected @ONLY)

# The timeout only ends a run that hangs; a good run takes a fraction of it.
execute_process(COMMAND ${command} TIMEOUT 60 INPUT_FILE /dev/null
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(errors)
    message("qemu's error output:\n${errors}")
endif()
if(NOT output STREQUAL expected)
    message(FATAL_ERROR "expected this output:\n${expected}")
endif()
if(NOT status STREQUAL EXPECTED_STATUS)
    message(FATAL_ERROR "exit status ${status}, expected ${EXPECTED_STATUS}")
endif()
