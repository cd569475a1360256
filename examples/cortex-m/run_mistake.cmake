# Builds the example with one of its mistakes (EXAMPLE_MISTAKE) in a fresh
# tree and checks that the build fails saying what to change, leaving
# neither the image nor the flash file that would hold it:
#   link-address  the RAM application packed for the slot it would run
#                 in place from
#   ram-part      the RAM application as a flash part beside the
#                 bootloader, which configure also warns of
#   cmake -DSOURCE=... -DBINARY=... -DGENERATOR=... -DMAKE_PROGRAM=... -DTOOLCHAIN=...
#         -Dglimbrel_DIR=... -DMISTAKE=... -DIN_PLACE_LOAD_ADDRESS=... -DRAM_LOAD_ADDRESS=...
#         -P run_mistake.cmake

# 0x and eight upper-case hexadecimal digits, as the build's messages write
# addresses.
function(hex8 value result)
    math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${hex}" 2 -1 digits)
    string(TOUPPER "00000000${digits}" digits)
    string(REGEX MATCH "........$" digits "${digits}")
    set(${result} "0x${digits}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${BINARY}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
        "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "--toolchain" "${TOOLCHAIN}" "-Dglimbrel_DIR=${glimbrel_DIR}"
        "-DEXAMPLE_MISTAKE=${MISTAKE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE configured ERROR_VARIABLE configured)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "configuring with EXAMPLE_MISTAKE=${MISTAKE} failed (${status}):\n${configured}")
endif()

hex8(${IN_PLACE_LOAD_ADDRESS} in_place)
hex8(${RAM_LOAD_ADDRESS} ram)
if(MISTAKE STREQUAL "link-address")
    set(expected "checking against the program failed: LOAD_ADDRESS ${IN_PLACE_LOAD_ADDRESS} puts the image at "
        "${in_place}, but [^\n]*application.elf is linked at ${ram}, its lowest load address: link the program "
        "at ${in_place} or set LOAD_ADDRESS ${ram}")
    set(gone mistaken.img mistaken.slot.bin mistaken-flash.bin)
else()
    # CMake wraps a warning's lines: matched with its blanks made one.
    string(REGEX REPLACE "[ \n]+" " " flat_configured "${configured}")
    string(JOIN "" warning "PARTS application is the program glimbrel_add_boot_image\\(application_image\\)[^:]* "
        "packs: it goes into flash raw, without its boot header; give the image target \\(PARTS application_image\\)")
    if(NOT flat_configured MATCHES "${warning}")
        message(FATAL_ERROR "configure did not warn of the program given as a part:\n${configured}")
    endif()
    set(expected "mistaken_flash: the parts span 0x00000000\\.\\.0x[0-9A-F]+, [0-9]+ bytes \\([0-9.]+ MiB\\), more "
        "than MAX_SPAN 256 MiB:\n  bootloader: 0x00000000\\.\\.[^\n]*\n  application: ${ram}\\.\\.[^\n]*\n")
    set(gone mistaken-flash.bin)
endif()
string(JOIN "" expected ${expected})

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY}" --target mistaken_flash
    RESULT_VARIABLE status OUTPUT_VARIABLE built ERROR_VARIABLE built)
if(status STREQUAL "0")
    message(FATAL_ERROR "the build with EXAMPLE_MISTAKE=${MISTAKE} passed:\n${built}")
endif()
if(NOT built MATCHES "${expected}")
    message(FATAL_ERROR "the build with EXAMPLE_MISTAKE=${MISTAKE} failed without saying what to change:\n${built}")
endif()
foreach(file IN LISTS gone)
    if(EXISTS "${BINARY}/${file}")
        message(FATAL_ERROR "the failed build with EXAMPLE_MISTAKE=${MISTAKE} left ${file}")
    endif()
endforeach()
