# Runs one family's test firmware in its emulator and judges the run by the
# firmware's summary line: "PASS <n> cases", or for the firmware built to
# fail "FAIL 1 of <n> cases". qemu also passes the exit status through and
# it must agree; simavr and ucsim have none to pass. A run that does not
# end within TIMEOUT seconds of the host's (default 600) fails, saying so.
# Invoked by CTest with -DFAMILY (rv32, avr, mcs51, stm8 or z80),
# -DEMULATOR, -DFIRMWARE, -DEXPECT (pass, fail, or hang for the firmware
# built to hang), -DCONFIG (the STM8 memory map), for ucsim -DLIMIT
# (simulated seconds), and -DTIMEOUT.
cmake_minimum_required(VERSION 3.25)
if(NOT TIMEOUT)
    set(TIMEOUT 600)
endif()
if(NOT EXISTS "${FIRMWARE}")
    message(FATAL_ERROR "${FAMILY}: no firmware at ${FIRMWARE}")
endif()
if(FAMILY STREQUAL "rv32")
    set(command "${EMULATOR}" -M virt -bios none -nographic -semihosting -kernel "${FIRMWARE}")
elseif(FAMILY STREQUAL "avr")
    set(command "${EMULATOR}" -m atmega1284p -f 16000000 "${FIRMWARE}")
elseif(FAMILY STREQUAL "mcs51")
    set(command "${EMULATOR}" -I "if=xram[0xffff]" "${FIRMWARE}")
elseif(FAMILY STREQUAL "stm8")
    set(command "${EMULATOR}" -C "${CONFIG}" -I "if=rom[0x3fff]" "${FIRMWARE}")
elseif(FAMILY STREQUAL "z80")
    set(command "${EMULATOR}" -I "if=rom[0x7fff]" "${FIRMWARE}")
else()
    message(FATAL_ERROR "FAMILY must be rv32, avr, mcs51, stm8 or z80, not '${FAMILY}'")
endif()
# ucsim takes its commands on standard input: run for at most LIMIT
# simulated seconds, a bound that does not depend on the host's load, then
# quit. The program's stop command ends the run before that.
set(input /dev/null)
if(FAMILY MATCHES "^(mcs51|stm8|z80)$")
    if(NOT LIMIT)
        message(FATAL_ERROR "${FAMILY}: LIMIT (simulated seconds) is not set")
    endif()
    get_filename_component(folder "${FIRMWARE}" DIRECTORY)
    set(input "${folder}/ucsim-commands.txt")
    file(WRITE "${input}" "step ${LIMIT} s\nquit\n")
endif()
execute_process(COMMAND ${command}
    INPUT_FILE "${input}"
    # One stream keeps the order of the emulator's and the program's lines.
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    RESULT_VARIABLE status
    TIMEOUT ${TIMEOUT})
# simavr colours each UART line and shows its newline as a '.'.
string(ASCII 27 escape)
string(REGEX REPLACE "${escape}\\[[0-9;]*m" "" output "${output}")
string(REGEX REPLACE "\\.\n" "\n" output "${output}")
message("${output}")
# A hang ends in one of three ways: the host's timeout, the AVR watchdog's
# line, or ucsim's bound reached before the program stopped it.
set(hung "")
if(NOT status MATCHES "^[0-9]+$")
    set(hung "the emulator did not end within ${TIMEOUT} s (${status}): the program hung before its summary line "
             "or never stopped the emulator")
elseif(output MATCHES "(^|\n)FAIL watchdog")
    set(hung "the watchdog ended the run: the program hung")
elseif(input MATCHES "ucsim" AND NOT output MATCHES "Program stopped itself")
    set(hung "the program did not stop the simulator itself within ${LIMIT} simulated seconds (ucsim's 'Stop at' "
             "line above says where it was): it hung, or needs a larger LIMIT")
endif()
string(CONCAT hung ${hung})
if(EXPECT STREQUAL "hang")
    if(hung STREQUAL "")
        message(FATAL_ERROR "${FAMILY}: the firmware built to hang was not found hung")
    endif()
    if(NOT output MATCHES "(^|\n)boot_check on ")
        message(FATAL_ERROR "${FAMILY}: the firmware built to hang did not start")
    endif()
    message("${FAMILY}: found hung, as expected: ${hung}")
    return()
endif()
if(NOT hung STREQUAL "")
    message(FATAL_ERROR "${FAMILY}: ${hung}")
endif()
if(EXPECT STREQUAL "pass")
    if(output MATCHES "(^|\n)FAIL")
        message(FATAL_ERROR "${FAMILY}: the firmware reported a failure")
    endif()
    if(NOT output MATCHES "\nPASS [1-9][0-9]* cases\n")
        message(FATAL_ERROR "${FAMILY}: the firmware's summary line 'PASS <n> cases' is missing")
    endif()
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "${FAMILY}: the emulator exited with status ${status}, expected 0")
    endif()
elseif(EXPECT STREQUAL "fail")
    if(NOT output MATCHES "\nFAIL 1 of [0-9]+ cases\n")
        message(FATAL_ERROR "${FAMILY}: the failing firmware's summary line 'FAIL 1 of <n> cases' is missing")
    endif()
    set(expected_status 0)
    if(FAMILY STREQUAL "rv32")
        set(expected_status 1)
    endif()
    if(NOT status STREQUAL expected_status)
        message(FATAL_ERROR "${FAMILY}: the emulator exited with status ${status}, expected ${expected_status}")
    endif()
else()
    message(FATAL_ERROR "EXPECT must be pass, fail or hang, not '${EXPECT}'")
endif()
