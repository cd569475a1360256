# Warning and sanitizer flags, and the definitions every source relies on, for
# the project's own targets. Kept per target so that third-party code built in
# the same tree keeps its own flags.

if(GLIMBREL_SANITIZE)
    if(MSVC)
        message(FATAL_ERROR "GLIMBREL_SANITIZE needs GCC or Clang")
    endif()
    # Applied to the whole build so that test binaries and the tool agree on
    # the runtime; a sanitizer report must fail the run, not scroll past.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(GLIMBREL_SANITIZE_THREAD)
    if(MSVC OR GLIMBREL_SANITIZE)
        message(FATAL_ERROR "GLIMBREL_SANITIZE_THREAD needs GCC or Clang, and not GLIMBREL_SANITIZE")
    endif()
    # For the CRC passes' threads; a race report fails the run.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

function(glimbrel_apply_compiler_options target)
    if(NOT WIN32)
        # 64-bit file offsets on 32-bit POSIX hosts (off_t, fseeko, stat), so
        # that a file over 2 GiB is opened and measured as such instead of
        # failing or wrapping; on 64-bit hosts nothing changes. The Windows
        # code calls the 64-bit functions by name (_stat64, _fseeki64).
        target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
    endif()
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /permissive-)
        # fopen and friends are the portable interface here; MSVC's _s
        # variants would be a Windows-only branch for no gain.
        target_compile_definitions(${target} PRIVATE _CRT_SECURE_NO_WARNINGS)
        if(GLIMBREL_WERROR)
            target_compile_options(${target} PRIVATE /WX)
        endif()
    else()
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-qual -Wundef
            $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
            # GCC 12 reports an impossible overlap inside libstdc++ when a
            # string literal is prepended to a std::string at -O2 and above
            # (GCC bug 105329); the warning is fixed in GCC 13.
            target_compile_options(${target} PRIVATE -Wno-restrict)
        endif()
        if(GLIMBREL_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()

# How the two programs are linked. On Linux they are linked static, as
# position-independent executables so that address-space randomisation still
# applies: a 4 KiB run takes 0.8 ms, against 1.7 ms dynamically linked (half
# of that in the dynamic loader: some 1,800 relocations, mostly libstdc++'s),
# 1.0 ms with only libstdc++ static, and 0.6 ms for /bin/true (hyperfine -N).
# Static glibc is safe here: neither program looks up a user or group name
# (ownership is kept by number), loads code or sets a locale, the three
# things that would make static glibc load shared objects at run time.
# What is lost is interposition: fakeroot and Yocto's pseudo work by
# preloading a library into dynamically linked programs, so a build that
# runs glimbrel under them configures with -DGLIMBREL_STATIC_PROGRAMS=OFF.
# The sanitizers need their dynamic runtime, so sanitized and fuzzing builds
# stay dynamic. Windows builds are static through the toolchain file.
option(GLIMBREL_STATIC_PROGRAMS "Link the programs static on Linux" ON)

# The engines' objects go into the shared library as well as the programs,
# so they are position-independent in every build, sanitized ones included.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(GLIMBREL_LINKS_STATIC OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND GLIMBREL_STATIC_PROGRAMS AND NOT GLIMBREL_SANITIZE
   AND NOT GLIMBREL_SANITIZE_THREAD AND NOT GLIMBREL_BUILD_FUZZERS)
    set(GLIMBREL_LINKS_STATIC ON)
    # -static-pie needs every object position-independent, whatever the
    # compiler's default (Clang 14's is not), and a C library that ships
    # its start file (Debian's s390x one does not): plain -static there.
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fPIE")
    set(CMAKE_REQUIRED_LINK_OPTIONS "-static-pie")
    check_cxx_source_compiles("int main() { return 0; }" GLIMBREL_HAS_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(GLIMBREL_HAS_STATIC_PIE)
        set(GLIMBREL_STATIC_LINK_OPTION "-static-pie")
    else()
        set(GLIMBREL_STATIC_LINK_OPTION "-static")
    endif()
endif()

# The programs land at the top of the build tree (build/release/glimbrel),
# where the README, scripts and callers' builds find them, whichever source
# folder defines them.
function(glimbrel_link_program target)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
    if(GLIMBREL_LINKS_STATIC)
        target_link_options(${target} PRIVATE ${GLIMBREL_STATIC_LINK_OPTION})
    endif()
endfunction()
