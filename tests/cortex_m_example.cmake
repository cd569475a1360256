# The Cortex-M example (examples/cortex-m) as one test of this suite: it is
# configured and built against the glimbrel just built, and its own tests
# boot the bootloader under qemu-system-arm. Only a native Linux build
# without sanitizers runs it, where the tool runs as it is and Debian's Arm
# toolchain and qemu can be present.
set(cortex_m_skipped "")
if(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR GLIMBREL_SANITIZE)
    set(cortex_m_skipped "not a native Linux build without sanitizers")
else()
    find_program(GLIMBREL_ARM_NONE_EABI_GCC arm-none-eabi-gcc)
    find_program(GLIMBREL_QEMU_SYSTEM_ARM qemu-system-arm)
    if(NOT GLIMBREL_ARM_NONE_EABI_GCC OR NOT GLIMBREL_QEMU_SYSTEM_ARM)
        set(cortex_m_skipped "arm-none-eabi-gcc or qemu-system-arm not found")
    endif()
endif()
if(cortex_m_skipped)
    message(STATUS "Cortex-M example test skipped: ${cortex_m_skipped}")
    return()
endif()

add_test(NAME CortexMExampleBootsUnderQemu
    COMMAND "${CMAKE_CTEST_COMMAND}"
            --build-and-test "${PROJECT_SOURCE_DIR}/examples/cortex-m" "${CMAKE_CURRENT_BINARY_DIR}/cortex-m-example"
            --build-generator "${CMAKE_GENERATOR}"
            --build-makeprogram "${CMAKE_MAKE_PROGRAM}"
            --build-options "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/arm-none-eabi.cmake"
                            "-DGLIMBREL_EXECUTABLE=$<TARGET_FILE:glimbrel>"
                            "-DQEMU_SYSTEM_ARM=${GLIMBREL_QEMU_SYSTEM_ARM}"
                            "-DCMAKE_COMPILE_WARNING_AS_ERROR=${GLIMBREL_WERROR}"
            --test-command "${CMAKE_CTEST_COMMAND}" --output-on-failure --no-tests=error)
