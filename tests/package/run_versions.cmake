# Every place an installed glimbrel says its version, against the
# project's: the inspector's --version line, the manual pages' footers
# (the packer's only word on its version: its command line is fixed), the
# CMake package's version file and each pkg-config file under the prefix;
# and NEWS.md, whose newest entry must be this version's. Then the version file's
# rule, SameMajorVersion: a project asking for this major version at this
# minor or below gets the package, one asking for a later minor or another
# major, earlier or later, does not.
#
# -DPREFIX=<install> -DVERSION=<PROJECT_VERSION> -DPKG_CONFIG=<pkg-config> -DNEWS=<NEWS.md>
# [-DGZIP=<gzip>: the pages are installed]
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

run("${PREFIX}/bin/glimbrel-inspect" --version)
expect_success("glimbrel-inspect --version")
if(NOT out STREQUAL "glimbrel-inspect ${VERSION}\n")
    message(FATAL_ERROR "glimbrel-inspect --version printed \"${out}\", not the project's version ${VERSION}")
endif()

string(REPLACE "." "\\." version_pattern "${VERSION}")
foreach(page IN ITEMS glimbrel glimbrel-inspect)
    if(NOT GZIP)
        break()
    endif()
    set(file "${PREFIX}/share/man/man1/${page}.1.gz")
    run("${GZIP}" -dc "${file}")
    expect_success("gzip -dc ${file}")
    string(TOUPPER "${page}" title)
    if(NOT out MATCHES "(^|\n)\\.TH ${title} 1 \"[0-9-]+\" \"glimbrel ${version_pattern}\" ")
        string(REGEX MATCH "\\.TH [^\n]*" th "${out}")
        message(FATAL_ERROR "${file} says \"${th}\", not glimbrel ${VERSION}")
    endif()
endforeach()

# The version file, read as find_package reads it.
function(version_file_answer asked compatible_out version_out)
    set(PACKAGE_FIND_VERSION "${asked}")
    string(REPLACE "." ";" parts "${asked}")
    list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
    list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
    set(PACKAGE_FIND_VERSION_PATCH 0)
    set(PACKAGE_FIND_VERSION_COUNT 2)
    include("${PREFIX}/lib/cmake/glimbrel/glimbrelConfigVersion.cmake")
    set(${compatible_out} "${PACKAGE_VERSION_COMPATIBLE}" PARENT_SCOPE)
    set(${version_out} "${PACKAGE_VERSION}" PARENT_SCOPE)
endfunction()
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
math(EXPR next_minor "${minor} + 1")
math(EXPR next_major "${major} + 1")
math(EXPR previous_major "${major} - 1")
foreach(case IN ITEMS "${major}.0|TRUE" "${major}.${minor}|TRUE" "${major}.${next_minor}|FALSE" "${next_major}.0|FALSE"
        "${previous_major}.0|FALSE")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 asked)
    list(GET case 1 expected)
    version_file_answer("${asked}" compatible package_version)
    if(NOT package_version STREQUAL VERSION)
        message(FATAL_ERROR "glimbrelConfigVersion.cmake says ${package_version}, not the project's version ${VERSION}")
    endif()
    if((compatible AND NOT expected) OR (NOT compatible AND expected))
        message(FATAL_ERROR "find_package(glimbrel ${asked}) against ${VERSION}: compatible is \"${compatible}\", "
            "expected ${expected} (SameMajorVersion)")
    endif()
endforeach()

# Each .pc file installed, found as a user's pkg-config finds it there.
file(GLOB pc_files "${PREFIX}/share/pkgconfig/*.pc" "${PREFIX}/lib*/pkgconfig/*.pc" "${PREFIX}/lib/*/pkgconfig/*.pc")
if(NOT pc_files MATCHES "/glimbrel-check\\.pc(;|$)")
    message(FATAL_ERROR "no glimbrel-check.pc under ${PREFIX}: ${pc_files}")
endif()
foreach(pc IN LISTS pc_files)
    cmake_path(GET pc PARENT_PATH directory)
    cmake_path(GET pc STEM module)
    run("${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${directory}" "${PKG_CONFIG}" --modversion "${module}")
    expect_success("pkg-config --modversion ${module} (${pc})")
    if(NOT out STREQUAL "${VERSION}\n")
        message(FATAL_ERROR "pkg-config says ${module} is \"${out}\", not the project's version ${VERSION}")
    endif()
endforeach()

file(STRINGS "${NEWS}" newest REGEX "^## [0-9]+\\.[0-9]+\\.[0-9]+ " LIMIT_COUNT 1)
if(NOT newest MATCHES "^## ${version_pattern} ")
    message(FATAL_ERROR "NEWS.md's newest entry is \"${newest}\", not ${VERSION}: a version bump lists what it brought there")
endif()
