# glimbrel-check.pc, the checker's sources for builds that find their
# dependencies with pkg-config (Make, Meson). It names no library, only
# headers and a source file, so it goes under the data directory
# (share/pkgconfig), which pkg-config searches whatever the host's
# architecture, as a cross build for a microcontroller needs.
#
# The prefix is found from where the file lies (${pcfiledir}), not written
# in: the same file serves `cmake --install --prefix <any>`, the Debian
# package under /usr and the .tar.gz unpacked anywhere.
foreach(dir IN ITEMS CMAKE_INSTALL_DATADIR CMAKE_INSTALL_INCLUDEDIR)
    if(IS_ABSOLUTE "${${dir}}")
        message(FATAL_ERROR "glimbrel-check.pc needs ${dir} relative to the prefix, not ${${dir}}")
    endif()
endforeach()
file(RELATIVE_PATH GLIMBREL_PC_PREFIX_FROM_DIR "/prefix/${CMAKE_INSTALL_DATADIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" GLIMBREL_PC_PREFIX_FROM_DIR "${GLIMBREL_PC_PREFIX_FROM_DIR}")
configure_file("${PROJECT_SOURCE_DIR}/src/boot_check/glimbrel-check.pc.in"
    "${PROJECT_BINARY_DIR}/pkgconfig/glimbrel-check.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/glimbrel-check.pc"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/pkgconfig")
