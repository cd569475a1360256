# Builds expressions/ against the package installed in PREFIX, with Ninja
# and, given MAKE, Unix Makefiles, as Release, and checks that each image is
# what GLIMBREL, run by hand, makes of its payload: the program named by
# $<TARGET_FILE> as OBJCOPY converts it, at its lowest load address (read
# with OBJDUMP once it is linked), packed again after a relink, and the
# file packed into the OUTPUT its expression chose.
#   cmake -DSOURCE=... -DWORK=... -DPREFIX=... -DGLIMBREL=... -DNINJA=... [-DMAKE=...]
#         -DC_COMPILER=... -DOBJCOPY=... -DOBJDUMP=... -P run_expressions.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

file(REMOVE_RECURSE "${WORK}")
set(generators "Ninja|${NINJA}")
if(MAKE)
    list(APPEND generators "Unix Makefiles|${MAKE}")
endif()
foreach(generator_and_program IN LISTS generators)
    string(REPLACE "|" ";" generator_and_program "${generator_and_program}")
    list(GET generator_and_program 0 generator)
    list(GET generator_and_program 1 program)
    string(MAKE_C_IDENTIFIER "${generator}" id)
    set(src "${WORK}/${id}/src")
    set(build "${WORK}/${id}/build")
    file(COPY "${SOURCE}/" DESTINATION "${src}")
    file(WRITE "${src}/payload.bin" "payload of the chosen image\n")
    run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" -G "${generator}" "-DCMAKE_MAKE_PROGRAM=${program}"
        "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${PREFIX}" -DCMAKE_BUILD_TYPE=Release)
    expect_success("configuring with ${generator}")
    file(WRITE "${src}/version.h" "#define VERSION \"first\"\n")
    run("${CMAKE_COMMAND}" --build "${build}" --target app)
    expect_success("linking the program with ${generator}")
    lowest_load_address("${build}/app" linked_at)
    run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" "-DPROGRAM_LOAD_ADDRESS=${linked_at}")
    expect_success("configuring with ${generator} for ${linked_at}")
    set(earlier_image "")
    foreach(version IN ITEMS first second)
        # The second build relinks the program, which must be packed again.
        file(WRITE "${src}/version.h" "#define VERSION \"${version}\"\n")
        run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
        expect_success("the ${version} build with ${generator}")
        execute_process(COMMAND "${OBJCOPY}" -O binary "${build}/app" "${WORK}/app.bin" COMMAND_ERROR_IS_FATAL ANY)
        expect_image("${build}/program_image.img" "${WORK}/app.bin" ${linked_at} "${WORK}/by-hand")
        file(READ "${build}/program_image.img" image HEX)
        if(image STREQUAL earlier_image)
            message(FATAL_ERROR "the program's image did not change with the program: the test shows nothing")
        endif()
        set(earlier_image "${image}")
        expect_image("${build}/release/chosen.img" "${src}/payload.bin" 0x20004000 "${WORK}/by-hand")
        if(EXISTS "${build}/debug")
            message(FATAL_ERROR "a Release build made the Debug OUTPUT's directory ${build}/debug")
        endif()
    endforeach()
endforeach()
