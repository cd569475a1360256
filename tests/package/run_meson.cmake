# The Meson builds against a real install, glimbrel-check found through
# pkg-config with the prefix's share/pkgconfig and the programs on PATH:
#   CASE=host: examples/meson configures, builds and tests; its image is
#     byte for byte what glimbrel makes of the sample by hand, and
#     glimbrel-inspect's report on it says valid.
#   CASE=cortex-m: the Cortex-M example's bootloader cross-compiled by
#     Meson (examples/cortex-m/meson.build and cortex-m3.ini) is byte for
#     byte the one its CMake build links.
#
# -DCASE=host|cortex-m -DEXAMPLES=<examples/> -DWORK=<scratch> -DPREFIX=<install>
# -DMESON=<meson>; host: -DGLIMBREL=<glimbrel to run by hand>; cortex-m:
# -DNINJA=<ninja> -DOBJCOPY=<arm-none-eabi-objcopy>
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# Only the prefix's pkg-config files: none the environment names.
set(meson "${CMAKE_COMMAND}" -E env --unset=PKG_CONFIG_PATH "PATH=${PREFIX}/bin:$ENV{PATH}" "${MESON}")
set(pkg_config_path "-Dpkg_config_path=${PREFIX}/share/pkgconfig")

if(CASE STREQUAL "host")
    run(${meson} setup ${pkg_config_path} "${WORK}/build" "${EXAMPLES}/meson")
    expect_success("meson setup of examples/meson")
    if(NOT out MATCHES "Run-time dependency glimbrel-check found: YES ${VERSION}\n")
        message(FATAL_ERROR "meson setup did not find glimbrel-check ${VERSION} in ${PREFIX}:\n${out}")
    endif()
    run(${meson} compile -C "${WORK}/build")
    expect_success("meson compile of examples/meson")
    run(${meson} test -C "${WORK}/build")
    expect_success("meson test of examples/meson (the checker compiled from boot_check.c, on the image)")
    expect_image("${WORK}/build/boot_img_crc32.bin" "${EXAMPLES}/sample_payload.bin" 0x8000000 "${WORK}/by-hand")
    file(READ "${WORK}/build/boot_img_crc32.txt" report)
    if(NOT report MATCHES "\nverdict: valid\n$")
        message(FATAL_ERROR "glimbrel-inspect's report in the Meson build is not valid:\n${report}")
    endif()
    # A build with nothing changed runs nothing.
    run(${meson} compile -C "${WORK}/build")
    expect_success("the second meson compile")
    if(NOT out MATCHES "ninja: no work to do")
        message(FATAL_ERROR "a second meson compile with nothing changed did work:\n${out}")
    endif()
elseif(CASE STREQUAL "cortex-m")
    run(${meson} setup ${pkg_config_path} --cross-file "${EXAMPLES}/cortex-m/cortex-m3.ini"
        "${WORK}/meson" "${EXAMPLES}/cortex-m")
    expect_success("meson setup of the Cortex-M bootloader")
    run(${meson} compile -C "${WORK}/meson")
    expect_success("meson compile of the Cortex-M bootloader")
    run("${CMAKE_COMMAND}" -S "${EXAMPLES}/cortex-m" -B "${WORK}/cmake" -G Ninja "-DCMAKE_MAKE_PROGRAM=${NINJA}"
        "--toolchain" "${EXAMPLES}/cortex-m/arm-cortex-m3.cmake" "-Dglimbrel_DIR=${PREFIX}/lib/cmake/glimbrel")
    expect_success("configuring the Cortex-M example with CMake")
    run("${CMAKE_COMMAND}" --build "${WORK}/cmake" --target bootloader)
    expect_success("building the Cortex-M example's bootloader with CMake")
    run("${OBJCOPY}" -O binary "${WORK}/cmake/bootloader.elf" "${WORK}/cmake-bootloader.bin")
    expect_success("objcopy of the CMake build's bootloader")
    file(SIZE "${WORK}/meson/bootloader.bin" meson_size)
    if(meson_size EQUAL 0)
        message(FATAL_ERROR "the Meson build's bootloader.bin is empty")
    endif()
    run("${CMAKE_COMMAND}" -E compare_files "${WORK}/meson/bootloader.bin" "${WORK}/cmake-bootloader.bin")
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "the Meson build's bootloader.bin (${meson_size} bytes) differs from the CMake build's")
    endif()
else()
    message(FATAL_ERROR "CASE \"${CASE}\" is neither host nor cortex-m")
endif()
