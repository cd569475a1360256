# Builds shared_output/ with Unix Makefiles in parallel, twice (the second
# time after the payload changed), and checks that the image and its copy
# are what GLIMBREL, run by hand, makes of the payload each time, however
# the two runs of the image's step overlapped.
#   cmake -DSOURCE=... -DWORK=... -DPACKAGE_DIR=... -DGLIMBREL=... -DINSPECT=...
#         -DMAKE_PROGRAM=... -P run_shared_output.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/expect_image.cmake")

set(src "${WORK}/src")
set(build "${WORK}/build")
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SOURCE}/" DESTINATION "${src}")
file(WRITE "${src}/payload.bin" "payload, first build\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${src}" -B "${build}" -G "Unix Makefiles"
        "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DGLIMBREL=${GLIMBREL}" "-DGLIMBREL_INSPECT=${INSPECT}"
        "-DGLIMBREL_PACKAGE_DIR=${PACKAGE_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "configuring failed:\n${out}")
endif()

foreach(build_number RANGE 1 2)
    if(build_number GREATER 1)
        file(APPEND "${src}/payload.bin" "payload, build ${build_number}\n")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --parallel 8
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "build ${build_number} failed:\n${out}")
    endif()
    expect_image("${build}/app_image.img" "${src}/payload.bin" 0x8000000 "${WORK}/by-hand")
    expect_image("${build}/app_copy.img" "${src}/payload.bin" 0x8000000 "${WORK}/by-hand")
endforeach()
file(STRINGS "${build}/overlap/runs" runs)
list(LENGTH runs run_count)
message(STATUS "glimbrel ran ${run_count} times in 2 builds")
