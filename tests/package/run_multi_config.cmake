# Builds multi_config/ with Ninja Multi-Config, all configurations in one
# parallel cross-config build, against the package installed in PREFIX, and
# checks that each configuration's image is what GLIMBREL, run by hand,
# makes of that configuration's program converted by OBJCOPY. The links
# of Release and MinSizeRel are held back (late_link.cmake), so an image
# step that waits for the wrong configuration's program runs before its
# own program exists, and fails.
# The program's lowest load address, which the image is checked against,
# is read with OBJDUMP from a link of it in a build of its own beforehand.
#   cmake -DSOURCE=... -DWORK=... -DPREFIX=... -DGLIMBREL=... -DOBJCOPY=... -DOBJDUMP=...
#         -DMAKE_PROGRAM=... -DC_COMPILER=... -P run_multi_config.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

set(configs Debug Release MinSizeRel)
set(build "${WORK}/build")
file(REMOVE_RECURSE "${WORK}")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/probe" -G Ninja "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${PREFIX}")
expect_success("configuring the probe")
run("${CMAKE_COMMAND}" --build "${WORK}/probe" --target app)
expect_success("linking the probe")
lowest_load_address("${WORK}/probe/app" linked_at)
string(JOIN ";" config_list ${configs})
# Not through run(): its arguments would split the launcher's list.
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${build}" -G "Ninja Multi-Config"
        "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
        "-DCMAKE_CONFIGURATION_TYPES=${config_list}" -DCMAKE_CROSS_CONFIGS=all -DCMAKE_DEFAULT_CONFIGS=all
        "-DAPP_LOAD_ADDRESS=${linked_at}"
        "-DCMAKE_C_LINKER_LAUNCHER=${CMAKE_COMMAND};-P;${SOURCE}/late_link.cmake;--"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
expect_success("configuring")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("building every configuration")

set(seen "")
foreach(config IN LISTS configs)
    set(payload "${WORK}/${config}.bin")
    execute_process(COMMAND "${OBJCOPY}" -O binary "${build}/${config}/app" "${payload}" COMMAND_ERROR_IS_FATAL ANY)
    set(image "${build}/${config}/app_image.img")
    expect_image("${image}" "${payload}" ${linked_at} "${WORK}/by-hand")
    file(READ "${image}" actual HEX)
    string(MD5 digest "${actual}")
    if(digest IN_LIST seen)
        message(FATAL_ERROR "two configurations gave the same image: the test shows nothing")
    endif()
    list(APPEND seen "${digest}")
endforeach()
