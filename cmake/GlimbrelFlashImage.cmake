# glimbrel_add_flash_image(): a build target that combines a bootloader,
# boot images in their slots and any other parts into one file for the
# whole flash (.bin, .hex or .srec), with srec_cat from SRecord. It owns the
# call's checks and the part list; the build step, which checks overlaps and
# bounds and runs srec_cat, is GlimbrelMakeFlashImage.cmake. doc/cmake.md is
# the call's reference.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelBootImage.cmake")

set_property(GLOBAL PROPERTY GLIMBREL_MAKE_FLASH_IMAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GlimbrelMakeFlashImage.cmake")

function(glimbrel_add_flash_image name)
    _glimbrel_flash_keywords(options single_values multi_values)
    cmake_parse_arguments(PARSE_ARGV 1 arg "${options}" "${single_values}" "${multi_values}")
    set(call "glimbrel_add_flash_image(${name})")
    _glimbrel_refuse_stray_arguments("${call}")
    _glimbrel_flash_options("${call}")

    # Each part is passed as its kind (elf: a program objcopy converts at the
    # addresses it loads at; binary: bytes from an address), its file, its
    # address and the name messages call it by.
    set(index 0)
    set(dependencies "")
    set(target_dependencies "")
    set(needs_objcopy "")
    set(lowest "")
    foreach(part IN LISTS arg_PARTS)
        set(address "")
        if(TARGET ${part})
            get_target_property(image_file ${part} GLIMBREL_IMAGE_FILE)
            get_target_property(part_type ${part} TYPE)
            if(image_file)
                get_target_property(slot_address ${part} GLIMBREL_SLOT_ADDRESS)
                _glimbrel_flash_refuse_unplaced("${call}" "${part}" "${slot_address}")
                get_target_property(slot_file ${part} GLIMBREL_SLOT_FILE)
                if(slot_file)
                    set(image_file "${slot_file}")
                endif()
                set(kind binary)
                set(file "${image_file}")
                math(EXPR address "${slot_address}")
                list(APPEND target_dependencies ${part})
                # A failed image step removes this file too, so that it
                # never holds an earlier image after the build failed.
                set_property(TARGET ${part} APPEND PROPERTY GLIMBREL_FLASH_FILES "${output}" ${hex_file})
            elseif(part_type STREQUAL "EXECUTABLE")
                set(kind elf)
                set(file "$<TARGET_FILE:${part}>")
                set(needs_objcopy "${part}")
                # Its image may be defined after this call: asked once the
                # project is read.
                cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [==[${CMAKE_SOURCE_DIR}]==]
                    CALL _glimbrel_flash_warn_program_part [==[${call}]==] [==[${part}]==])")
            else()
                message(FATAL_ERROR "${call}: PARTS ${part} is a ${part_type} target; give a boot image target, "
                    "an executable target or <file>@<address>")
            endif()
        else()
            set(kind binary)
            _glimbrel_flash_file_part("${call}" "${part}" file address)
        endif()
        if(NOT address STREQUAL "" AND (lowest STREQUAL "" OR address LESS lowest))
            set(lowest "${address}")
        endif()
        _glimbrel_flash_part_options(${index} "${kind}" "${file}" "${part}" "${address}" step_options)
        list(APPEND dependencies "${file}")
        math(EXPR index "${index} + 1")
    endforeach()
    list(APPEND step_options "-DPART_COUNT=${index}")

    # The tools, once every argument is known to be right.
    if(needs_objcopy)
        if(NOT CMAKE_OBJCOPY)
            message(FATAL_ERROR "${call}: PARTS ${needs_objcopy} is a program, which is converted with objcopy, but no "
                "objcopy is known: set CMAKE_OBJCOPY (a toolchain file usually does; Debian: binutils, or "
                "binutils-arm-none-eabi for Arm)")
        endif()
        list(APPEND step_options "-DOBJCOPY=${CMAKE_OBJCOPY}")
    endif()
    find_program(GLIMBREL_SREC_CAT srec_cat DOC "SRecord's srec_cat, which glimbrel_add_flash_image() combines parts with")
    find_program(GLIMBREL_SREC_INFO srec_info DOC "SRecord's srec_info, which glimbrel_add_flash_image() reads part extents with")
    foreach(tool IN ITEMS GLIMBREL_SREC_CAT GLIMBREL_SREC_INFO)
        if(NOT ${tool} OR NOT EXISTS "${${tool}}")
            string(TOLOWER "${tool}" tool_name)
            string(REPLACE "glimbrel_" "" tool_name "${tool_name}")
            message(FATAL_ERROR "${call}: ${tool_name} is needed to combine the parts but was not found "
                "(${tool} is \"${${tool}}\"): install SRecord (Debian: srecord)")
        endif()
    endforeach()

    get_property(step_script GLOBAL PROPERTY GLIMBREL_MAKE_FLASH_IMAGE_SCRIPT)
    cmake_path(REPLACE_FILENAME step_script GlimbrelShared.cmake OUTPUT_VARIABLE shared_script)
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    set(config_dir "")
    if(multi_config)
        set(config_dir "/$<CONFIG>")
    endif()
    string(GENEX_STRIP "${output}" shown_output)
    if(NOT shown_output STREQUAL output)
        set(shown_output "${name}")
    endif()
    add_custom_command(OUTPUT "${output}" ${hex_file}
        COMMAND "${CMAKE_COMMAND}" "-DSREC_CAT=${GLIMBREL_SREC_CAT}" "-DSREC_INFO=${GLIMBREL_SREC_INFO}" ${step_options}
                "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.glimbrel${config_dir}" "-DOUTPUT=${output}"
                -P "${step_script}"
        DEPENDS ${dependencies} "${step_script}" "${shared_script}" "${GLIMBREL_SREC_CAT}"
        COMMENT "Combining flash image ${shown_output}"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS "${output}")
    if(target_dependencies)
        add_dependencies(${name} ${target_dependencies})
    endif()
    set_property(TARGET ${name} PROPERTY GLIMBREL_FLASH_FILE "${output}")
    if(arg_HEX)
        set_property(TARGET ${name} PROPERTY GLIMBREL_FLASH_HEX_FILE "${hex_file}")
    endif()
    # Known when configuring only if no part is a program, whose addresses
    # are the linker's.
    if(format STREQUAL "bin")
        if(NOT base STREQUAL "")
            set(known_base "${base}")
        elseif(NOT needs_objcopy)
            set(known_base "${lowest}")
        else()
            set(known_base "")
        endif()
        if(NOT known_base STREQUAL "")
            _glimbrel_hex8(${known_base} known_base)
            set_property(TARGET ${name} PROPERTY GLIMBREL_FLASH_BASE "${known_base}")
        endif()
    endif()
endfunction()

# The keywords glimbrel_add_flash_image() takes, for cmake_parse_arguments();
# glimbrel.mk's calls take the same.
function(_glimbrel_flash_keywords options single_values multi_values)
    set(${options} "HEX" PARENT_SCOPE)
    set(${single_values} "OUTPUT;BASE;SIZE;FILL;MAX_SPAN" PARENT_SCOPE)
    set(${multi_values} "PARTS" PARENT_SCOPE)
endfunction()

# The checks of glimbrel_add_flash_image()'s arguments but its parts, from
# the caller's arg_* variables: sets output, hex_file (empty without HEX),
# format (bin, hex or srec), base (empty without BASE) and step_options in
# the caller's scope. glimbrel.mk's calls make the same checks.
function(_glimbrel_flash_options call)
    if(NOT DEFINED arg_OUTPUT)
        message(FATAL_ERROR "${call}: OUTPUT <path> is required (.bin, .hex or .srec)")
    endif()
    if(NOT arg_PARTS)
        message(FATAL_ERROR "${call}: PARTS <part>... is required")
    endif()

    _glimbrel_flash_check_characters("${call}")
    cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE OUTPUT_VARIABLE output)
    _glimbrel_claim_output("${call}" "${output}")
    cmake_path(GET output EXTENSION LAST_ONLY extension)
    string(TOLOWER "${extension}" extension)
    if(NOT extension MATCHES "^\\.(bin|hex|srec)$")
        message(FATAL_ERROR "${call}: OUTPUT ${arg_OUTPUT} must end in .bin, .hex or .srec: its format follows the extension")
    endif()
    string(SUBSTRING "${extension}" 1 -1 format)
    _glimbrel_step_timeout("${call}" step_timeout)

    set(step_options "-DNAME=${name}" "-DFORMAT=${format}" "-DSTEP_TIMEOUT=${step_timeout}")
    foreach(keyword IN ITEMS BASE SIZE FILL)
        if(DEFINED arg_${keyword} AND NOT format STREQUAL "bin")
            message(FATAL_ERROR "${call}: ${keyword} is for a .bin OUTPUT; a .${format} file holds the parts' "
                "addresses itself and leaves the gaps out")
        endif()
    endforeach()
    set(base "")
    if(DEFINED arg_BASE)
        _glimbrel_number("${arg_BASE}" address base)
        if(base STREQUAL "")
            message(FATAL_ERROR "${call}: BASE \"${arg_BASE}\" is not an address: give a whole decimal, 0x "
                "hexadecimal or 0 octal number up to 0xFFFFFFFF")
        endif()
        list(APPEND step_options "-DBASE=${base}")
    endif()
    if(DEFINED arg_SIZE)
        _glimbrel_number("${arg_SIZE}" size size)
        if(size STREQUAL "" OR size EQUAL 0 OR size GREATER 4294967296)
            message(FATAL_ERROR "${call}: SIZE \"${arg_SIZE}\" is not a size from 1 byte to 4 GiB: give bytes in decimal "
                "or 0x hexadecimal, optionally followed by K (KiB) or M (MiB), such as 262144, 0x40000 or 256K")
        endif()
        list(APPEND step_options "-DSIZE=${size}")
    endif()
    _glimbrel_fill("${call}" fill)
    list(APPEND step_options "-DFILL=${fill}")
    _glimbrel_flash_bounds("${call}" "${base}" "${size}" max_span)
    list(APPEND step_options "-DMAX_SPAN=${max_span}")
    set(hex_file "")
    if(arg_HEX)
        if(format STREQUAL "hex")
            message(FATAL_ERROR "${call}: HEX writes <name>.hex beside a .bin or .srec OUTPUT, and OUTPUT ${arg_OUTPUT} "
                "is Intel HEX already")
        endif()
        cmake_path(REPLACE_EXTENSION output LAST_ONLY .hex OUTPUT_VARIABLE hex_file)
        _glimbrel_claim_output("${call}" "${hex_file}")
        list(APPEND step_options "-DHEX_FILE=${hex_file}")
    endif()

    set(output "${output}" PARENT_SCOPE)
    set(hex_file "${hex_file}" PARENT_SCOPE)
    set(format "${format}" PARENT_SCOPE)
    set(base "${base}" PARENT_SCOPE)
    set(step_options "${step_options}" PARENT_SCOPE)
endfunction()

# Refuses the boot image <part> as a part when it has no slot address.
function(_glimbrel_flash_refuse_unplaced call part slot_address)
    if(NOT slot_address)
        message(FATAL_ERROR "${call}: PARTS ${part} is a boot image without SLOT_ADDRESS: give its "
            "glimbrel_add_boot_image() call SLOT_ADDRESS <address>, where it goes in flash")
    endif()
endfunction()

# The flash step's -D options for its part number <index>, appended to the
# list <options_var>: how it is read, its file, its name for messages and,
# for a raw binary, its address.
function(_glimbrel_flash_part_options index kind file part address options_var)
    set(options "${${options_var}}")
    list(APPEND options "-DPART_${index}_KIND=${kind}" "-DPART_${index}_FILE=${file}" "-DPART_${index}_NAME=${part}")
    if(kind STREQUAL "binary")
        list(APPEND options "-DPART_${index}_ADDRESS=${address}")
    endif()
    set(${options_var} "${options}" PARENT_SCOPE)
endfunction()

# A part that is no target, <file>@<address>: its file, made absolute from
# the current source directory, into <file_result> and its address, in
# decimal, into <address_result>.
function(_glimbrel_flash_file_part call part file_result address_result)
    if(NOT part MATCHES "^(.+)@([^@]+)$")
        message(FATAL_ERROR "${call}: PARTS ${part} is neither a target nor <file>@<address>; a target must "
            "be defined before the call")
    endif()
    cmake_path(ABSOLUTE_PATH CMAKE_MATCH_1 BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE file)
    set(address_text "${CMAKE_MATCH_2}")
    _glimbrel_number("${address_text}" address address)
    if(address STREQUAL "")
        message(FATAL_ERROR "${call}: PARTS ${part}: \"${address_text}\" is not an address: give a whole "
            "decimal, 0x hexadecimal or 0 octal number up to 0xFFFFFFFF")
    endif()
    set(${file_result} "${file}" PARENT_SCOPE)
    set(${address_result} "${address}" PARENT_SCOPE)
endfunction()

# As glimbrel_add_boot_image refuses them (_glimbrel_check_characters): a
# semicolon in OUTPUT splits it in two on its way to the build step, and a
# backslash in OUTPUT or a part's file name becomes a directory separator
# where it is part of a file name, so the build would fail on a file nobody
# named. A part's semicolon has split it into two parts already, which then
# fail as parts. Reads the caller's arg_OUTPUT and arg_PARTS.
function(_glimbrel_flash_check_characters call)
    string(FIND "${arg_OUTPUT}" ";" semicolon)
    if(NOT semicolon EQUAL -1)
        message(FATAL_ERROR "${call}: OUTPUT \"${arg_OUTPUT}\" holds a semicolon (;), "
            "which CMake cannot pass to the build step in one piece")
    endif()
    if(CMAKE_HOST_WIN32)
        return()
    endif()
    set(values "OUTPUT" "${arg_OUTPUT}")
    foreach(part IN LISTS arg_PARTS)
        list(APPEND values "PARTS" "${part}")
    endforeach()
    while(values)
        list(POP_FRONT values keyword value)
        string(FIND "${value}" "\\" backslash)
        if(NOT backslash EQUAL -1)
            message(FATAL_ERROR "${call}: ${keyword} \"${value}\" holds a backslash (\\), "
                "which CMake takes for a directory separator and turns into /")
        endif()
    endwhile()
endfunction()

# SIZE's and MAX_SPAN's checks, which need BASE and SIZE as numbers
# (<base> and <size>, empty when not given); the limit on the parts' span
# into <result>. The default, 256 MiB, holds the largest flash a
# microcontroller maps: 2 Gbit of serial NOR (the largest such chips) in
# a 256 MiB OctoSPI or FlexSPI window, beside internal flash of at most a
# few tens of MiB. It is less than the distance from a flash at 0,
# 0x08000000 or 0x10000000 to RAM at 0x20000000 and above, so a program
# that runs from RAM, given as a part beside a bootloader, is caught.
# Reads the caller's arg_SIZE (as written, for the message) and arg_MAX_SPAN.
function(_glimbrel_flash_bounds call base size result)
    if(NOT base STREQUAL "" AND NOT size STREQUAL "")
        math(EXPR end "${base} + ${size}")
        if(end GREATER 4294967296)
            _glimbrel_hex8(${base} base_words)
            message(FATAL_ERROR "${call}: the file from BASE ${base_words} with SIZE ${arg_SIZE} ends past 4 GiB, "
                "the end of the 32-bit address space")
        endif()
    endif()
    set(max_span 268435456)
    if(DEFINED arg_MAX_SPAN)
        if(NOT size STREQUAL "")
            message(FATAL_ERROR "${call}: MAX_SPAN bounds a file whose SIZE is not given; with SIZE the file is "
                "SIZE bytes: give one of them")
        endif()
        _glimbrel_number("${arg_MAX_SPAN}" size max_span)
        if(max_span STREQUAL "" OR max_span EQUAL 0 OR max_span GREATER 4294967296)
            message(FATAL_ERROR "${call}: MAX_SPAN \"${arg_MAX_SPAN}\" is not a size from 1 byte to 4 GiB: give "
                "bytes in decimal or 0x hexadecimal, optionally followed by K (KiB) or M (MiB), such as 0x20000000 "
                "or 512M")
        endif()
    endif()
    set(${result} "${max_span}" PARENT_SCOPE)
endfunction()

# Run once the project is read: a program given as a part goes into flash
# raw, at the addresses it was linked for, while an image of it exists:
# most likely the image, in its slot, was meant. Not refused, since a
# flash may hold a program beside its image on purpose.
function(_glimbrel_flash_warn_program_part call part)
    get_target_property(aliased "${part}" ALIASED_TARGET)
    if(aliased)
        set(part "${aliased}")
    endif()
    get_property(images GLOBAL PROPERTY "GLIMBREL_IMAGES_OF_PROGRAM ${part}")
    _glimbrel_flash_warn_raw_program("${call}" "${part}" "${images}")
endfunction()

# The warning itself, for the program <part> and the <images> made of it
# (none: no warning); glimbrel.mk's calls give it too.
function(_glimbrel_flash_warn_raw_program call part images)
    if(NOT images)
        return()
    endif()
    set(words "")
    foreach(image IN LISTS images)
        list(APPEND words "glimbrel_add_boot_image(${image})")
    endforeach()
    list(JOIN words " and " words)
    list(GET images 0 first)
    message(WARNING "${call}: PARTS ${part} is the program ${words} packs: it goes into flash raw, without "
        "its boot header; give the image target (PARTS ${first}) to put the image in its slot")
endfunction()
