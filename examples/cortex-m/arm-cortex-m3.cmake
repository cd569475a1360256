# The cross toolchain of this example: GNU Arm Embedded (Debian's
# gcc-arm-none-eabi) for the Cortex-M3 of qemu's lm3s6965evb, bare metal.
# Give it to the first configure of the build tree:
#   cmake -S . -B build --toolchain $PWD/arm-cortex-m3.cmake
#
# For another Cortex-M, change the CPU in cortex_m_flags (cortex-m0plus,
# cortex-m4, cortex-m7, cortex-m33, ...); a core with a floating-point unit
# also takes its -mfpu and -mfloat-abi there (e.g. -mfpu=fpv4-sp-d16
# -mfloat-abi=hard for a Cortex-M4F). The memory map is not the toolchain's
# but the project's: CMakeLists.txt and the linker scripts.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target")

# Compile and link for the same CPU, so that the libgcc built for it is the
# one linked. These are where CMAKE_C_FLAGS and the others start on the
# first configure of a build tree; a -DCMAKE_C_FLAGS=... given then replaces
# them, while the CFLAGS environment variable adds to them.
set(cortex_m_flags "-mcpu=cortex-m3 -mthumb")
set(CMAKE_C_FLAGS_INIT "${cortex_m_flags}")
set(CMAKE_ASM_FLAGS_INIT "${cortex_m_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${cortex_m_flags}")

# There is no operating system to link a test program for: CMake's compiler
# checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Programs (qemu) and CMake packages are the host's: glimbrel's package
# holds host programs and the checker's source, so it is searched outside
# any target root. Libraries and headers are the target's alone.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
