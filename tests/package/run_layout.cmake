# Builds layout/ against the package installed in PREFIX with Ninja and,
# given MAKE, Unix Makefiles, and checks the slot's layout files: their
# exact text, the properties naming them, and the numbers as the linked
# programs print them. Then the files' dependencies: a configure with the
# same numbers rebuilds nothing; a changed SLOT_ADDRESS relinks the program
# whose script includes the fragment and rebuilds the one that includes
# the header, and only those.
#   cmake -DSOURCE=... -DWORK=... -DPREFIX=... -DNINJA=... [-DMAKE=...] -DC_COMPILER=... -P run_layout.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

function(expect_text file expected)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "${file} was not made")
    endif()
    file(READ "${file}" text)
    if(NOT text STREQUAL expected)
        message(FATAL_ERROR "${file} holds:\n${text}\nexpected:\n${expected}")
    endif()
endfunction()

# The files of glimbrel_add_boot_image(<name>): each <number> is
# NAME=value, the value as the files write it.
function(expect_layout stem name in_place)
    set(comment "/* The slot's layout, made by glimbrel_add_boot_image(${name}):\n * change its SLOT_ADDRESS, "
        "SLOT_SIZE or LOAD_ADDRESS there, and CMake writes this file again. */\n")
    string(JOIN "" comment ${comment})
    string(TOUPPER "${name}" guard)
    set(script "${comment}")
    set(header "${comment}#ifndef GLIMBREL_LAYOUT_${guard}_H\n#define GLIMBREL_LAYOUT_${guard}_H\n\n")
    set(load "")
    foreach(number IN LISTS ARGN)
        string(REGEX MATCH "^([A-Z_]+)=(.*)$" number "${number}")
        string(APPEND script "GLIMBREL_${CMAKE_MATCH_1} = ${CMAKE_MATCH_2}{semicolon}\n")
        string(APPEND header "#define GLIMBREL_${CMAKE_MATCH_1} ${CMAKE_MATCH_2}u\n")
        if(CMAKE_MATCH_1 STREQUAL "PAYLOAD_ORIGIN")
            set(load "${CMAKE_MATCH_2}")
        endif()
    endforeach()
    string(REPLACE "{semicolon}" ";" script "${script}")
    string(APPEND header "#define GLIMBREL_LOAD_ADDRESS ${load}u\n"
        "/* 1 when the payload runs where it lies, at GLIMBREL_SLOT_ORIGIN + 1024 */\n"
        "#define GLIMBREL_RUNS_IN_PLACE ${in_place}\n\n#endif\n")
    expect_text("${stem}.layout.ld" "${script}")
    expect_text("${stem}.layout.h" "${header}")
endfunction()

function(expect_programs build slot)
    run("${build}/app")
    expect_success("${build}/app")
    if(NOT out STREQUAL "linked: slot ${slot}+0x8000, payload 0x20004000+0x7C00\n")
        message(FATAL_ERROR "app printed:\n${out}")
    endif()
    run("${build}/bootloader")
    expect_success("${build}/bootloader")
    if(NOT out STREQUAL "compiled: slot ${slot}+0x8000, payload 0x20004000+0x7C00, load 0x20004000\n")
        message(FATAL_ERROR "bootloader printed:\n${out}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(generators "Ninja|${NINJA}")
if(MAKE)
    list(APPEND generators "Unix Makefiles|${MAKE}")
endif()
foreach(generator_and_program IN LISTS generators)
    string(REPLACE "|" ";" generator_and_program "${generator_and_program}")
    list(GET generator_and_program 0 generator)
    list(GET generator_and_program 1 program)
    string(MAKE_C_IDENTIFIER "${generator}" id)
    set(src "${WORK}/${id}/src")
    set(build "${WORK}/${id}/build")
    file(COPY "${SOURCE}/" DESTINATION "${src}")
    file(WRITE "${src}/payload.bin" "a payload\n")
    run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" -G "${generator}" "-DCMAKE_MAKE_PROGRAM=${program}"
        "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${PREFIX}" -DCMAKE_BUILD_TYPE=Release)
    expect_success("configuring with ${generator}")
    run("${CMAKE_COMMAND}" --build "${build}")
    expect_success("building with ${generator}")

    expect_layout("${build}/app_image" app_image 0
        SLOT_ORIGIN=0x00020000 SLOT_LENGTH=0x00008000 PAYLOAD_ORIGIN=0x20004000 PAYLOAD_LENGTH=0x00007C00)
    expect_layout("${build}/images/in-place" in_place_image 1
        SLOT_ORIGIN=0x08010000 SLOT_LENGTH=0x00010000 PAYLOAD_ORIGIN=0x08010400 PAYLOAD_LENGTH=0x0000FC00)
    expect_layout("${build}/unsized_image" unsized_image 1 SLOT_ORIGIN=0x00001000 PAYLOAD_ORIGIN=0x00001400)
    expect_layout("${build}/chosen/Release/chosen" chosen_image 0
        SLOT_ORIGIN=0x00040000 SLOT_LENGTH=0x00001000 PAYLOAD_ORIGIN=0x20004000 PAYLOAD_LENGTH=0x00000C00)
    set(properties "")
    foreach(image IN ITEMS "app_image|app_image" "in_place_image|images/in-place" "unsized_image|unsized_image"
                           "chosen_image|chosen/Release/chosen")
        string(REPLACE "|" ";" image "${image}")
        list(GET image 0 name)
        list(GET image 1 stem)
        string(APPEND properties "${name} LAYOUT_SCRIPT=${build}/${stem}.layout.ld\n"
            "${name} LAYOUT_HEADER=${build}/${stem}.layout.h\n${name} LAYOUT_TARGET=${name}_layout\n")
    endforeach()
    expect_text("${build}/properties.txt" "${properties}")
    expect_programs("${build}" 0x00020000)

    # The same numbers: nothing to do, not even a link.
    run("${CMAKE_COMMAND}" "${build}")
    expect_success("configuring again with ${generator}")
    run("${CMAKE_COMMAND}" --build "${build}")
    expect_success("building again with ${generator}")
    if(out MATCHES "Linking|Building C|Packing" OR (generator STREQUAL "Ninja" AND NOT out MATCHES "no work to do"))
        message(FATAL_ERROR "a configure that changed no number rebuilt something with ${generator}:\n${out}")
    endif()

    # Another slot: both programs are rebuilt and print the new numbers.
    run("${CMAKE_COMMAND}" -DSLOT_ADDRESS=0x28000 "${build}")
    expect_success("configuring another slot with ${generator}")
    run("${CMAKE_COMMAND}" --build "${build}")
    expect_success("building another slot with ${generator}")
    foreach(step IN ITEMS "Linking C executable app" "Linking C executable bootloader" "Building C object CMakeFiles/bootloader")
        if(NOT out MATCHES "${step}")
            message(FATAL_ERROR "another SLOT_ADDRESS did not make \"${step}\" with ${generator}:\n${out}")
        endif()
    endforeach()
    if(out MATCHES "Building C object CMakeFiles/app")
        message(FATAL_ERROR "another SLOT_ADDRESS recompiled app, which includes no layout, with ${generator}:\n${out}")
    endif()
    expect_programs("${build}" 0x00028000)
endforeach()
