# Builds the consumer project (consumer/) in WORK against glimbrel, found
# as the package installed in PREFIX or added from GLIMBREL_SOURCE_DIR (with
# ADD_WITH: add_subdirectory or FetchContent), and
# checks what a firmware build relies on:
# - both images build in one parallel build, byte for byte what GLIMBREL
#   (the program under test, run by hand in a directory of its own) makes of
#   the same payload and address, and the checker compiled for the host
#   from the package's sources accepts both;
# - a second build does nothing; a changed payload repacks its image only;
# - a failed packing fails the build and leaves no image behind, and the
#   next good build brings it back.
#   cmake -DSOURCE=... -DWORK=... -DGLIMBREL=... -DMAKE_PROGRAM=... -DC_COMPILER=...
#         (-DPREFIX=... | -DGLIMBREL_SOURCE_DIR=... -DADD_WITH=... -DCXX_COMPILER=...)
#         -P run_consumer.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

fresh_project()
file(MAKE_DIRECTORY "${src}/payloads")
file(COPY_FILE "${SAMPLE}" "${src}/payloads/kernel.bin")
file(WRITE "${src}/payloads/loader.bin" "loader, first build\n")

set(kernel "${build}/kernel.img")
set(loader "${build}/images/loader.img")
function(expect_both_images)
    expect_image("${kernel}" "${src}/payloads/kernel.bin" 0x8000000 "${WORK}/by-hand")
    expect_image("${loader}" "${src}/payloads/loader.bin" 0x20004000 "${WORK}/by-hand")
endfunction()

set(configure_options -G Ninja "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}")
if(DEFINED PREFIX)
    list(APPEND configure_options "-DCMAKE_PREFIX_PATH=${PREFIX}")
else()
    list(APPEND configure_options "-DGLIMBREL_SOURCE_DIR=${GLIMBREL_SOURCE_DIR}" "-DGLIMBREL_ADD_WITH=${ADD_WITH}"
        "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_BUILD_TYPE=Release)
endif()
run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" ${configure_options})
expect_success("configuring the consumer")

run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the first build")
expect_both_images()
run("${build}/check_image" "${kernel}" "${loader}")
expect_success("check_image")
set(expected "${kernel}: rules=0x00 loadAddress=0x08000000 payloadSize=79\n"
             "${loader}: rules=0x00 loadAddress=0x20004000 payloadSize=20\n")
string(JOIN "" expected ${expected})
if(NOT out STREQUAL expected)
    message(FATAL_ERROR "check_image printed:\n${out}\nexpected:\n${expected}")
endif()

run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the second build")
if(NOT out MATCHES "ninja: no work to do")
    message(FATAL_ERROR "the second build, with nothing changed, did work:\n${out}")
endif()

file(APPEND "${src}/payloads/loader.bin" "loader, second build\n")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the build after the loader's payload changed")
if(NOT out MATCHES "Packing boot image [^\n]*/loader\\.img" OR out MATCHES "Packing boot image [^\n]*/kernel\\.img")
    message(FATAL_ERROR "a changed loader payload should repack loader.img alone:\n${out}")
endif()
expect_both_images()

# A payload glimbrel cannot read (a directory where the file was) fails the
# build with glimbrel's message and takes the earlier image away.
file(READ "${src}/payloads/loader.bin" loader_payload)
file(REMOVE "${src}/payloads/loader.bin")
file(MAKE_DIRECTORY "${src}/payloads/loader.bin")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
if(status STREQUAL "0")
    message(FATAL_ERROR "the build with an unreadable payload succeeded:\n${out}")
endif()
if(NOT out MATCHES "Cannot read file: [^\n]*/payloads/loader\\.bin")
    message(FATAL_ERROR "the failed build does not show glimbrel's message:\n${out}")
endif()
if(EXISTS "${loader}")
    message(FATAL_ERROR "the failed build left ${loader} behind")
endif()
file(REMOVE_RECURSE "${src}/payloads/loader.bin")
file(WRITE "${src}/payloads/loader.bin" "${loader_payload}")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the build after the payload was mended")
expect_both_images()
