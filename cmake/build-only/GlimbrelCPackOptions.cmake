# CPack reads this once per generator (CPACK_PROJECT_CONFIG_FILE): what
# differs between the Debian package and the archives.

if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    # The install of everything plus the component no plain install gets:
    # the changelog and lintian's overrides.
    list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
    list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 project_name)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${build_dir}" "${project_name}" "debian" "/")
endif()
