# A linker launcher that links Release 3 s late and MinSizeRel 5 s late,
# Debug at once, so that an image packed from another configuration's
# program, or before its own program is linked, shows every time:
#   CMAKE_C_LINKER_LAUNCHER="cmake;-P;late_link.cmake;--"
cmake_minimum_required(VERSION 3.25)

set(link_command "")
set(program "")
set(after_dashes FALSE)
set(next_is_program FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
    set(argument "${CMAKE_ARGV${index}}")
    if(after_dashes)
        list(APPEND link_command "${argument}")
        if(next_is_program)
            set(program "${argument}")
        endif()
        set(next_is_program FALSE)
        if(argument STREQUAL "-o")
            set(next_is_program TRUE)
        endif()
    elseif(argument STREQUAL "--")
        set(after_dashes TRUE)
    endif()
endforeach()

# The program goes to <config>/<name>.
cmake_path(GET program PARENT_PATH config)
cmake_path(GET config FILENAME config)
if(config STREQUAL "Release")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 3)
elseif(config STREQUAL "MinSizeRel")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 5)
endif()
execute_process(COMMAND ${link_command} RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "linking ${program} failed (${status})")
endif()
