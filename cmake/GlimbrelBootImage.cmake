# glimbrel_add_boot_image(): a build target that packs a payload into a
# boot image with glimbrel, for projects that find the glimbrel package or
# add its source tree. doc/cmake.md is the call's reference; the build
# step itself is GlimbrelMakeBootImage.cmake, run by `cmake -P`.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelShared.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelSlotLayout.cmake")

# The step script lies beside this file, wherever the package was found;
# a global property, because the function may be called from any directory.
set_property(GLOBAL PROPERTY GLIMBREL_MAKE_BOOT_IMAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GlimbrelMakeBootImage.cmake")

function(glimbrel_add_boot_image name)
    _glimbrel_boot_image_keywords(options single_values)
    cmake_parse_arguments(PARSE_ARGV 1 arg "${options}" "${single_values}" "")
    set(call "glimbrel_add_boot_image(${name})")
    _glimbrel_boot_image_required("${call}")
    foreach(tool IN ITEMS glimbrel::glimbrel glimbrel::inspect)
        if(NOT TARGET ${tool})
            message(FATAL_ERROR "${call}: ${tool} is not defined: find_package(glimbrel) or add glimbrel's source tree first")
        endif()
    endforeach()
    _glimbrel_check_characters("${call}")
    _glimbrel_step_timeout("${call}" step_timeout)
    _glimbrel_note_packed_program("${arg_PAYLOAD}" ${name})
    _glimbrel_warn_load_address("${call}")

    # With a multi-config generator each configuration has its own payload,
    # so its own image and working directory.
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    set(config_dir "")
    if(multi_config)
        set(config_dir "/$<CONFIG>")
    endif()
    if(DEFINED arg_OUTPUT)
        _glimbrel_absolute_path(output "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
    else()
        set(output "${CMAKE_CURRENT_BINARY_DIR}${config_dir}/${name}.img")
    endif()
    _glimbrel_claim_output("${call}" "${output}")

    # An executable target is packed as the bytes objcopy makes of it, the
    # image a device loads; the program file is the dependency, so a relink
    # repacks it. It is named by $<TARGET_FILE>, not by the target's name:
    # Ninja Multi-Config's cross-config builds evaluate a plain target name
    # in DEPENDS for the configuration of the build file, while the command
    # reads the image's own configuration's program, so an image could be
    # packed from a program still being linked. (The same expression in the
    # command adds the target-level dependency.) Every program's image is
    # checked against the program by the step, unless NO_PROGRAM_CHECK.
    set(step_options "")
    set(payload_program_type "")
    if(arg_PAYLOAD MATCHES "^\\$<TARGET_FILE:([^<>,]+)>$")
        set(payload_program "${CMAKE_MATCH_1}")
        if(TARGET "${payload_program}")
            get_target_property(payload_program_type "${payload_program}" TYPE)
        endif()
    endif()
    if(TARGET ${arg_PAYLOAD})
        get_target_property(payload_type ${arg_PAYLOAD} TYPE)
        if(NOT payload_type STREQUAL "EXECUTABLE")
            message(FATAL_ERROR "${call}: PAYLOAD ${arg_PAYLOAD} is a ${payload_type} target; give an executable target or a file")
        endif()
        if(NOT CMAKE_OBJCOPY)
            message(FATAL_ERROR "${call}: PAYLOAD ${arg_PAYLOAD} is a target, which is packed as `objcopy -O binary` makes it, but no objcopy is known: set CMAKE_OBJCOPY (a toolchain file usually does)")
        endif()
        set(payload "$<TARGET_FILE:${arg_PAYLOAD}>")
        list(APPEND step_options "-DOBJCOPY=${CMAKE_OBJCOPY}")
    elseif(payload_program_type STREQUAL "EXECUTABLE")
        # The program file of an executable target is the program, whichever
        # way it is named.
        if(NOT CMAKE_OBJCOPY)
            message(FATAL_ERROR "${call}: PAYLOAD ${arg_PAYLOAD} is a program, which is packed as `objcopy -O binary` makes it, but no objcopy is known: set CMAKE_OBJCOPY (a toolchain file usually does)")
        endif()
        set(payload "${arg_PAYLOAD}")
        list(APPEND step_options "-DOBJCOPY=${CMAKE_OBJCOPY}")
    else()
        _glimbrel_absolute_path(payload "${arg_PAYLOAD}" "${CMAKE_CURRENT_SOURCE_DIR}")
        # Any other file is a program if it is an ELF file, which only the
        # build can tell: the step reads its magic, and converts it with
        # this objcopy (none, when none is known, and the step then fails).
        list(APPEND step_options "-DPROGRAM_OBJCOPY=${CMAKE_OBJCOPY}")
        # A target defined after the call would be taken for a file of its
        # name here, and the build would fail only on the missing file.
        # (A deferred call expands its arguments when it runs, so the
        # values go in as written now.)
        if(NOT EXISTS "${payload}")
            cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [==[${CMAKE_SOURCE_DIR}]==]
                CALL _glimbrel_refuse_later_target [==[${call}]==] [==[${arg_PAYLOAD}]==])")
        endif()
    endif()

    set(tool_dependencies "$<TARGET_FILE:glimbrel::glimbrel>")
    _glimbrel_boot_image_program_options("${name}")
    if(arg_VERIFY)
        list(APPEND step_options "-DINSPECT=$<TARGET_FILE:glimbrel::inspect>")
        list(APPEND tool_dependencies "$<TARGET_FILE:glimbrel::inspect>")
    endif()

    # glimbrel always writes boot_img_crc32.bin where it runs: each image
    # gets a working directory of its own, so images build in parallel.
    # (COMMENT takes no generator expressions before CMake 3.26.)
    get_property(step_script GLOBAL PROPERTY GLIMBREL_MAKE_BOOT_IMAGE_SCRIPT)
    string(GENEX_STRIP "${output}" shown_output)
    if(NOT shown_output STREQUAL output)
        set(shown_output "${name}")
    endif()
    _glimbrel_boot_image_slot("${call}" "${name}" "${output}")
    foreach(slot_output IN LISTS slot_outputs)
        _glimbrel_claim_output("${call}" "${slot_output}")
    endforeach()
    add_custom_command(OUTPUT "${output}" ${slot_outputs}
        COMMAND "${CMAKE_COMMAND}" "-DGLIMBREL=$<TARGET_FILE:glimbrel::glimbrel>" ${step_options} ${slot_step_options}
                ${program_step_options}
                "-DPAYLOAD=${payload}" "-DLOAD_ADDRESS=${arg_LOAD_ADDRESS}" "-DSTEP_TIMEOUT=${step_timeout}"
                "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.glimbrel${config_dir}" "-DOUTPUT=${output}"
                -P "${step_script}"
        DEPENDS "${payload}" ${tool_dependencies} ${slot_dependencies} ${program_dependencies} "${step_script}"
        COMMENT "Packing boot image ${shown_output} (load address ${arg_LOAD_ADDRESS})"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS "${output}")
    _glimbrel_boot_image_properties(${name} "${output}")
    _glimbrel_boot_image_layout("${call}" "${name}" "${output}")
endfunction()

# The keywords glimbrel_add_boot_image() takes, for cmake_parse_arguments():
# its options and its one-value keywords. glimbrel.mk's calls take the same.
function(_glimbrel_boot_image_keywords options single_values)
    set(${options} "VERIFY;PAD;HEX;SREC;NO_PROGRAM_CHECK" PARENT_SCOPE)
    set(${single_values} "PAYLOAD;LOAD_ADDRESS;OUTPUT;SLOT_SIZE;SLOT_ADDRESS;FILL" PARENT_SCOPE)
endfunction()

# Refuses a call without the arguments every image needs, and what
# cmake_parse_arguments() left over, from the caller's arg_* variables.
function(_glimbrel_boot_image_required call)
    _glimbrel_refuse_stray_arguments("${call}")
    if(NOT DEFINED arg_PAYLOAD)
        message(FATAL_ERROR "${call}: PAYLOAD <file or executable target> is required")
    endif()
    if(NOT DEFINED arg_LOAD_ADDRESS)
        message(FATAL_ERROR "${call}: LOAD_ADDRESS <address> is required")
    endif()
endfunction()

# glimbrel takes any text as an address and reads what it can of it
# (strtoul with base 0), so a typo or an empty variable would pack an
# image for address 0 without a word. Not refused, since glimbrel takes
# it, but said. Reads the caller's arg_LOAD_ADDRESS.
function(_glimbrel_warn_load_address call)
    if(NOT arg_LOAD_ADDRESS MATCHES "^[ \t]*[+-]?(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)$")
        message(WARNING "${call}: LOAD_ADDRESS \"${arg_LOAD_ADDRESS}\" is not a whole decimal, 0x hexadecimal or "
            "0 octal number; glimbrel reads only its leading digits, or 0 if there are none")
    endif()
    _glimbrel_check_address("${call}" "${arg_LOAD_ADDRESS}")
endfunction()

function(_glimbrel_refuse_later_target call payload)
    if(TARGET ${payload})
        message(FATAL_ERROR "${call}: PAYLOAD ${payload} is a target defined after the call, so it was taken "
            "for a file of that name; define the target first")
    endif()
endfunction()

# A semicolon splits a value in two on its way into the custom command, as
# CMake lists do. A backslash is a directory separator to CMake's paths,
# which turn it into a slash: where it is part of a file name (any host but
# Windows), the step would read or write another file. Refused, rather than
# carried wrong. Reads the arguments as glimbrel_add_boot_image parsed them
# (arg_PAYLOAD, ...), which a function sees in its caller's scope.
function(_glimbrel_check_characters call)
    foreach(keyword IN ITEMS PAYLOAD LOAD_ADDRESS OUTPUT)
        string(FIND "${arg_${keyword}}" ";" semicolon)
        if(NOT semicolon EQUAL -1)
            message(FATAL_ERROR "${call}: ${keyword} \"${arg_${keyword}}\" holds a semicolon (;), "
                "which CMake cannot pass to the build step in one piece")
        endif()
    endforeach()
    if(NOT CMAKE_HOST_WIN32)
        foreach(keyword IN ITEMS PAYLOAD OUTPUT)
            string(FIND "${arg_${keyword}}" "\\" backslash)
            if(NOT backslash EQUAL -1)
                message(FATAL_ERROR "${call}: ${keyword} \"${arg_${keyword}}\" holds a backslash (\\), "
                    "which CMake takes for a directory separator and turns into /")
            endif()
        endforeach()
    endif()
endfunction()

# glimbrel keeps 32 bits of the address: a magnitude beyond them is stored
# as 0xFFFFFFFF, and a negative one as 2^32 minus it (strtoul's rule, cut
# to 32 bits). Either is more likely a typo than meant, so it is said, with
# the value the header will hold, read from the address's leading digits
# as glimbrel reads them.
function(_glimbrel_check_address call address)
    string(ASCII 11 12 vertical_tab_form_feed)
    set(blanks "^[ \t\n\r${vertical_tab_form_feed}]*([+-]?)")
    if(address MATCHES "${blanks}0[xX]([0-9a-fA-F]+)")
        set(base 16)
    elseif(address MATCHES "${blanks}(0[0-7]*)")
        set(base 8)
    elseif(address MATCHES "${blanks}([1-9][0-9]*)")
        set(base 10)
    else()
        return()
    endif()
    set(sign "${CMAKE_MATCH_1}")
    set(digits "${CMAKE_MATCH_2}")
    set(magnitude 0)
    string(LENGTH "${digits}" count)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(SUBSTRING "${digits}" ${index} 1 digit)
        math(EXPR magnitude "${magnitude} * ${base} + 0x${digit}")
        if(magnitude GREATER 4294967295)
            message(WARNING "${call}: LOAD_ADDRESS \"${address}\" does not fit in 32 bits; glimbrel stores 0xFFFFFFFF")
            return()
        endif()
    endforeach()
    if(sign STREQUAL "-" AND magnitude GREATER 0)
        math(EXPR stored "4294967296 - ${magnitude}" OUTPUT_FORMAT HEXADECIMAL)
        string(SUBSTRING "${stored}" 2 -1 stored)
        string(TOUPPER "${stored}" stored)
        string(PREPEND stored "0000000")
        string(LENGTH "${stored}" length)
        math(EXPR from "${length} - 8")
        string(SUBSTRING "${stored}" ${from} 8 stored)
        message(WARNING "${call}: LOAD_ADDRESS \"${address}\" is negative; glimbrel stores 0x${stored}")
    endif()
endfunction()

# A path as add_custom_command takes one: a relative path is taken from
# base. A generator expression is made absolute only once evaluated, since
# what it gives may be absolute already ($<TARGET_FILE:app>), and base put
# in front of it would double the path. Inside the expression, base's
# commas and closing angle brackets must stay text.
function(_glimbrel_absolute_path result path base)
    string(GENEX_STRIP "${path}" plain)
    if(plain STREQUAL path)
        cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE absolute)
    else()
        string(REPLACE ">" "$<ANGLE-R>" base "${base}")
        string(REPLACE "," "$<COMMA>" base "${base}")
        set(absolute "$<PATH:ABSOLUTE_PATH,NORMALIZE,${path},${base}>")
    endif()
    set(${result} "${absolute}" PARENT_SCOPE)
endfunction()

# One file with two rules: Ninja stops at build time ("multiple rules
# generate"), and the Makefile generators build both, so the image flips to
# whichever payload changed last. Each OUTPUT is claimed by its call, as
# written (made absolute, before generator expressions are evaluated).
function(_glimbrel_claim_output call output)
    set(here "${call} in ${CMAKE_CURRENT_LIST_FILE}")
    get_property(claimed GLOBAL PROPERTY "GLIMBREL_IMAGE_OUTPUT ${output}" SET)
    if(claimed)
        get_property(earlier GLOBAL PROPERTY "GLIMBREL_IMAGE_OUTPUT ${output}")
        message(FATAL_ERROR "${here}: OUTPUT ${output} is also the OUTPUT of ${earlier}; "
            "one file cannot be built by two calls: give each its own OUTPUT")
    endif()
    set_property(GLOBAL PROPERTY "GLIMBREL_IMAGE_OUTPUT ${output}" "${here}")
endfunction()

# Reads a number as the slot arguments take it into <result>, in decimal,
# or empty when the text is no such number. A "size" is decimal or 0x
# hexadecimal, optionally with K or M (KiB, MiB) as a linker script writes
# it; a leading 0 is refused there, since it would be octal to glimbrel and
# to C. An "address" is read as glimbrel reads LOAD_ADDRESS, whole: decimal,
# 0x hexadecimal or 0 octal, up to 0xFFFFFFFF. A "byte" (FILL) is written
# as a size without K or M, so that the same text gives the same byte as
# glimbrel-inspect --fill, which reads no octal. (At most 11 digits besides
# leading zeros, so that CMake's 64-bit arithmetic cannot overflow.)
function(_glimbrel_number text kind result)
    set(value "")
    set(unit "")
    set(digits "")
    set(base 10)
    if(kind STREQUAL "size" AND text MATCHES "^0[xX]0*([0-9a-fA-F]+)([KM]?)$")
        set(base 16)
    elseif(kind STREQUAL "size" AND text MATCHES "^([1-9][0-9]*|0)([KM]?)$")
    elseif(kind STREQUAL "byte" AND text MATCHES "^0[xX]0*([0-9a-fA-F]+)$")
        set(base 16)
    elseif(kind STREQUAL "byte" AND text MATCHES "^([1-9][0-9]*|0)$")
    elseif(kind STREQUAL "address" AND text MATCHES "^0[xX]0*([0-9a-fA-F]+)$")
        set(base 16)
    elseif(kind STREQUAL "address" AND text MATCHES "^([1-9][0-9]*)$")
    elseif(kind STREQUAL "address" AND text MATCHES "^0+([0-7]*)$")
        set(base 8)
    else()
        set(${result} "" PARENT_SCOPE)
        return()
    endif()
    set(digits "${CMAKE_MATCH_1}")
    set(unit "${CMAKE_MATCH_2}")
    string(LENGTH "${digits}" length)
    if(length GREATER 11)
        set(${result} "" PARENT_SCOPE)
        return()
    endif()
    if(base EQUAL 16)
        math(EXPR value "0x${digits}")
    elseif(base EQUAL 10)
        math(EXPR value "${digits}")
    else()
        set(value 0)
        if(length GREATER 0)
            math(EXPR last "${length} - 1")
            foreach(position RANGE ${last})
                string(SUBSTRING "${digits}" ${position} 1 digit)
                math(EXPR value "${value} * 8 + ${digit}")
            endforeach()
        endif()
    endif()
    if(unit STREQUAL "K")
        math(EXPR value "${value} * 1024")
    elseif(unit STREQUAL "M")
        math(EXPR value "${value} * 1048576")
    endif()
    if(kind STREQUAL "address" AND value GREATER 4294967295)
        set(value "")
    endif()
    set(${result} "${value}" PARENT_SCOPE)
endfunction()

# Refuses what cmake_parse_arguments() left over in the caller's arg_*
# variables: words that are no keyword, and keywords given no value.
function(_glimbrel_refuse_stray_arguments call)
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${call}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(keyword IN LISTS arg_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "${call}: ${keyword} needs a value")
    endforeach()
endfunction()

# The byte the caller's FILL argument (arg_FILL) names, in decimal, into
# <result>; 255, erased flash, without one.
function(_glimbrel_fill call result)
    set(fill 255)
    if(DEFINED arg_FILL)
        _glimbrel_number("${arg_FILL}" byte fill)
        if(fill STREQUAL "" OR fill GREATER 255)
            message(FATAL_ERROR "${call}: FILL \"${arg_FILL}\" is not a byte: give 0 to 255 in decimal or 0x "
                "hexadecimal (the default is 0xFF, the value of erased flash)")
        endif()
    endif()
    set(${result} "${fill}" PARENT_SCOPE)
endfunction()

# The slot arguments of glimbrel_add_boot_image() (SLOT_SIZE, SLOT_ADDRESS,
# PAD, FILL, HEX, SREC), read from the caller's arg_* variables: checks
# them and gives the caller the further outputs of the step
# (slot_outputs), its options (slot_step_options), what it depends on
# besides (slot_dependencies) and the properties the target gets
# (slot_properties). Every image also gets its facts line in the build log,
# which the step takes from glimbrel-inspect --json.
function(_glimbrel_boot_image_slot call name output)
    set(outputs "")
    set(options "-DNAME=${name}" "-DREPORT=$<TARGET_FILE:glimbrel::inspect>")
    get_property(step_script GLOBAL PROPERTY GLIMBREL_MAKE_BOOT_IMAGE_SCRIPT)
    cmake_path(REPLACE_FILENAME step_script GlimbrelMakeSlotFiles.cmake OUTPUT_VARIABLE slot_script)
    cmake_path(REPLACE_FILENAME step_script GlimbrelShared.cmake OUTPUT_VARIABLE shared_script)
    set(dependencies "$<TARGET_FILE:glimbrel::inspect>" "${slot_script}" "${shared_script}")
    set(properties GLIMBREL_IMAGE_FILE "${output}" GLIMBREL_LOAD_ADDRESS "${arg_LOAD_ADDRESS}")

    if(arg_PAD AND NOT DEFINED arg_SLOT_SIZE)
        message(FATAL_ERROR "${call}: PAD needs SLOT_SIZE <size>, the size it pads the image to")
    endif()
    if(DEFINED arg_FILL AND NOT arg_PAD)
        message(FATAL_ERROR "${call}: FILL needs PAD: only the padded slot file holds fill bytes")
    endif()
    foreach(format IN ITEMS HEX SREC)
        if(arg_${format} AND NOT DEFINED arg_SLOT_ADDRESS)
            message(FATAL_ERROR "${call}: ${format} needs SLOT_ADDRESS <address>, where the file puts the image")
        endif()
    endforeach()

    if(DEFINED arg_SLOT_SIZE)
        _glimbrel_number("${arg_SLOT_SIZE}" size slot_size)
        if(slot_size STREQUAL "")
            message(FATAL_ERROR "${call}: SLOT_SIZE \"${arg_SLOT_SIZE}\" is not a size: give bytes in decimal or 0x "
                "hexadecimal, optionally followed by K (KiB) or M (MiB), such as 32768, 0x8000 or 32K")
        endif()
        if(slot_size LESS 1024 OR slot_size GREATER 4294967296)
            message(FATAL_ERROR "${call}: SLOT_SIZE ${arg_SLOT_SIZE} (${slot_size} bytes) is not between the "
                "1024-byte header and 4 GiB")
        endif()
        list(APPEND options "-DSLOT_SIZE=${slot_size}")
        list(APPEND properties GLIMBREL_SLOT_SIZE "${slot_size}")
    endif()
    if(DEFINED arg_SLOT_ADDRESS)
        _glimbrel_number("${arg_SLOT_ADDRESS}" address slot_address)
        if(slot_address STREQUAL "")
            message(FATAL_ERROR "${call}: SLOT_ADDRESS \"${arg_SLOT_ADDRESS}\" is not an address: give a whole "
                "decimal, 0x hexadecimal or 0 octal number up to 0xFFFFFFFF")
        endif()
        if(DEFINED arg_SLOT_SIZE)
            math(EXPR slot_end "${slot_address} + ${slot_size}")
            if(slot_end GREATER 4294967296)
                message(FATAL_ERROR "${call}: the slot at ${arg_SLOT_ADDRESS} with SLOT_SIZE ${arg_SLOT_SIZE} ends past 4 GiB")
            endif()
        endif()
        _glimbrel_hex8(${slot_address} slot_address_hex)
        list(APPEND options "-DSLOT_ADDRESS=${slot_address}")
        list(APPEND properties GLIMBREL_SLOT_ADDRESS "${slot_address_hex}")
    endif()
    _glimbrel_fill("${call}" fill)

    if(arg_PAD OR arg_HEX OR arg_SREC)
        if(NOT CMAKE_OBJCOPY)
            message(FATAL_ERROR "${call}: PAD, HEX and SREC are made with objcopy, but no objcopy is known: "
                "set CMAKE_OBJCOPY (a toolchain file usually does)")
        endif()
        list(APPEND options "-DFORMAT_OBJCOPY=${CMAKE_OBJCOPY}")
    endif()
    cmake_path(REMOVE_EXTENSION output LAST_ONLY OUTPUT_VARIABLE stem)
    foreach(made IN ITEMS "PAD|SLOT_FILE|slot.bin" "HEX|HEX_FILE|hex" "SREC|SREC_FILE|srec")
        string(REPLACE "|" ";" made "${made}")
        list(GET made 0 keyword)
        list(GET made 1 variable)
        list(GET made 2 extension)
        if(arg_${keyword})
            set(file "${stem}.${extension}")
            if(file STREQUAL output)
                message(FATAL_ERROR "${call}: OUTPUT ${output} is also the file ${keyword} makes; give the image another extension")
            endif()
            list(APPEND outputs "${file}")
            list(APPEND options "-D${variable}=${file}")
            list(APPEND properties GLIMBREL_${variable} "${file}")
        endif()
    endforeach()
    if(arg_PAD)
        list(APPEND options "-DFILL=${fill}")
    endif()

    set(slot_outputs "${outputs}" PARENT_SCOPE)
    set(slot_step_options "${options}" PARENT_SCOPE)
    set(slot_dependencies "${dependencies}" PARENT_SCOPE)
    set(slot_properties "${properties}" PARENT_SCOPE)
endfunction()

# The properties other rules name the image's files and slot by, from the
# caller's slot_properties (pairs of name and value).
function(_glimbrel_boot_image_properties name output)
    set(properties ${slot_properties})
    while(properties)
        list(POP_FRONT properties property value)
        set_property(TARGET ${name} PROPERTY ${property} "${value}")
    endwhile()
endfunction()

# What the step needs for a program payload and for the files made from
# the image: the inspector that checks the image against its program
# (unless the caller's NO_PROGRAM_CHECK), and the flash files that
# glimbrel_add_flash_image() combines from this image, which a failed step
# removes with its own outputs. Those are appended to the image target's
# GLIMBREL_FLASH_FILES by later calls too, and $<TARGET_PROPERTY> reads
# the property once every call is made. Sets program_step_options and
# program_dependencies in the caller's scope.
function(_glimbrel_boot_image_program_options name)
    set(options "-DFLASH_FILES=$<TARGET_PROPERTY:${name},GLIMBREL_FLASH_FILES>")
    if(NOT arg_NO_PROGRAM_CHECK)
        list(APPEND options "-DPROGRAM_INSPECT=$<TARGET_FILE:glimbrel::inspect>")
    endif()
    get_property(step_script GLOBAL PROPERTY GLIMBREL_MAKE_BOOT_IMAGE_SCRIPT)
    set(dependencies "$<TARGET_FILE:glimbrel::inspect>")
    foreach(script IN ITEMS GlimbrelMakeProgramCheck.cmake GlimbrelMakeStamp.cmake)
        cmake_path(REPLACE_FILENAME step_script ${script} OUTPUT_VARIABLE script)
        list(APPEND dependencies "${script}")
    endforeach()
    set(program_step_options "${options}" PARENT_SCOPE)
    set(program_dependencies "${dependencies}" PARENT_SCOPE)
endfunction()
