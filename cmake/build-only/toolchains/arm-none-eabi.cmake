# Bare-metal Arm Cortex-M with Debian's gcc-arm-none-eabi: the firmware of
# the checker's device tests (tests/device/firmware), whose targets are
# built for several CPUs and so each choose theirs (-mcpu) themselves. No
# operating system, so CMake's compiler checks build a static library
# instead of linking a program. A project for one CPU, as the Cortex-M
# example is, takes a toolchain file that gives it instead:
# examples/cortex-m/arm-cortex-m3.cmake.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
