# Builds program/ with GENERATOR against the package installed in PREFIX:
# first with LOAD_ADDRESS 0x10000 for every program, where none of them is
# linked, so each image step must fail with both addresses and what to
# change (the addresses read from the programs with OBJDUMP), while the
# image packed on purpose elsewhere and the file that is no program build;
# the ELF file with no loadable bytes must fail too. Then at the addresses
# the programs are linked at, where every image must be what GLIMBREL, run
# by hand, makes of the program as OBJCOPY converts it; then with the
# target's address wrong again, which must take away its image, slot, HEX
# and the flash file combined from it.
#   cmake -DSOURCE=... -DWORK=... -DPREFIX=... -DGLIMBREL=... -DGENERATOR=... -DMAKE_PROGRAM=...
#         -DC_COMPILER=... -DOBJCOPY=... -DOBJDUMP=... -P run_program.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

fresh_project()
file(WRITE "${src}/payload.txt" "no program, packed as it is\n")
# An ELF file the build does not make, and one left with no loadable
# section (.comment is not allocated).
execute_process(COMMAND "${C_COMPILER}" -o "${src}/app.elf" "${src}/app.c" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${OBJCOPY}" --only-section=.comment "${src}/app.elf" "${src}/empty.elf"
    OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
lowest_load_address("${src}/app.elf" file_at)

if(GENERATOR STREQUAL "Ninja")
    set(keep_going -k 0)
else()
    set(keep_going -k)
endif()
run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DEMPTY_PROGRAM=${src}/empty.elf")
expect_success("configuring")

function(by_hand image program address)
    execute_process(COMMAND "${OBJCOPY}" -O binary "${program}" "${WORK}/program.bin" COMMAND_ERROR_IS_FATAL ANY)
    expect_image("${image}" "${WORK}/program.bin" ${address} "${WORK}/by-hand")
endfunction()

# Every image at 0x10000: the checked ones fail, each with its line.
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8 -- ${keep_going})
if(status STREQUAL "0")
    message(FATAL_ERROR "images packed where their programs are not linked built:\n${out}")
endif()
lowest_load_address("${build}/app" app_at)
lowest_load_address("${build}/low_entry" low_at)
execute_process(COMMAND "${OBJDUMP}" -f "${build}/low_entry" OUTPUT_VARIABLE header COMMAND_ERROR_IS_FATAL ANY)
if(NOT header MATCHES "start address 0x0+\n")
    message(FATAL_ERROR "low_entry does not start at 0, below its lowest load address ${low_at}:\n${header}")
endif()
set(failures "")
foreach(case IN ITEMS "${build}/app|${app_at}" "${src}/app.elf|${file_at}" "${build}/low_entry|${low_at}")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 program)
    list(GET case 1 linked_at)
    set(line "checking against the program failed: LOAD_ADDRESS 0x10000 puts the image at 0x00010000, but ${program} is linked at ${linked_at}, its lowest load address: link the program at 0x00010000 or set LOAD_ADDRESS ${linked_at}")
    # The target and its $<TARGET_FILE> are the same program.
    set(expected 1)
    if(program STREQUAL "${build}/app")
        set(expected 2)
    endif()
    # Counted as text, not as lines: under make two failing steps share
    # the build's stderr, where CMake writes a message and its newline
    # apart, so one step's line can end up right after the other's.
    set(rest "${out}")
    set(found 0)
    string(FIND "${rest}" "${line}" at)
    while(at GREATER_EQUAL 0)
        math(EXPR found "${found} + 1")
        string(LENGTH "${line}" length)
        math(EXPR after "${at} + ${length}")
        string(SUBSTRING "${rest}" ${after} -1 rest)
        string(FIND "${rest}" "${line}" at)
    endwhile()
    if(NOT found EQUAL expected)
        string(APPEND failures "expected '${line}' ${expected} times (once for each image of ${program}), found it ${found} times\n")
    endif()
endforeach()
if(NOT out MATCHES "converting the payload failed: ${src}/empty.elf has no loadable bytes \\(no allocated section with contents\\), so `[^`\n]*objcopy -O binary` made an empty payload")
    string(APPEND failures "the empty program was not refused\n")
endif()
if(failures)
    message(FATAL_ERROR "${failures}in:\n${out}")
endif()
file(GLOB made RELATIVE "${build}" "${build}/*.img" "${build}/*.bin" "${build}/*.hex")
list(SORT made)
if(NOT made STREQUAL "not_a_program.img;unchecked.img")
    message(FATAL_ERROR "the failed images left ${made}, expected only not_a_program.img and unchecked.img")
endif()
by_hand("${build}/unchecked.img" "${build}/app" 0x20000000)
expect_image("${build}/not_a_program.img" "${src}/payload.txt" 0x20000000 "${WORK}/by-hand")

# Each at the address its program is linked at.
run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" "-DAPP_LOAD_ADDRESS=${app_at}" "-DFILE_LOAD_ADDRESS=${file_at}"
    "-DLOW_ENTRY_LOAD_ADDRESS=${low_at}" -DEMPTY_PROGRAM=)
expect_success("configuring with the programs' addresses")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the build at the programs' addresses")
by_hand("${build}/app_image.img" "${build}/app" ${app_at})
by_hand("${build}/by_file_name.img" "${build}/app" ${app_at})
by_hand("${build}/elf_file.img" "${src}/app.elf" ${file_at})
by_hand("${build}/low_entry_image.img" "${build}/low_entry" ${low_at})
foreach(file IN ITEMS app_image.slot.bin app_image.hex flash.bin)
    if(NOT EXISTS "${build}/${file}")
        message(FATAL_ERROR "the build at the programs' addresses did not make ${file}")
    endif()
endforeach()

# The target's address wrong again: its outputs and the flash file go.
run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" -DAPP_LOAD_ADDRESS=0x10000)
expect_success("configuring with a wrong address again")
run("${CMAKE_COMMAND}" --build "${build}" --target flash)
if(status STREQUAL "0" OR NOT out MATCHES "link the program at 0x00010000 or set LOAD_ADDRESS ${app_at}")
    message(FATAL_ERROR "the wrong address again did not fail the build (${status}):\n${out}")
endif()
# (The slot's layout files are configure's, not the step's, and stay.)
file(GLOB left RELATIVE "${build}" "${build}/app_image*" "${build}/flash*")
list(REMOVE_ITEM left app_image.layout.h app_image.layout.ld)
if(left)
    message(FATAL_ERROR "the failed image left ${left}")
endif()
