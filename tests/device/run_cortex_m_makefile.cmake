# The Cortex-M example built twice from one copy of its sources, by its
# CMakeLists.txt and by its Makefile (with the Make kit), against the
# package installed in PREFIX: every image, slot, HEX and flash file the
# Makefile makes must be the CMake build's byte for byte, and the Make-built
# flash files must boot under qemu-system-arm as the CMake build's tests
# boot theirs. Then a source is touched and both build again, make with -j:
# make recompiles, relinks and repacks, the files are the same again, and
# a third make has nothing to do.
#   cmake -DSOURCE=<examples/cortex-m> -DWORK=... -DPREFIX=... -DPACKAGE_DIR=<its CMake package> -DMAKE=... -DNINJA=... -DQEMU=...
#         -P run_cortex_m_makefile.cmake
cmake_minimum_required(VERSION 3.25)

set(src "${WORK}/src")
set(cmake_build "${WORK}/cmake")
set(make_build "${WORK}/make")
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SOURCE}/" DESTINATION "${src}")

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "${what} failed (${status}):\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

set(files application.img application.slot.bin application.hex in-place.img in-place.slot.bin
    flash.bin flash.hex in-place-flash.bin in-place-flash.hex)
function(compare round)
    foreach(file IN LISTS files)
        if(NOT EXISTS "${make_build}/${file}")
            message(FATAL_ERROR "round ${round}: the Makefile made no ${file}")
        endif()
        file(SHA256 "${cmake_build}/${file}" expected)
        file(SHA256 "${make_build}/${file}" actual)
        if(NOT actual STREQUAL expected)
            message(FATAL_ERROR "round ${round}: ${file} from the Makefile differs from the CMake build's")
        endif()
    endforeach()
endfunction()

run("configuring the CMake build" "${CMAKE_COMMAND}" -S "${src}" -B "${cmake_build}" -G Ninja
    "-DCMAKE_MAKE_PROGRAM=${NINJA}" "--toolchain" "${src}/arm-cortex-m3.cmake"
    "-Dglimbrel_DIR=${PACKAGE_DIR}" "-DQEMU_SYSTEM_ARM=${QEMU}")
set(make_command "${MAKE}" -C "${src}" "GLIMBREL_PREFIX=${PREFIX}" "BUILD=${make_build}")
foreach(round RANGE 1 2)
    if(round EQUAL 2)
        file(TOUCH "${src}/application.c")
    endif()
    run("the CMake build, round ${round}" "${CMAKE_COMMAND}" --build "${cmake_build}")
    run("make -j8, round ${round}" ${make_command} -j8)
    if(NOT out MATCHES "Packing boot image ${make_build}/application.img")
        message(FATAL_ERROR "round ${round}: make did not pack application.img:\n${out}")
    endif()
    compare(${round})
    execute_process(COMMAND ${make_command} -q RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "round ${round}: make -q after the build says something is left to do (${status}):\n${out}")
    endif()
endforeach()

# As the example's own tests boot the CMake build's flash files.
foreach(format IN ITEMS bin hex)
    run("booting the Makefile's flash.${format}" "${CMAKE_COMMAND}" "-DQEMU=${QEMU}"
        "-DFLASH=${make_build}/flash.${format}" "-DIMAGE=${make_build}/application.img" -DEXPECTED_STATUS=0
        "-DEXPECTED_OUTPUT=bootloader: image good, loadAddress=0x20004000 payloadSize=@payloadSize@\napplication: running from 0x20004000\n"
        -P "${src}/run_qemu.cmake")
    run("booting the Makefile's in-place-flash.${format}" "${CMAKE_COMMAND}" "-DQEMU=${QEMU}"
        "-DFLASH=${make_build}/in-place-flash.${format}" "-DIMAGE=${make_build}/in-place.img" -DEXPECTED_STATUS=0
        "-DEXPECTED_OUTPUT=bootloader: image good, loadAddress=0x10400 payloadSize=@payloadSize@\napplication: running from 0x10400\n"
        -P "${src}/run_qemu.cmake")
endforeach()
