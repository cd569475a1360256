# What the CMake package's scripts share: the form addresses are written
# in, included by GlimbrelBootImage.cmake so that a call's properties and
# its build's messages give one address alike, and the move of a made file
# over its output, included by the build steps run with `cmake -P`.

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
