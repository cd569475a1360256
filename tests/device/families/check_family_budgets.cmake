# The image checker's budgets on one family beside Cortex-M, measured on
# src/boot_check/boot_check.c as that family's compiler builds it for a
# bootloader (the flags below), once per CRC choice:
#   warnings  none, with the strict set and -Werror on GCC (avr-gcc,
#             riscv64-unknown-elf-gcc), with sdcc's own warnings and --Werror
#   code      bytes of code (on the Z80, where sdcc puts constants in the
#             code area, of code and constants together), at most the
#             family's limit for that CRC choice
#   constants the read-only data, reported: the CRC's table and 27 to 36
#             bytes of other constants
#   RAM       no writable data of the checker's own; on the 8051, whose
#             large model keeps locals in static memory, the internal RAM
#             and xdata the compiler sets aside for them, at most limits
#   calls     no memcpy, memset or memmove; the compiler's own helpers are
#             listed
# The stack is measured on the device (family_test.c). Prints every figure
# and fails naming each budget broken.
#
#   cmake -DFAMILY=<rv32|avr|mcs51|stm8|z80> -DCOMPILER=<path> [-DSIZE=<size>] [-DNM=<nm>] -P check_family_budgets.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(source_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(SOURCE)
    set(checker_source "${SOURCE}")
else()
    set(checker_source "${source_root}/src/boot_check/boot_check.c")
endif()

set(gcc_warnings -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wcast-align -Wshadow -Wundef -Wcast-qual
                 -Werror)
# Per family: compiler flags, and the code limit per CRC choice (table,
# nibble, bitwise), about a tenth above the figures measured with Debian
# 12's compilers.
set(rv32_flags -march=rv32imac -mabi=ilp32 -std=c99 -Os -ffreestanding ${gcc_warnings})
set(rv32_code_limits 480 504 484)
set(avr_flags -mmcu=atmega1284p -std=c99 -Os -ffreestanding ${gcc_warnings})
set(avr_code_limits 1192 1292 1172)
set(mcs51_flags -mmcs51 --model-large --std-c99 --Werror)
set(mcs51_code_limits 3506 3814 3536)
set(stm8_flags -mstm8 --std-c99 --Werror)
set(stm8_code_limits 1306 1434 1352)
set(z80_flags -mz80 --std-c99 --Werror)
set(z80_code_limits 3382 2508 2316)
# The 8051's static locals: internal RAM (DSEG and the overlaid OSEG) and
# xdata (XSEG).
set(mcs51_internal_limit 64)
set(mcs51_xdata_limit 128)

if(NOT FAMILY MATCHES "^(rv32|avr|mcs51|stm8|z80)$")
    message(FATAL_ERROR "FAMILY must be rv32, avr, mcs51, stm8 or z80, not '${FAMILY}'")
endif()
if(NOT COMPILER)
    message(FATAL_ERROR "COMPILER is not set")
endif()
set(gcc_family OFF)
if(FAMILY STREQUAL "rv32" OR FAMILY STREQUAL "avr")
    set(gcc_family ON)
    if(NOT SIZE OR NOT NM)
        message(FATAL_ERROR "SIZE and NM are needed for ${FAMILY}")
    endif()
endif()
set(remove_work OFF)
if(NOT WORK)
    string(RANDOM LENGTH 12 suffix)
    set(WORK "/tmp/glimbrel-family-budgets-${suffix}")
    set(remove_work ON)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(crc_definition_table "")
set(crc_definition_nibble -DBOOT_CHECK_CRC_NIBBLE)
set(crc_definition_bitwise -DBOOT_CHECK_CRC_BITWISE)
set(broken "")
list(JOIN ${FAMILY}_flags " " shown_flags)
message("${checker_source} for ${FAMILY}: ${COMPILER} ${shown_flags}")

set(index 0)
foreach(crc table nibble bitwise)
    list(GET ${FAMILY}_code_limits ${index} code_limit)
    math(EXPR index "${index} + 1")
    if(gcc_family)
        set(object "${WORK}/${crc}.o")
    else()
        set(object "${WORK}/${crc}.rel")
    endif()
    execute_process(COMMAND "${COMPILER}" ${${FAMILY}_flags} ${crc_definition_${crc}} -c "${checker_source}"
                            -o "${object}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0 OR NOT output STREQUAL "")
        message("  ${crc} CRC: status ${status}\n${output}")
        list(APPEND broken "warnings (${crc} CRC does not compile cleanly)")
        continue()
    endif()

    set(ram_note "")
    if(gcc_family)
        execute_process(COMMAND "${SIZE}" -A "${object}" OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
        foreach(section text rodata srodata data sdata bss sbss)
            set(${section} 0)
            if(sections MATCHES "\n\\.${section} +([0-9]+)")
                set(${section} ${CMAKE_MATCH_1})
            endif()
        endforeach()
        set(code ${text})
        math(EXPR constants "${rodata} + ${srodata}")
        math(EXPR writable "${data} + ${sdata} + ${bss} + ${sbss}")
        execute_process(COMMAND "${NM}" -u "${object}" OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
        string(REGEX REPLACE "[ \t]*U " "" undefined "${undefined}")
        string(STRIP "${undefined}" undefined)
        string(REGEX REPLACE "[\n]+" ";" undefined "${undefined}")
    else()
        # sdcc's object lists its areas ("A <name> size <hex>") and the
        # symbols it refers to ("S <name> Ref...").
        file(STRINGS "${object}" lines REGEX "^(A [A-Z_0-9]+ size|S [^ ]+ Ref)")
        set(code 0)
        set(constants 0)
        set(writable 0)
        set(internal 0)
        set(xdata 0)
        set(undefined "")
        foreach(line IN LISTS lines)
            if(line MATCHES "^S ([^ ]+) Ref")
                list(APPEND undefined ${CMAKE_MATCH_1})
            elseif(line MATCHES "^A ([A-Z_0-9]+) size ([0-9A-F]+)")
                set(area ${CMAKE_MATCH_1})
                math(EXPR bytes "0x${CMAKE_MATCH_2}")
                if(area MATCHES "^(CSEG|CODE|_CODE)$")
                    math(EXPR code "${code} + ${bytes}")
                elseif(area STREQUAL "CONST")
                    math(EXPR constants "${constants} + ${bytes}")
                elseif(FAMILY STREQUAL "mcs51" AND area MATCHES "^(DSEG|OSEG)$")
                    math(EXPR internal "${internal} + ${bytes}")
                elseif(FAMILY STREQUAL "mcs51" AND area STREQUAL "XSEG")
                    math(EXPR xdata "${xdata} + ${bytes}")
                elseif(area MATCHES "^(REG_BANK_[0-3]|CABS|_CABS|DABS|_DABS|HOME|_HOME|GSINIT|_GSINIT|GSFINAL|_GSFINAL)$")
                    # Register banks and start-up areas, not the checker's data.
                elseif(NOT bytes EQUAL 0)
                    math(EXPR writable "${writable} + ${bytes}")
                    string(APPEND ram_note " ${area} ${bytes}")
                endif()
            endif()
        endforeach()
        if(FAMILY STREQUAL "mcs51")
            string(CONCAT ram_note ", ${internal} bytes of internal RAM (at most ${mcs51_internal_limit}) and "
                          "${xdata} of xdata (at most ${mcs51_xdata_limit}) for its locals")
            if(internal GREATER mcs51_internal_limit OR xdata GREATER mcs51_xdata_limit)
                list(APPEND broken "RAM (${crc} CRC: ${internal} internal, ${xdata} xdata)")
            endif()
        endif()
    endif()

    set(code_name "code")
    if(FAMILY STREQUAL "z80")
        set(code_name "code and constants")
    endif()
    list(JOIN undefined " " shown_undefined)
    if(shown_undefined STREQUAL "")
        set(shown_undefined "none")
    endif()
    message("  ${crc} CRC: ${code_name} ${code} bytes (at most ${code_limit}), constants ${constants}, writable data "
            "${writable}${ram_note}; calls out: ${shown_undefined}")
    if(code GREATER code_limit)
        list(APPEND broken "code (${crc} CRC: ${code} > ${code_limit})")
    endif()
    if(NOT writable EQUAL 0)
        list(APPEND broken "RAM (${crc} CRC: ${writable} bytes of writable data)")
    endif()
    foreach(call IN LISTS undefined)
        if(call MATCHES "^_?(memcpy|memset|memmove)$")
            list(APPEND broken "calls (${crc} CRC calls ${call})")
        endif()
    endforeach()
endforeach()

if(remove_work)
    file(REMOVE_RECURSE "${WORK}")
endif()
if(broken)
    list(JOIN broken "\n  " broken)
    message(FATAL_ERROR "budgets broken:\n  ${broken}")
endif()
