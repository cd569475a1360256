# What the scripts here that build a project against glimbrel share.
#
# run(<command>...): runs the command and sets status and out (standard
# output and error together) in the caller's scope.
# expect_success(<what>): fails, with out, unless status is 0.
# expect_image(<image> <payload> <address> <scratch directory>): fails
# unless <image> holds the bytes GLIMBREL, run by hand in the scratch
# directory, makes of the payload at that address.
# lowest_load_address(<program> <result>): the lowest load address of the
# sections `objcopy -O binary` copies from the program (allocated, with
# contents), read from `OBJDUMP -h`, as 0x and eight upper-case digits.
# fresh_project(): empties WORK, copies the project SOURCE into WORK/src
# and sets src and build (WORK/build) in the caller's scope.
function(fresh_project)
    set(src "${WORK}/src" PARENT_SCOPE)
    set(build "${WORK}/build" PARENT_SCOPE)
    file(REMOVE_RECURSE "${WORK}")
    file(COPY "${SOURCE}/" DESTINATION "${WORK}/src")
endfunction()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(status "${status}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_success what)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "${what} failed (${status}):\n${out}")
    endif()
endfunction()

function(expect_image image payload address by_hand)
    file(REMOVE_RECURSE "${by_hand}")
    file(MAKE_DIRECTORY "${by_hand}")
    execute_process(COMMAND "${GLIMBREL}" "${payload}" "${address}" WORKING_DIRECTORY "${by_hand}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "glimbrel ${payload} ${address}, run by hand, failed (${status}):\n${out}")
    endif()
    file(READ "${by_hand}/boot_img_crc32.bin" expected HEX)
    if(NOT EXISTS "${image}")
        message(FATAL_ERROR "${image} was not built")
    endif()
    file(READ "${image}" actual HEX)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${image} differs from glimbrel's image of ${payload} at ${address}")
    endif()
endfunction()

function(lowest_load_address program result)
    execute_process(COMMAND "${OBJDUMP}" -h "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE err)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "${OBJDUMP} -h ${program} failed (${status}):\n${err}")
    endif()
    string(REGEX MATCHALL " *[0-9]+ [^ \n]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[^\n]*\n[^\n]*" sections "${listing}")
    set(lowest "")
    foreach(section IN LISTS sections)
        string(REGEX MATCH "^ *[0-9]+ [^ \n]+ +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+) +[^\n]*\n([^\n]*)" fields "${section}")
        set(size "${CMAKE_MATCH_1}")
        set(address "${CMAKE_MATCH_2}")
        set(flags "${CMAKE_MATCH_3}")
        math(EXPR size "0x${size}")
        if(size GREATER 0 AND flags MATCHES "CONTENTS" AND flags MATCHES "ALLOC" AND flags MATCHES "LOAD")
            math(EXPR address "0x${address}")
            if(lowest STREQUAL "" OR address LESS lowest)
                set(lowest "${address}")
            endif()
        endif()
    endforeach()
    if(lowest STREQUAL "")
        message(FATAL_ERROR "${program} has no loadable section:\n${listing}")
    endif()
    math(EXPR hex "${lowest}" OUTPUT_FORMAT HEXADECIMAL)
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
