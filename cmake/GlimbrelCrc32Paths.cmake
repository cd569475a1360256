# The CPU-specific CRC files. Each is an object library of its own so that its
# instruction-set flags apply to that file alone; the rest of the program stays
# runnable on any CPU of the target architecture and picks a path at run time.

set(GLIMBREL_CRC32_ARCH "portable")
if(GLIMBREL_CRC32_SIMD)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(GLIMBREL_CRC32_ARCH "x86_64")
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
        set(GLIMBREL_CRC32_ARCH "aarch64")
    endif()
endif()
message(STATUS "CRC-32 paths: ${GLIMBREL_CRC32_ARCH}")

function(glimbrel_add_crc32_path name source definition)
    add_library(${name} OBJECT ${source})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
    target_compile_definitions(${name} PRIVATE ${definition})
    if(NOT MSVC)
        # MSVC accepts these intrinsics without flags.
        target_compile_options(${name} PRIVATE ${ARGN})
    endif()
    glimbrel_apply_compiler_options(${name})
    target_sources(glimbrel_core PRIVATE $<TARGET_OBJECTS:${name}>)
endfunction()

if(GLIMBREL_CRC32_ARCH STREQUAL "x86_64")
    target_compile_definitions(glimbrel_core PRIVATE GLIMBREL_CRC32_X86=1)
    glimbrel_add_crc32_path(glimbrel_crc32_x86_pclmul src/crc32_x86_pclmul.cpp GLIMBREL_CRC32_X86=1
        -msse4.1 -mpclmul)
    glimbrel_add_crc32_path(glimbrel_crc32_x86_vpclmul src/crc32_x86_vpclmul.cpp GLIMBREL_CRC32_X86=1
        -mavx2 -mpclmul -mvpclmulqdq)
elseif(GLIMBREL_CRC32_ARCH STREQUAL "aarch64")
    target_compile_definitions(glimbrel_core PRIVATE GLIMBREL_CRC32_ARM64=1)
    glimbrel_add_crc32_path(glimbrel_crc32_arm64_pmull src/crc32_arm64_pmull.cpp GLIMBREL_CRC32_ARM64=1
        -march=armv8-a+crypto)
endif()
