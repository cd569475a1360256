# Writes a copy of IMAGE to OUTPUT with the lowest bit of the byte at OFFSET
# inverted, the damage the bootloader must refuse. CMake cannot write a zero
# byte, so the assembler writes the copy (.incbin) and objcopy extracts it.
#   cmake -DIMAGE=... -DOFFSET=... -DOUTPUT=... -DCOMPILER=... -DOBJCOPY=... -P flip_byte.cmake
file(READ "${IMAGE}" byte OFFSET ${OFFSET} LIMIT 1 HEX)
if(NOT byte)
    message(FATAL_ERROR "${IMAGE} holds no byte at offset ${OFFSET}")
endif()
math(EXPR flipped "0x${byte} ^ 1" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR after "${OFFSET} + 1")
file(WRITE "${OUTPUT}.S" "\t.section .data\n"
                         "\t.incbin \"${IMAGE}\", 0, ${OFFSET}\n"
                         "\t.byte ${flipped}\n"
                         "\t.incbin \"${IMAGE}\", ${after}\n")
execute_process(COMMAND "${COMPILER}" -c "${OUTPUT}.S" -o "${OUTPUT}.o" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${OBJCOPY}" -O binary -j .data "${OUTPUT}.o" "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
