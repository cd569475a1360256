# glimbrel's CMake package: find_package(glimbrel 1 CONFIG REQUIRED) gives
#
#   glimbrel::glimbrel    the packer, an imported executable
#   glimbrel::inspect     glimbrel-inspect, an imported executable
#   glimbrel::boot_check  the image checker for bootloaders as its C99
#                         source and include directory (an INTERFACE
#                         library): a target linking it compiles
#                         boot_check.c with that target's own compiler and
#                         flags, so the project must enable C. Define
#                         BOOT_CHECK_CRC_NIBBLE or BOOT_CHECK_CRC_BITWISE on
#                         the target for a smaller CRC than the 1 KiB table.
#   glimbrel_add_boot_image()
#
#   glimbrel_add_boot_image(<name>
#       PAYLOAD <file or executable target>
#       LOAD_ADDRESS <address>
#       [OUTPUT <path>]   # default: ${CMAKE_CURRENT_BINARY_DIR}/<name>.img
#       [VERIFY])         # check the image with glimbrel-inspect too
#
# adds the custom target <name> (built by default) that packs the payload
# into the image OUTPUT, again when the payload is newer than the image or
# glimbrel or the arguments change. A relative PAYLOAD file is taken from
# the current source directory, a relative OUTPUT from the current binary
# directory; with a multi-config generator the default OUTPUT is
# <config>/<name>.img. An executable target is packed as
# `${CMAKE_OBJCOPY} -O binary` makes it, and must be defined before the
# call. LOAD_ADDRESS is passed to glimbrel as it is, which reads it as C's
# strtoul with base 0 does (0x hex, 0 octal, else decimal); configure warns
# about anything else. glimbrel runs in a working directory of its own per
# image, so any number of images build in parallel; the image is renamed
# over OUTPUT only when glimbrel (and, with VERIFY, glimbrel-inspect)
# succeeded, and a failed step fails the build and removes OUTPUT.
# Link glimbrel::boot_check PRIVATE from one target: each target it reaches
# compiles its own copy.
#
# In a cross build (a firmware project with an arm-none-eabi toolchain
# file), the programs are the host's and only glimbrel::boot_check is
# compiled for the target. Name the host's install with
# -Dglimbrel_DIR=<prefix>/lib/cmake/glimbrel, which works whatever the
# toolchain file says. CMAKE_PREFIX_PATH=<prefix> works too, unless the
# toolchain file sets CMAKE_FIND_ROOT_PATH_MODE_PACKAGE to ONLY together
# with a CMAKE_SYSROOT or CMAKE_FIND_ROOT_PATH: packages are then looked for
# under that root only. The version file does not look at the
# architecture: a 32-bit target takes the 64-bit host's package.
#
# Projects that add glimbrel's source tree (add_subdirectory, FetchContent)
# get the same targets and function without this file.

# The build step and the function use commands of CMake 3.25.
if(CMAKE_VERSION VERSION_LESS 3.25)
    set(glimbrel_FOUND FALSE)
    set(glimbrel_NOT_FOUND_MESSAGE "glimbrel's CMake package needs CMake 3.25 or newer, this is ${CMAKE_VERSION}")
    return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/glimbrelTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelBootImage.cmake")
