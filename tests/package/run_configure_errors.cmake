# glimbrel_add_boot_image() calls a project can get wrong, each configured
# in a project of its own against the package installed in PREFIX: the
# configure must stop (or, for an address glimbrel would read only in part,
# warn) with a message that names the mistake.
#   cmake -DWORK=... -DPREFIX=... -P run_configure_errors.cmake
cmake_minimum_required(VERSION 3.25)

# Each case: a name, the expected outcome (error or warning), a regular
# expression the message must match, and the project's calls.
set(cases
    "no-payload|error|PAYLOAD <file or executable target> is required|glimbrel_add_boot_image(img LOAD_ADDRESS 0x8000000)"
    "no-address|error|LOAD_ADDRESS <address> is required|glimbrel_add_boot_image(img PAYLOAD p.bin)"
    "empty-keyword|error|OUTPUT needs a value|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 OUTPUT)"
    "unknown-argument|error|unknown arguments: ADDRESS|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 ADDRESS 2)"
    "library-payload|error|PAYLOAD lib is a INTERFACE_LIBRARY target|add_library(lib INTERFACE)\nglimbrel_add_boot_image(img PAYLOAD lib LOAD_ADDRESS 1)"
    "target-after-call|error|PAYLOAD app is a target defined after the call|glimbrel_add_boot_image(img PAYLOAD app LOAD_ADDRESS 1)\nadd_executable(app IMPORTED)"
    "no-objcopy|error|no objcopy is known|unset(CMAKE_OBJCOPY)\nadd_executable(app IMPORTED)\nglimbrel_add_boot_image(img PAYLOAD app LOAD_ADDRESS 1)"
    "address-typo|warning|LOAD_ADDRESS \"0x2000_4000\" is not a whole|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 0x2000_4000)"
    "address-not-octal|warning|LOAD_ADDRESS \"08000000\" is not a whole|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 08000000)"
)

file(REMOVE_RECURSE "${WORK}")
set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 outcome)
    list(GET fields 2 expected)
    list(GET fields 3 calls)
    string(REPLACE "\\n" "\n" calls "${calls}")
    set(source "${WORK}/${name}")
    file(WRITE "${source}/p.bin" "payload")
    file(WRITE "${source}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\nproject(${name} NONE)\n"
        "find_package(glimbrel 1 CONFIG REQUIRED)\n${calls}\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${source}/build" "-DCMAKE_PREFIX_PATH=${PREFIX}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX REPLACE "\n *" " " flat "${out}")
    if(outcome STREQUAL "error")
        set(expected_kind "CMake Error")
        set(status_right NOT status STREQUAL "0")
    else()
        set(expected_kind "CMake Warning")
        set(status_right status STREQUAL "0")
    endif()
    if(NOT (${status_right}) OR NOT flat MATCHES "${expected_kind}" OR NOT flat MATCHES "${expected}")
        string(APPEND failures "${name}: expected a ${outcome} matching '${expected}', status ${status}:\n${out}\n")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
