# glimbrel's CMake package: find_package(glimbrel 1 CONFIG REQUIRED) gives
# the programs as glimbrel::glimbrel and glimbrel::inspect, the image
# checker's C99 sources as glimbrel::boot_check, glimbrel_add_boot_image()
# and glimbrel_add_flash_image(). doc/cmake.md in glimbrel's source tree is
# their reference: every argument, the build step, cross builds.

# The build step and the function use commands of CMake 3.25.
if(CMAKE_VERSION VERSION_LESS 3.25)
    set(glimbrel_FOUND FALSE)
    set(glimbrel_NOT_FOUND_MESSAGE "glimbrel's CMake package needs CMake 3.25 or newer, this is ${CMAKE_VERSION}")
    return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/glimbrelTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelBootImage.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelFlashImage.cmake")
