# What the CMake package's scripts share: the form addresses are written
# in, included by GlimbrelBootImage.cmake so that a call's properties and
# its build's messages give one address alike, and the move of a made file
# over its output, included by the build steps run with `cmake -P`; and
# the bound on the steps' time, and which programs images are made of.

# <value> (a number CMake's math() reads) into <result> as 0x and eight
# upper-case hexadecimal digits.
function(_glimbrel_hex8 value result)
    math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${hex}" 2 -1 digits)
    string(TOUPPER "${digits}" digits)
    string(LENGTH "${digits}" length)
    if(length LESS 8)
        math(EXPR missing "8 - ${length}")
        string(REPEAT "0" ${missing} zeros)
        set(digits "${zeros}${digits}")
    endif()
    set(${result} "0x${digits}" PARENT_SCOPE)
endfunction()

# Renames <from> over <to>, making <to>'s directory first, and sets
# <result> to 0 or to the reason it could not. A rename replaces <to>
# whole; across file systems it cannot, so <from> is then copied beside
# <to> and renamed from there, and <from> removed once copied. A failed
# move leaves no copy beside <to>, and <from> only when it was not copied.
function(_glimbrel_move_over from to result)
    cmake_path(GET to PARENT_PATH to_dir)
    # file(MAKE_DIRECTORY) would stop the script with CMake's own error,
    # where the step has to say which stage failed and clean up.
    if(NOT IS_DIRECTORY "${to_dir}")
        set(ancestor "${to_dir}")
        while(NOT EXISTS "${ancestor}")
            cmake_path(GET ancestor PARENT_PATH parent)
            if(parent STREQUAL ancestor)
                break()
            endif()
            set(ancestor "${parent}")
        endwhile()
        if(EXISTS "${ancestor}" AND NOT IS_DIRECTORY "${ancestor}")
            set(${result} "${ancestor} is a file, not a directory" PARENT_SCOPE)
            return()
        endif()
        execute_process(COMMAND "${CMAKE_COMMAND}" -E make_directory "${to_dir}"
            RESULT_VARIABLE made OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(NOT made STREQUAL "0" OR NOT IS_DIRECTORY "${to_dir}")
            string(STRIP "${out}${err}" reason)
            set(${result} "cannot make the directory ${to_dir}: ${reason}" PARENT_SCOPE)
            return()
        endif()
    endif()
    file(RENAME "${from}" "${to}" RESULT renamed)
    if(NOT renamed STREQUAL "0")
        set(beside "${to}.glimbrel-tmp")
        file(COPY_FILE "${from}" "${beside}" RESULT copied)
        if(copied STREQUAL "0")
            file(RENAME "${beside}" "${to}" RESULT renamed)
            file(REMOVE "${from}")
        else()
            set(renamed "${copied}")
        endif()
        if(NOT renamed STREQUAL "0")
            file(REMOVE "${beside}")
        endif()
    endif()
    set(${result} "${renamed}" PARENT_SCOPE)
endfunction()

# The bound on the time of each tool a build step runs, so that a tool
# that never ends (srec_cat has filled towards 4 GiB for ever) fails the
# build with a message instead of stalling it. An honest run of the
# slowest step, srec_cat filling a file of 4 GiB or a 4 GiB payload
# converted to HEX, takes a few minutes (srec_cat fills about 36 MiB/s on
# an AMD EPYC Zen 2), so an hour is far beyond any of them. (A function,
# not a variable: the calls may be in directories that do not see the
# variables of the one that found the package.)
function(_glimbrel_default_step_timeout result)
    set(${result} 3600 PARENT_SCOPE)
endfunction()

# GLIMBREL_STEP_TIMEOUT (seconds, a cache variable) at configure time,
# checked, into <result>, the value a call passes to its step as
# -DSTEP_TIMEOUT.
function(_glimbrel_step_timeout call result)
    if(NOT DEFINED GLIMBREL_STEP_TIMEOUT)
        _glimbrel_default_step_timeout(default)
        set(GLIMBREL_STEP_TIMEOUT ${default} CACHE STRING
            "Seconds each tool of a glimbrel build step may run before the build fails")
    endif()
    string(LENGTH "${GLIMBREL_STEP_TIMEOUT}" length)
    if(NOT GLIMBREL_STEP_TIMEOUT MATCHES "^[1-9][0-9]*$" OR length GREATER 7)
        message(FATAL_ERROR "${call}: GLIMBREL_STEP_TIMEOUT \"${GLIMBREL_STEP_TIMEOUT}\" is not a time: give whole "
            "seconds from 1 to 9999999")
    endif()
    set(${result} "${GLIMBREL_STEP_TIMEOUT}" PARENT_SCOPE)
endfunction()

# In a build step: the bound in seconds for execute_process(TIMEOUT), from
# -DSTEP_TIMEOUT (a tree configured by an older package passes none).
function(_glimbrel_step_seconds result)
    if(DEFINED STEP_TIMEOUT)
        set(${result} "${STEP_TIMEOUT}" PARENT_SCOPE)
    else()
        _glimbrel_default_step_timeout(default)
        set(${result} "${default}" PARENT_SCOPE)
    endif()
endfunction()

# How a tool's run ended, from execute_process's RESULT_VARIABLE, for the
# "<stage> failed: <command> ..." line: "exited with <status>", or "did not
# finish within <n> s" when the bound stopped it (execute_process then
# gives a text, not a number).
function(_glimbrel_ended status result)
    if(status MATCHES "timeout")
        _glimbrel_step_seconds(seconds)
        set(${result} "did not finish within ${seconds} s" PARENT_SCOPE)
    else()
        set(${result} "exited with ${status}" PARENT_SCOPE)
    endif()
endfunction()

# The programs glimbrel_add_boot_image() calls pack (a target, or
# $<TARGET_FILE:target>), each with the images made of it, so that a
# flash image given the program as a part can name the image meant.
function(_glimbrel_note_packed_program payload image)
    if(payload MATCHES "^\\$<TARGET_FILE:([^>,:]+)>$")
        set(payload "${CMAKE_MATCH_1}")
    endif()
    if(NOT TARGET "${payload}")
        return()
    endif()
    get_target_property(aliased "${payload}" ALIASED_TARGET)
    if(aliased)
        set(payload "${aliased}")
    endif()
    set_property(GLOBAL APPEND PROPERTY "GLIMBREL_IMAGES_OF_PROGRAM ${payload}" "${image}")
endfunction()
