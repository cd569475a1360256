# Boots qemu's lm3s6965 board from FLASH, a file for the whole flash
# (bootloader and slot) as glimbrel_add_flash_image() makes it, then
# compares what the programs print with EXPECTED_OUTPUT, where
# @payloadSize@ stands for the size of IMAGE (the image in the slot, none
# for an empty one) less its header, and the exit status with
# EXPECTED_STATUS.
#   cmake -DQEMU=... -DFLASH=<file>.bin|<file>.hex [-DIMAGE=...]
#         -DEXPECTED_OUTPUT=... -DEXPECTED_STATUS=... -P run_qemu.cmake
# Semihosting output goes to stdout, apart from qemu's own messages on
# stderr. With stdin not a terminal, qemu leaves the terminal's mode alone.
set(command "${QEMU}" -M lm3s6965evb -display none -monitor none -serial none -chardev stdio,id=console
    -semihosting-config enable=on,target=native,chardev=console)
# -kernel writes a raw file into flash from address 0; qemu's loader device
# writes an Intel HEX file's records at their addresses, as a programmer
# would.
if(FLASH MATCHES "\\.bin$")
    list(APPEND command -kernel "${FLASH}")
elseif(FLASH MATCHES "\\.hex$")
    list(APPEND command -device "loader,file=${FLASH}")
else()
    message(FATAL_ERROR "FLASH ${FLASH} is neither a .bin nor a .hex file")
endif()
set(payloadSize "")
if(IMAGE)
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
