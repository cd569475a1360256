# Runs the tool on a payload that does not exist and checks the exit status
# the calling process receives. Invoked by CTest with -DTOOL and -DLAUNCHER.
set(work "${CMAKE_CURRENT_BINARY_DIR}/failure-status")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND ${LAUNCHER} "${TOOL}" missing.bin 0x8000000
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out)
file(REMOVE_RECURSE "${work}")
if(NOT status STREQUAL "255")
    message(FATAL_ERROR "expected exit status 255, got '${status}' (output: ${out})")
endif()
# execute_process drops carriage returns; the exact bytes are the end-to-end
# tests' business.
if(NOT out MATCHES "^Cannot open file: missing\\.bin\r*\n$")
    message(FATAL_ERROR "unexpected output: '${out}'")
endif()
