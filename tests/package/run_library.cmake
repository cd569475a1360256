# The installed C library as its users link it: library/ built with CMake
# against the package in PREFIX (glimbrel::library, glimbrel::library_static),
# then the same program compiled by hand with what pkg-config says of
# glimbrel.pc, shared and --static. Each program must print the version
# and the CRC's check value and write the image GLIMBREL makes of SAMPLE.
#   cmake -DSOURCE=... -DWORK=... -DPREFIX=... -DLIBDIR=... -DVERSION=... -DGLIMBREL=... -DSAMPLE=...
#         -DMAKE_PROGRAM=... -DC_COMPILER=... [-DPKG_CONFIG=...] -P run_library.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

fresh_project()
function(expect_rig program)
    file(REMOVE "${WORK}/rig.img")
    run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${PREFIX}/${LIBDIR}" "${program}" "${SAMPLE}" "${WORK}/rig.img")
    expect_success("${program}")
    if(NOT out STREQUAL "${VERSION} 0376e6e7\n")
        message(FATAL_ERROR "${program} printed '${out}', expected '${VERSION} 0376e6e7'")
    endif()
    expect_image("${WORK}/rig.img" "${SAMPLE}" 0x08000000 "${WORK}/by-hand")
endfunction()

run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" -G Ninja "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${PREFIX}")
expect_success("configuring")
run("${CMAKE_COMMAND}" --build "${build}")
expect_success("building")
# The shared one finds the library through the run path CMake gives it.
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${build}/rig_shared" "${SAMPLE}" "${WORK}/rig.img")
expect_success("rig_shared without LD_LIBRARY_PATH")
expect_rig("${build}/rig_shared")
expect_rig("${build}/rig_static")
execute_process(COMMAND readelf -d "${build}/rig_static" OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "libglimbrel")
    message(FATAL_ERROR "rig_static needs libglimbrel.so:\n${dynamic}")
endif()

if(NOT PKG_CONFIG)
    message("pkg-config not found: glimbrel.pc not checked")
    return()
endif()
set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
foreach(kind shared static)
    set(pkg_options --cflags --libs)
    set(link_options "")
    if(kind STREQUAL "static")
        list(APPEND pkg_options --static)
        set(link_options -static)
    endif()
    run("${PKG_CONFIG}" ${pkg_options} glimbrel)
    expect_success("pkg-config ${pkg_options} glimbrel")
    string(STRIP "${out}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run("${C_COMPILER}" -std=c89 -Wall -Wextra -Werror -o "${WORK}/pc_${kind}" "${src}/rig.c" ${flags} ${link_options})
    expect_success("compiling by hand with pkg-config's ${kind} flags")
    expect_rig("${WORK}/pc_${kind}")
endforeach()
run("${PKG_CONFIG}" --modversion glimbrel)
if(NOT out STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "glimbrel.pc says version '${out}', expected ${VERSION}")
endif()
