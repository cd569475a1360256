# Installs the Python package, run by `cmake --install` (and CPack) after
# the variables python/CMakeLists.txt sets, so that the destination follows
# the prefix of this install rather than configure's: Debian's python3
# looks in /usr/lib/python3/dist-packages for packages under /usr, and in
# /usr/local/lib/python3.X/dist-packages for those under /usr/local.
# Beside the package go its metadata (a dist-info, whose entry point
# registers the pytest plugin) and the module that tells it where this
# install put the library; then a wheel of it for virtual environments,
# in share/glimbrel/python, whose module names the library by its
# absolute path.

# `cmake --install --prefix dir` takes a relative prefix from the working
# directory, as the other files' destinations do; the library's path below
# must be absolute.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
if(IS_ABSOLUTE "${GLIMBREL_PYTHON_DIR}")
    set(python_dir "${GLIMBREL_PYTHON_DIR}")
elseif(NOT GLIMBREL_PYTHON_DIR STREQUAL "")
    set(python_dir "${prefix}/${GLIMBREL_PYTHON_DIR}")
elseif(prefix STREQUAL "/usr")
    set(python_dir "/usr/lib/python3/dist-packages")
else()
    set(python_dir "${prefix}/lib/${GLIMBREL_PYTHON_VERSION_DIR}/dist-packages")
endif()
set(library "${prefix}/${GLIMBREL_PYTHON_LIBRARY}")
file(RELATIVE_PATH library_relative "${python_dir}/glimbrel" "${library}")

set(work "${GLIMBREL_PYTHON_WORK}")
set(dist_info "glimbrel-${GLIMBREL_VERSION}.dist-info")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/glimbrel/_library_path.py"
    "# Written by the install: the library, relative to this package.\nLIBRARY = \"${library_relative}\"\n")
file(WRITE "${work}/${dist_info}/METADATA" "Metadata-Version: 2.1
Name: glimbrel
Version: ${GLIMBREL_VERSION}
Summary: ${GLIMBREL_DESCRIPTION} (Python calls over libglimbrel)
Requires-Python: >=3.9
")
# Named as the module, so that `pytest -p glimbrel.testing` and the
# registration by entry point are one plugin, not two under two names.
file(WRITE "${work}/${dist_info}/entry_points.txt" "[pytest11]\nglimbrel.testing = glimbrel.testing\n")
file(WRITE "${work}/${dist_info}/top_level.txt" "glimbrel\n")

file(GLOB package_files "${GLIMBREL_PYTHON_SOURCE}/*.py" "${GLIMBREL_PYTHON_SOURCE}/py.typed")
file(INSTALL ${package_files} "${work}/glimbrel/_library_path.py" DESTINATION "${python_dir}/glimbrel"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${work}/${dist_info}" DESTINATION "${python_dir}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

execute_process(COMMAND "${GLIMBREL_PYTHON_PROGRAM}" -B "${GLIMBREL_PYTHON_WHEEL_TOOL}"
        --source "${GLIMBREL_PYTHON_SOURCE}" --metadata "${work}/${dist_info}" --library "${library}"
        --version "${GLIMBREL_VERSION}" --output-dir "${work}/wheel"
    OUTPUT_VARIABLE wheel OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE wheel_result)
if(NOT wheel_result EQUAL 0)
    message(FATAL_ERROR "The Python package's wheel could not be made: ${wheel_result}")
endif()
file(INSTALL "${wheel}" DESTINATION "${prefix}/${GLIMBREL_PYTHON_WHEEL_DIR}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
