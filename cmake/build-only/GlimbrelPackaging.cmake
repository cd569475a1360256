# The installable packages, made by CPack from what `cmake --install`
# installs: a Debian package and a .tar.gz on Linux, a .zip on Windows
# (`cpack --preset release`, `cpack --preset windows`). Only the Debian
# package gets the files Debian asks for besides the install (its changelog
# and lintian's overrides); the copyright notice is installed everywhere.

set(GLIMBREL_PACKAGE_CONTACT "glimbrel developers <glimbrel@example.invalid>"
    CACHE STRING "Name and mail address of whoever maintains the packages (the Debian Maintainer field)")

set(debian_files "${PROJECT_SOURCE_DIR}/cmake/build-only/debian")

install(FILES "${debian_files}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The changelog's first entry is the version being packaged: a version bump
# without an entry would give a package whose changelog lies about it.
file(STRINGS "${debian_files}/changelog" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "The first entry of cmake/build-only/debian/changelog must be for "
        "${PROJECT_NAME} ${PROJECT_VERSION}, the project's version")
endif()
# Compressed at configure time, as Debian wants it (gzip -9n, so the bytes
# depend only on the text); the edit that changes it reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${debian_files}/changelog")
find_program(GLIMBREL_GZIP gzip)
if(GLIMBREL_GZIP)
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/debian")
    execute_process(COMMAND "${GLIMBREL_GZIP}" -9n -c "${debian_files}/changelog"
        OUTPUT_FILE "${PROJECT_BINARY_DIR}/debian/changelog.gz"
        RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip of cmake/build-only/debian/changelog failed: ${gzip_result}")
    endif()
    # Left out of every install but the Debian package's (see
    # GlimbrelCPackOptions.cmake).
    install(FILES "${PROJECT_BINARY_DIR}/debian/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
        COMPONENT debian EXCLUDE_FROM_ALL)
    # lintian's overrides: the C library's always, the static programs'
    # where they are linked so, the Python package's where it is installed.
    file(READ "${debian_files}/lintian-overrides-library" overrides)
    if(GLIMBREL_LINKS_STATIC)
        file(READ "${debian_files}/lintian-overrides" static_overrides)
        string(APPEND overrides "${static_overrides}")
    endif()
    if(GLIMBREL_PYTHON_INSTALLED)
        file(READ "${debian_files}/lintian-overrides-python" python_overrides)
        string(APPEND overrides "${python_overrides}")
    endif()
    file(WRITE "${PROJECT_BINARY_DIR}/debian/lintian-overrides" "${overrides}")
    install(FILES "${PROJECT_BINARY_DIR}/debian/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
        RENAME "${PROJECT_NAME}" COMPONENT debian EXCLUDE_FROM_ALL)
endif()

if(WIN32)
    set(CPACK_GENERATOR "ZIP")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CPACK_GENERATOR "DEB;TGZ")
else()
    set(CPACK_GENERATOR "TGZ")
endif()

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "the glimbrel developers")
set(CPACK_PACKAGE_CONTACT "${GLIMBREL_PACKAGE_CONTACT}")
# The summary line is the project's DESCRIPTION; Debian wants the rest
# within 80 columns, and CPack keeps the line breaks as they are.
set(CPACK_PACKAGE_DESCRIPTION [[
glimbrel turns a payload file (firmware, a kernel, any blob) into a boot
image: a fixed 1024-byte header holding the magic IHDR, the load address,
the payload's size and its CRC-32, followed by the payload unchanged. The
image is written whole or not at all, so a failure or an interrupt never
leaves a damaged image behind.

glimbrel-inspect reads an image back: it lists the header, checks every
rule a bootloader checks, reports as text or JSON and extracts the payload.

For firmware builds, a CMake package (find_package(glimbrel)) makes images
build targets (glimbrel_add_boot_image) and carries boot_check, the
freestanding C99 checker a bootloader compiles to trust the header.

libglimbrel, a C library (shared and static, with glimbrel.pc and the
CMake targets glimbrel::library and glimbrel::library_static), gives test
rigs and other languages the same CRC, packing and inspection.]])
if(GLIMBREL_LINKS_STATIC)
    string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\nBoth programs are linked static and need nothing at run time.")
endif()
# Strips the packaged copies only: the build tree keeps its symbols.
set(CPACK_STRIP_FILES ON)
# Directories 0755, whatever the umask of whoever packages.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/build-only/GlimbrelCPackStaging.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libglimbrel.so.1: the shlibs file that tells dpkg-shlibdeps which package
# and version a program linked with it needs, and ldconfig's trigger
# (CPack's own shlibs option would call ldconfig from maintainer scripts,
# which lintian refuses).
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/debian")
file(WRITE "${PROJECT_BINARY_DIR}/debian/shlibs"
    "libglimbrel ${PROJECT_VERSION_MAJOR} ${PROJECT_NAME} (>= ${PROJECT_VERSION})\n")
file(WRITE "${PROJECT_BINARY_DIR}/debian/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/shlibs" "${PROJECT_BINARY_DIR}/debian/triggers")
# What the CMake functions run besides the package's programs: srec_cat and
# srec_info for flash files, objcopy for a program payload; and the
# compiler the installed Cortex-M toolchain file names.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "srecord, binutils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gcc-arm-none-eabi")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack asks dpkg for the architecture, which is the build machine's: a
# cross build names its target's.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(debian_architectures "x86_64=amd64" "aarch64=arm64" "s390x=s390x")
    foreach(pair IN LISTS debian_architectures)
        string(REPLACE "=" ";" pair "${pair}")
        list(GET pair 0 processor)
        list(GET pair 1 architecture)
        if(CMAKE_SYSTEM_PROCESSOR STREQUAL processor)
            set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${architecture}")
        endif()
    endforeach()
endif()

# Per generator: the Debian package installs under /usr and carries the
# Debian-only component.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/build-only/GlimbrelCPackOptions.cmake")

include(CPack)
