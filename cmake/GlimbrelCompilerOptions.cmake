# Warning and sanitizer flags for the project's own targets. Kept per target
# so that third-party code built in the same tree keeps its own flags.

if(GLIMBREL_SANITIZE)
    if(MSVC)
        message(FATAL_ERROR "GLIMBREL_SANITIZE needs GCC or Clang")
    endif()
    # Applied to the whole build so that test binaries and the tool agree on
    # the runtime; a sanitizer report must fail the run, not scroll past.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

function(glimbrel_apply_compiler_options target)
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
            -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
            -Wold-style-cast -Wcast-qual -Wundef)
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

# How the two programs are linked. On Linux they are linked fully static:
# a 4 KiB run takes about 1.8 ms dynamically linked, half of it in the
# dynamic loader (some 1,800 relocations, mostly libstdc++'s), and 0.9 ms
# static, next to 0.7 ms for /bin/true. Static glibc is safe here because
# neither program uses the name service (no user or group names are looked
# up, only numeric ids) or dlopen. The sanitizers need the dynamic runtime,
# so sanitized and fuzzing builds stay dynamic. Windows builds are static
# through the toolchain file already.
option(GLIMBREL_STATIC_PROGRAMS "Link the programs fully static on Linux" ON)

set(GLIMBREL_LINKS_STATIC OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND GLIMBREL_STATIC_PROGRAMS AND NOT GLIMBREL_SANITIZE
   AND NOT GLIMBREL_BUILD_FUZZERS)
    set(GLIMBREL_LINKS_STATIC ON)
endif()

# The programs land at the top of the build tree (build/release/glimbrel),
# where the README, scripts and callers' builds find them, whichever source
# folder defines them.
function(glimbrel_link_program target)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
    if(GLIMBREL_LINKS_STATIC)
        target_link_options(${target} PRIVATE -static)
    endif()
endfunction()
