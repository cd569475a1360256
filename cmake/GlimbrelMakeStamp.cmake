# The stamp of glimbrel_add_boot_image()'s build step, included by
# GlimbrelMakeBootImage.cmake: what the last packing was made from and what
# it made, so that a run which finds the outputs already made from the
# same inputs does nothing. The Makefile generators run one step from every
# target whose rule holds it, at once; the later run waits on the lock,
# and without the stamp would pack again and print the facts line twice.
#
# A run is skipped only when all of these hold: its command line is the
# stamped one; the payload and every script of the step have the contents
# they had when the stamped packing began, and every other file it names
# (besides its outputs: the tools) the size and time; every output has the
# contents the packing gave it; and every output is newer than every one of
# those inputs, so the build tool too finds it current. Contents, not
# times, say what the outputs were made from, since a payload can be
# changed while it is being packed, and a time is kept to the second; the
# tools, which the build tool makes before it runs the step, are only
# stamped by size and time, as hashing them would cost more than the rest
# of the step.

set(glimbrel_stamp_file "${WORK_DIR}/inputs.stamp")

# The outputs of the step, from its variables, into <result>.
function(glimbrel_stamp_outputs result)
    set(outputs "${OUTPUT}")
    foreach(made IN ITEMS SLOT_FILE HEX_FILE SREC_FILE)
        if(DEFINED ${made})
            list(APPEND outputs "${${made}}")
        endif()
    endforeach()
    set(${result} "${outputs}" PARENT_SCOPE)
endfunction()

# The signature of this run's inputs into <signature>, and the input files
# into <inputs>: the command line, then each absolute -D value that is a
# file (not an output) and each of the step's scripts, with its MD5 (the
# payload and the scripts) or its size and time (the tools).
function(glimbrel_stamp_inputs outputs signature inputs)
    set(text "")
    set(files "")
    math(EXPR last "${CMAKE_ARGC} - 1")
    foreach(index RANGE ${last})
        set(argument "${CMAKE_ARGV${index}}")
        string(APPEND text "argument ${argument}\n")
        if(argument MATCHES "^-D[A-Za-z0-9_]+=(.+)$")
            set(value "${CMAKE_MATCH_1}")
            # The flash files combined from the image are other steps'
            # outputs, made after this one.
            if(IS_ABSOLUTE "${value}" AND EXISTS "${value}" AND NOT IS_DIRECTORY "${value}"
                    AND NOT value IN_LIST outputs AND NOT value IN_LIST FLASH_FILES)
                list(APPEND files "${value}")
            endif()
        endif()
    endforeach()
    file(GLOB scripts "${CMAKE_CURRENT_LIST_DIR}/Glimbrel*.cmake")
    list(APPEND files ${scripts})
    list(REMOVE_DUPLICATES files)
    foreach(file IN LISTS files)
        if(file STREQUAL PAYLOAD OR file IN_LIST scripts)
            file(MD5 "${file}" digest)
        else()
            file(SIZE "${file}" size)
            file(TIMESTAMP "${file}" time "%Y-%m-%dT%H:%M:%S" UTC)
            set(digest "${size} ${time}")
        endif()
        string(APPEND text "input ${digest} ${file}\n")
    endforeach()
    set(${signature} "${text}" PARENT_SCOPE)
    set(${inputs} "${files}" PARENT_SCOPE)
endfunction()

# The stamp's text for <signature> and the outputs as they are now into
# <result>, or empty when an output is missing.
function(glimbrel_stamp_text signature outputs result)
    set(text "${signature}")
    foreach(output IN LISTS outputs)
        if(NOT EXISTS "${output}" OR IS_DIRECTORY "${output}")
            set(${result} "" PARENT_SCOPE)
            return()
        endif()
        file(MD5 "${output}" digest)
        string(APPEND text "output ${digest} ${output}\n")
    endforeach()
    set(${result} "${text}" PARENT_SCOPE)
endfunction()

# TRUE into <result> when the outputs are already made from these inputs.
function(glimbrel_stamp_current signature inputs outputs result)
    set(${result} FALSE PARENT_SCOPE)
    if(NOT EXISTS "${glimbrel_stamp_file}")
        return()
    endif()
    glimbrel_stamp_text("${signature}" "${outputs}" text)
    file(READ "${glimbrel_stamp_file}" stamped)
    if(text STREQUAL "" OR NOT text STREQUAL stamped)
        return()
    endif()
    # IS_NEWER_THAN is true for equal times too: an output only as new as
    # an input is not current.
    foreach(output IN LISTS outputs)
        foreach(input IN LISTS inputs)
            if("${input}" IS_NEWER_THAN "${output}")
                return()
            endif()
        endforeach()
    endforeach()
    set(${result} TRUE PARENT_SCOPE)
endfunction()

# Stamps the outputs just made from the inputs of <signature>.
function(glimbrel_stamp_write signature outputs)
    glimbrel_stamp_text("${signature}" "${outputs}" text)
    if(NOT text STREQUAL "")
        file(WRITE "${glimbrel_stamp_file}" "${text}")
    endif()
endfunction()
