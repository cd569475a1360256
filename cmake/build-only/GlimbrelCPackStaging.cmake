# Run by CPack on each package's staged files, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS). install() sets every file's mode, but makes
# directories through the umask of whoever packages: under 077 the package
# would hold /usr/share/doc/glimbrel readable by root alone. Directories
# get 0755 here instead.

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
        file(CHMOD "${path}" DIRECTORY_PERMISSIONS
            OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
