# The program part of glimbrel_add_boot_image()'s build step, included by
# GlimbrelMakeBootImage.cmake and run with its variables and its fail():
# which payload is a program (a target's, or a file with the ELF magic),
# the refusal of a program with no loadable bytes, and the check of the
# packed image against its program with glimbrel-inspect --elf
# (PROGRAM_INSPECT), which a valid image packed for the wrong address
# would otherwise pass: a load address the program is not linked at is
# said with both numbers and what to change.

# A PAYLOAD file is a program when it starts with the ELF magic: it is then
# packed as a target's program is, converted with PROGRAM_OBJCOPY, the
# objcopy known when configuring. Sets OBJCOPY in the caller's scope.
function(glimbrel_program_detect)
    if(DEFINED OBJCOPY OR NOT DEFINED PROGRAM_OBJCOPY)
        return()
    endif()
    # A payload that is not there is glimbrel's to report, as any file.
    if(NOT EXISTS "${PAYLOAD}" OR IS_DIRECTORY "${PAYLOAD}")
        return()
    endif()
    file(READ "${PAYLOAD}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        return()
    endif()
    if(NOT PROGRAM_OBJCOPY)
        fail("converting the payload failed: ${PAYLOAD} is an ELF program, which is packed as `objcopy -O binary` makes it, but no objcopy was known when configuring: set CMAKE_OBJCOPY (a toolchain file usually does)")
    endif()
    set(OBJCOPY "${PROGRAM_OBJCOPY}" PARENT_SCOPE)
endfunction()

# objcopy makes an empty file of a program with no allocated section with
# contents (all .bss, or a linker script that placed nothing), and glimbrel
# would pack it into a valid image of nothing: never what was meant.
function(glimbrel_program_refuse_empty program payload)
    if(NOT EXISTS "${payload}")
        fail("converting the payload failed: ${OBJCOPY} -O binary ${program} exited with 0 but made no ${payload}")
    endif()
    file(SIZE "${payload}" size)
    if(size EQUAL 0)
        fail("converting the payload failed: ${program} has no loadable bytes (no allocated section with contents), so `${OBJCOPY} -O binary` made an empty payload")
    endif()
endfunction()

# A program linked in its own slot anywhere but where the payload starts
# (most often at SLOT_ADDRESS itself, over the header) cannot be fixed by
# LOAD_ADDRESS, which configure refuses there: only its link can move.
# Sets the variable out to the name of the slot's layout fragment that
# gives the right address, or to nothing.
function(glimbrel_program_in_slot linked out)
    set(${out} "" PARENT_SCOPE)
    if(NOT DEFINED SLOT_ADDRESS)
        return()
    endif()
    set(length 1024)
    if(DEFINED SLOT_SIZE)
        set(length ${SLOT_SIZE})
    endif()
    math(EXPR at "${linked}")
    math(EXPR payload "${SLOT_ADDRESS} + 1024")
    math(EXPR end "${SLOT_ADDRESS} + ${length}")
    if(at LESS SLOT_ADDRESS OR NOT at LESS end OR at EQUAL payload)
        return()
    endif()
    cmake_path(REMOVE_EXTENSION OUTPUT LAST_ONLY OUTPUT_VARIABLE stem)
    cmake_path(GET stem FILENAME stem)
    set(${out} "${stem}.layout.ld" PARENT_SCOPE)
endfunction()

# The image against the program it was packed from. Status 1 is the
# inspector's verdict: its problems are read from --json, and a load
# address problem is said as what to change, before the inspector's own
# lines when it found more; status 2 means it could not judge.
function(glimbrel_program_check image program)
    if(NOT DEFINED PROGRAM_INSPECT OR NOT DEFINED OBJCOPY)
        return()
    endif()
    execute_process(COMMAND "${PROGRAM_INSPECT}" --elf "${program}" "${image}" TIMEOUT ${timeout}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(status STREQUAL "0")
        return()
    endif()
    tool_messages("${out}" "${err}" messages)
    set(stage "checking against the program failed")
    if(status MATCHES "timeout")
        _glimbrel_ended("${status}" ended)
        fail("${stage}: glimbrel-inspect --elf ${program} ${image} ${ended}:\n${messages}")
    elseif(NOT status STREQUAL "1")
        fail("${stage}: glimbrel-inspect could not check ${image} against ${program} (exit status ${status}):\n${messages}")
    endif()
    execute_process(COMMAND "${PROGRAM_INSPECT}" --json --elf "${program}" "${image}" TIMEOUT ${timeout}
        RESULT_VARIABLE json_status OUTPUT_VARIABLE json ERROR_VARIABLE json_err)
    string(JSON count ERROR_VARIABLE json_error LENGTH "${json}" problems)
    set(address_line "")
    set(others FALSE)
    if(json_error)
        set(count 0)
        set(others TRUE)
    endif()
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(index RANGE ${last})
            string(JSON check ERROR_VARIABLE json_error GET "${json}" problems ${index} check)
            if(check STREQUAL "program load address")
                string(JSON linked ERROR_VARIABLE json_error GET "${json}" problems ${index} expected)
                string(JSON loaded ERROR_VARIABLE json_error2 GET "${json}" problems ${index} found)
            endif()
            if(check STREQUAL "program load address" AND NOT json_error AND NOT json_error2)
                set(address_line "LOAD_ADDRESS ${LOAD_ADDRESS} puts the image at ${loaded}, but ${program} is linked "
                    "at ${linked}, its lowest load address: link the program at ${loaded} or set LOAD_ADDRESS ${linked}")
                glimbrel_program_in_slot("${linked}" in_slot)
                if(in_slot)
                    set(address_line "LOAD_ADDRESS ${LOAD_ADDRESS} puts the image at ${loaded}, but ${program} is linked "
                        "at ${linked}, its lowest load address, which lies in the slot but not where its payload starts: "
                        "link the program at ${loaded} (GLIMBREL_PAYLOAD_ORIGIN in ${in_slot})")
                endif()
                string(JOIN "" address_line ${address_line})
            else()
                set(others TRUE)
            endif()
        endforeach()
    endif()
    if(address_line AND NOT others)
        fail("${stage}: ${address_line}")
    elseif(address_line)
        fail("${stage}: ${address_line}; and glimbrel-inspect found more:\n${messages}")
    endif()
    fail("${stage}: glimbrel-inspect --elf ${program} refused the image packed from it:\n${messages}")
endfunction()
