# The slot part of glimbrel_add_boot_image()'s build step, included by
# GlimbrelMakeBootImage.cmake once the image is packed and verified, and
# run with its variables and its fail(): the size check against SLOT_SIZE,
# the facts line, and the padded slot, Intel HEX and S-record files. The
# file formats are objcopy's (FORMAT_OBJCOPY, the toolchain's): glimbrel
# writes none of their records itself.

include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelShared.cmake")

# A slot's size as people say it: 32 KiB, 1 MiB, or 1000-byte.
function(glimbrel_slot_size_words bytes result)
    math(EXPR kib "${bytes} / 1024")
    math(EXPR mib "${bytes} / 1048576")
    math(EXPR kib_rest "${bytes} % 1024")
    math(EXPR mib_rest "${bytes} % 1048576")
    if(mib_rest EQUAL 0 AND mib GREATER 0)
        set(words "${mib} MiB")
    elseif(kib_rest EQUAL 0 AND kib GREATER 0)
        set(words "${kib} KiB")
    else()
        set(words "${bytes}-byte")
    endif()
    set(${result} "${words}" PARENT_SCOPE)
endfunction()

# An image larger than its slot would overwrite whatever follows the slot
# in flash, and objcopy --pad-to leaves a too large file as it is without a
# word; so the build stops here, with the sizes.
function(glimbrel_slot_check_size image)
    if(NOT DEFINED SLOT_SIZE)
        return()
    endif()
    file(SIZE "${image}" image_size)
    if(image_size GREATER SLOT_SIZE)
        math(EXPR over "${image_size} - ${SLOT_SIZE}")
        math(EXPR slot_hex "${SLOT_SIZE}" OUTPUT_FORMAT HEXADECIMAL)
        fail("${NAME}: the image is ${image_size} bytes, ${over} more than SLOT_SIZE ${SLOT_SIZE} (${slot_hex})")
    endif()
    if(DEFINED SLOT_ADDRESS)
        math(EXPR image_end "${SLOT_ADDRESS} + ${image_size}")
        if(image_end GREATER 4294967296)
            _glimbrel_hex8(${SLOT_ADDRESS} address)
            fail("${NAME}: the image is ${image_size} bytes, which from SLOT_ADDRESS ${address} ends past 4 GiB")
        endif()
    endif()
endfunction()

# One line per packing with what the image holds, taken from the
# inspector's JSON report (not from its text, which is for people), kept
# for glimbrel_slot_print_report().
function(glimbrel_slot_report image)
    if(NOT DEFINED REPORT)
        return()
    endif()
    _glimbrel_step_seconds(timeout)
    execute_process(COMMAND "${REPORT}" --json "${image}" TIMEOUT ${timeout}
        RESULT_VARIABLE status OUTPUT_VARIABLE json ERROR_VARIABLE err)
    if(NOT status MATCHES "^[01]$")
        tool_messages("${json}" "${err}" messages)
        _glimbrel_ended("${status}" ended)
        fail("reporting failed: glimbrel-inspect --json ${image} ${ended}:\n${messages}")
    endif()
    string(JSON image_length ERROR_VARIABLE json_error GET "${json}" imageLength)
    string(JSON payload_size ERROR_VARIABLE json_error2 GET "${json}" fields payloadSize)
    string(JSON crc ERROR_VARIABLE json_error3 GET "${json}" fields payloadCrc)
    string(JSON load ERROR_VARIABLE json_error4 GET "${json}" fields loadAddress)
    if(json_error OR json_error2 OR json_error3 OR json_error4)
        fail("reporting failed: glimbrel-inspect --json ${image} gave no image facts:\n${json}")
    endif()
    set(line "${NAME}: ${image_length}-byte image (payload ${payload_size}, CRC ${crc}, load ${load})")
    if(DEFINED SLOT_SIZE)
        glimbrel_slot_size_words(${SLOT_SIZE} size_words)
        math(EXPR percent "${image_length} * 100 / ${SLOT_SIZE}")
        string(APPEND line ", ${percent} % of the ${size_words} slot")
        if(DEFINED SLOT_ADDRESS)
            _glimbrel_hex8(${SLOT_ADDRESS} address)
            string(APPEND line " at ${address}")
        endif()
    elseif(DEFINED SLOT_ADDRESS)
        _glimbrel_hex8(${SLOT_ADDRESS} address)
        string(APPEND line ", in the slot at ${address}")
    endif()
    set_property(GLOBAL PROPERTY GLIMBREL_FACTS_LINE "${line}")
endfunction()

# The facts line, printed once the image is made (not for one that a later
# stage took away). In one write, line and newline: the Makefile
# generators let parallel steps share the build's output, and message()
# writes the newline apart, so another step's line could land in the
# middle.
function(glimbrel_slot_print_report)
    get_property(line GLOBAL PROPERTY GLIMBREL_FACTS_LINE)
    if(NOT line STREQUAL "")
        _glimbrel_step_seconds(timeout)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${line}" TIMEOUT ${timeout})
    endif()
endfunction()

# Renames <from> in the working directory over <to> (through a copy beside
# <to> across file systems), as the image itself is moved.
function(glimbrel_slot_move from to)
    _glimbrel_move_over("${from}" "${to}" renamed)
    if(NOT renamed STREQUAL "0")
        file(REMOVE "${from}")
        fail("moving failed: cannot move ${from} to ${to}: ${renamed}")
    endif()
endfunction()

# Run in the working directory on names relative to it: objcopy writes the
# output's name as given into an S-record file's header, which should not
# depend on where the build tree is.
function(glimbrel_slot_objcopy what)
    _glimbrel_step_seconds(timeout)
    execute_process(COMMAND "${FORMAT_OBJCOPY}" ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" TIMEOUT ${timeout}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status STREQUAL "0")
        tool_messages("${out}" "${err}" messages)
        string(JOIN " " command ${ARGN})
        _glimbrel_ended("${status}" ended)
        fail("${what} failed: ${FORMAT_OBJCOPY} ${command} ${ended}:\n${messages}")
    endif()
endfunction()

# The padded slot: the image, then FILL up to SLOT_SIZE, the slot as a
# programmer leaves it. HEX and S-record hold the image, or the padded slot
# with PAD, at SLOT_ADDRESS and nothing else. All are made in the working
# directory and moved over their outputs only when made.
function(glimbrel_slot_make_files image)
    set(content "${image}")
    if(DEFINED SLOT_FILE)
        set(slot "${WORK_DIR}/slot.bin")
        file(REMOVE "${slot}")
        cmake_path(GET image FILENAME image_name)
        glimbrel_slot_objcopy("padding" -I binary -O binary --gap-fill ${FILL} --pad-to ${SLOT_SIZE} "${image_name}" slot.bin)
        file(SIZE "${slot}" slot_size)
        if(NOT slot_size EQUAL SLOT_SIZE)
            fail("padding failed: ${FORMAT_OBJCOPY} made a slot of ${slot_size} bytes, not SLOT_SIZE ${SLOT_SIZE}")
        endif()
        set(content "${slot}")
    endif()
    set(made "")
    foreach(format IN ITEMS "HEX_FILE|ihex|image.hex" "SREC_FILE|srec|image.srec")
        string(REPLACE "|" ";" format "${format}")
        list(GET format 0 variable)
        list(GET format 1 bfd)
        list(GET format 2 file)
        if(DEFINED ${variable})
            file(REMOVE "${WORK_DIR}/${file}")
            # A binary input is one section, .data, at 0. Moving the section
            # alone leaves the start address 0, so the HEX file gets no
            # start record naming the slot as an entry point.
            cmake_path(GET content FILENAME content_name)
            glimbrel_slot_objcopy("writing ${${variable}}" -I binary -O ${bfd}
                --change-section-address .data=${SLOT_ADDRESS} "${content_name}" "${file}")
            list(APPEND made "${WORK_DIR}/${file}" "${${variable}}")
        endif()
    endforeach()
    if(DEFINED SLOT_FILE)
        glimbrel_slot_move("${slot}" "${SLOT_FILE}")
    endif()
    while(made)
        list(POP_FRONT made from to)
        glimbrel_slot_move("${from}" "${to}")
    endwhile()
endfunction()
