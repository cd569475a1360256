# One run of the library's C test: the payload (the test program's own file,
# some kilobytes of code and zeros), its image made by the glimbrel program
# for 0x8000000, then the test on both, all in WORK with relative paths so
# that a program under wine sees the same names.
# -DPROGRAM=... -DTEST=... -DWORK=... [-DLAUNCHER=emulator;arguments]
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/program" "${WORK}/cases")
file(COPY_FILE "${TEST}" "${WORK}/payload.bin")

execute_process(COMMAND ${LAUNCHER} "${PROGRAM}" ../payload.bin 0x8000000
    WORKING_DIRECTORY "${WORK}/program" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/program/boot_img_crc32.bin")
    message(FATAL_ERROR "glimbrel made no image (status ${status}):\n${output}")
endif()

execute_process(COMMAND ${LAUNCHER} "${TEST}" payload.bin program/boot_img_crc32.bin cases
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the library's C test failed (status ${status})")
endif()
