# Builds shared_output/ with Unix Makefiles in parallel, twice (the second
# time after the payload changed), and checks that the image and its copy
# are what GLIMBREL, run by hand, makes of the payload each time, however
# the two runs of the image's step overlapped, and that each build prints
# the image's facts line once.
#   cmake -DSOURCE=... -DWORK=... -DPACKAGE_DIR=... -DGLIMBREL=... -DINSPECT=...
#         -DMAKE_PROGRAM=... -P run_shared_output.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

fresh_project()
file(WRITE "${src}/payload.bin" "payload, first build\n")
run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" -G "Unix Makefiles" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DGLIMBREL=${GLIMBREL}" "-DGLIMBREL_INSPECT=${INSPECT}" "-DGLIMBREL_PACKAGE_DIR=${PACKAGE_DIR}")
expect_success("configuring")

foreach(build_number RANGE 1 2)
    if(build_number GREATER 1)
        file(APPEND "${src}/payload.bin" "payload, build ${build_number}\n")
    endif()
    run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
    expect_success("build ${build_number}")
    expect_image("${build}/app_image.img" "${src}/payload.bin" 0x8000000 "${WORK}/by-hand")
    expect_image("${build}/app_copy.img" "${src}/payload.bin" 0x8000000 "${WORK}/by-hand")
    # One packing, one facts line, however many targets ran the step: the
    # later run finds the image made from the same inputs.
    string(REGEX MATCHALL "app_image: [0-9]+-byte image" facts "${out}")
    string(REGEX MATCHALL "Packing boot image" runs "${out}")
    list(LENGTH facts facts_count)
    list(LENGTH runs step_count)
    if(NOT facts_count EQUAL 1)
        message(FATAL_ERROR "build ${build_number} printed the facts line ${facts_count} times:\n${out}")
    endif()
    message(STATUS "build ${build_number} ran the image's step ${step_count} times")
endforeach()
file(STRINGS "${build}/overlap/runs" runs)
list(LENGTH runs run_count)
message(STATUS "glimbrel ran ${run_count} times in 2 builds")
