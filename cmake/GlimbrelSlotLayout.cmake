# The slot's layout of glimbrel_add_boot_image() with SLOT_ADDRESS, written
# once at generate time for the programs on either side of the image: a
# linker-script fragment for the application's script to INCLUDE, a C
# header for the bootloader, and the INTERFACE target <name>_layout that
# carries both (the header's directory as an include directory, the same
# directory as a library search directory so that the fragment is found by
# its bare name, and the fragment as a link dependency). The numbers come
# from the call's SLOT_ADDRESS, SLOT_SIZE and LOAD_ADDRESS, so no address
# is written down twice.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelShared.cmake")

# Checks the caller's slot and load address (arg_SLOT_ADDRESS, arg_SLOT_SIZE,
# arg_LOAD_ADDRESS, already checked as the slot arguments are) against each
# other, writes <stem>.layout.ld and <stem>.layout.h beside OUTPUT and adds
# <name>_layout, and sets the image target's properties naming the files.
# Without SLOT_ADDRESS there is no slot to lay out, and nothing is made.
function(_glimbrel_boot_image_layout call name output)
    if(NOT DEFINED arg_SLOT_ADDRESS)
        return()
    endif()
    set(layout_target "${name}_layout")
    _glimbrel_slot_layout_text("${call}" "${name}" script header)
    if(TARGET ${layout_target})
        message(FATAL_ERROR "${call}: SLOT_ADDRESS adds the target ${layout_target}, the slot's layout, "
            "but a target of that name exists: rename it or the image")
    endif()

    # Beside OUTPUT, as it is named; one given by a generator expression is
    # taken apart once evaluated. file(GENERATE) leaves a file whose text
    # is unchanged as it was, so a configure that changes no number relinks
    # nothing.
    string(GENEX_STRIP "${output}" plain)
    if(plain STREQUAL output)
        cmake_path(REMOVE_EXTENSION output LAST_ONLY OUTPUT_VARIABLE stem)
        cmake_path(GET output PARENT_PATH directory)
    else()
        set(stem "$<PATH:REMOVE_EXTENSION,LAST_ONLY,${output}>")
        set(directory "$<PATH:GET_PARENT_PATH,${output}>")
    endif()
    file(GENERATE OUTPUT "${stem}.layout.ld" CONTENT "${script}")
    file(GENERATE OUTPUT "${stem}.layout.h" CONTENT "${header}")

    # Linked by the payload's program and by the bootloader alike. It
    # depends on no target, so the program the image is made of can link it.
    add_library(${layout_target} INTERFACE)
    target_include_directories(${layout_target} INTERFACE "${directory}")
    target_link_directories(${layout_target} INTERFACE "${directory}")
    set_property(TARGET ${layout_target} PROPERTY INTERFACE_LINK_DEPENDS "${stem}.layout.ld")
    set_property(TARGET ${name} PROPERTY GLIMBREL_LAYOUT_SCRIPT "${stem}.layout.ld")
    set_property(TARGET ${name} PROPERTY GLIMBREL_LAYOUT_HEADER "${stem}.layout.h")
    set_property(TARGET ${name} PROPERTY GLIMBREL_LAYOUT_TARGET "${layout_target}")
endfunction()

# The texts of the two layout files into <script> and <header>, after the
# checks of the caller's arg_SLOT_ADDRESS, arg_SLOT_SIZE and arg_LOAD_ADDRESS
# against each other; glimbrel.mk's calls write the same files.
function(_glimbrel_slot_layout_text call name script_result header_result)
    _glimbrel_number("${arg_SLOT_ADDRESS}" address slot_origin)
    # The files hold the number glimbrel writes into the header, so they
    # take LOAD_ADDRESS only when it is read whole; glimbrel_add_boot_image()
    # has warned already of what glimbrel would make of anything else.
    # (Leading blanks and a plus sign change nothing there.)
    string(REGEX MATCH "^[ \t]*[+]?(.*)$" load_text "${arg_LOAD_ADDRESS}")
    _glimbrel_number("${CMAKE_MATCH_1}" address load_address)
    if(load_address STREQUAL "")
        message(FATAL_ERROR "${call}: LOAD_ADDRESS \"${arg_LOAD_ADDRESS}\" is not an address the slot's layout "
            "files can hold: with SLOT_ADDRESS give a whole decimal, 0x hexadecimal or 0 octal number up to 0xFFFFFFFF")
    endif()

    # A payload runs from the slot only right after the header: linked
    # anywhere else in the slot, it would run from the header's bytes or
    # need copying within the flash it lies in.
    math(EXPR payload_in_slot "${slot_origin} + 1024")
    set(slot_end ${payload_in_slot})
    if(DEFINED arg_SLOT_SIZE)
        _glimbrel_number("${arg_SLOT_SIZE}" size slot_length)
        math(EXPR slot_end "${slot_origin} + ${slot_length}")
    endif()
    if(load_address GREATER_EQUAL slot_origin AND load_address LESS slot_end
       AND NOT load_address EQUAL payload_in_slot)
        _glimbrel_hex8(${slot_origin} shown_slot)
        _glimbrel_hex8(${payload_in_slot} shown_payload)
        message(FATAL_ERROR "${call}: LOAD_ADDRESS ${arg_LOAD_ADDRESS} lies in the slot at ${shown_slot} but not "
            "where its payload starts, ${shown_payload}: a program that runs in place from the slot is linked "
            "and packed at SLOT_ADDRESS + 1024")
    endif()

    # The same numbers under the same names in both files; a length only
    # with SLOT_SIZE. The payload's length is the most the slot holds after
    # the header, wherever the payload runs.
    _glimbrel_hex8(${slot_origin} slot_origin_hex)
    _glimbrel_hex8(${load_address} load_hex)
    set(numbers "SLOT_ORIGIN|${slot_origin_hex}")
    if(DEFINED arg_SLOT_SIZE)
        _glimbrel_hex8(${slot_length} slot_length_hex)
        math(EXPR payload_length "${slot_length} - 1024")
        _glimbrel_hex8(${payload_length} payload_length_hex)
        list(APPEND numbers "SLOT_LENGTH|${slot_length_hex}")
    endif()
    list(APPEND numbers "PAYLOAD_ORIGIN|${load_hex}")
    if(DEFINED arg_SLOT_SIZE)
        list(APPEND numbers "PAYLOAD_LENGTH|${payload_length_hex}")
    endif()
    set(in_place 0)
    if(load_address EQUAL payload_in_slot)
        set(in_place 1)
    endif()

    # The comment names the call, not its arguments as written, so that
    # only a changed number changes the files.
    string(CONCAT made_by "/* The slot's layout, made by ${call}:\n * change its SLOT_ADDRESS, SLOT_SIZE or LOAD_ADDRESS there, "
        "and CMake writes this file again. */\n")
    set(script "${made_by}")
    string(MAKE_C_IDENTIFIER "${name}" guard)
    string(TOUPPER "GLIMBREL_LAYOUT_${guard}_H" guard)
    string(CONCAT header "${made_by}" "#ifndef ${guard}\n#define ${guard}\n\n")
    foreach(number IN LISTS numbers)
        string(REPLACE "|" ";" number "${number}")
        list(GET number 0 number_name)
        list(GET number 1 value)
        string(APPEND script "GLIMBREL_${number_name} = ${value};\n")
        string(APPEND header "#define GLIMBREL_${number_name} ${value}u\n")
    endforeach()
    string(APPEND header "#define GLIMBREL_LOAD_ADDRESS ${load_hex}u\n"
        "/* 1 when the payload runs where it lies, at GLIMBREL_SLOT_ORIGIN + 1024 */\n"
        "#define GLIMBREL_RUNS_IN_PLACE ${in_place}\n\n#endif\n")
    set(${script_result} "${script}" PARENT_SCOPE)
    set(${header_result} "${header}" PARENT_SCOPE)
endfunction()
