# The manual pages and how they are installed. man reads gzip-compressed
# pages, and Debian's policy wants them so (gzip -9n: no name or time stamp,
# so the bytes depend only on the page), so every install outside Windows
# gets the .gz made here at build time. Windows has no man: the pages stay
# out of its installs. The footer's version is the project's, filled in at
# configure time (@PROJECT_VERSION@ in the page's .TH line).

set(GLIMBREL_MAN_PAGES glimbrel.1 glimbrel-inspect.1)

if(NOT WIN32)
    find_program(GLIMBREL_GZIP gzip REQUIRED)
    set(compressed_pages)
    foreach(page IN LISTS GLIMBREL_MAN_PAGES)
        set(source "${PROJECT_BINARY_DIR}/man/configured/${page}")
        configure_file("${PROJECT_SOURCE_DIR}/doc/${page}" "${source}" @ONLY)
        set(copy "${PROJECT_BINARY_DIR}/man/${page}")
        # gzip replaces the copy by copy.gz; writing through -c would need a
        # shell redirection, which custom commands do not portably have.
        add_custom_command(OUTPUT "${copy}.gz"
            COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${copy}"
            COMMAND "${GLIMBREL_GZIP}" -9nf "${copy}"
            DEPENDS "${source}"
            COMMENT "Compressing the manual page ${page}"
            VERBATIM)
        list(APPEND compressed_pages "${copy}.gz")
    endforeach()
    # The release build preset names its targets: it lists this one too, so
    # that the install after it finds the pages.
    add_custom_target(glimbrel-man-pages ALL DEPENDS ${compressed_pages})
    install(FILES ${compressed_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
