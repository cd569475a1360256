# glimbrel_add_boot_image(): a build target that packs a payload into a
# boot image with glimbrel, for projects that find the glimbrel package or
# add its source tree. doc/cmake.md is the call's reference; the build
# step itself is GlimbrelMakeBootImage.cmake, run by `cmake -P`.
include_guard(GLOBAL)

# The step script lies beside this file, wherever the package was found;
# a global property, because the function may be called from any directory.
set_property(GLOBAL PROPERTY GLIMBREL_MAKE_BOOT_IMAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GlimbrelMakeBootImage.cmake")

function(glimbrel_add_boot_image name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "VERIFY" "PAYLOAD;LOAD_ADDRESS;OUTPUT" "")
    set(call "glimbrel_add_boot_image(${name})")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${call}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(keyword IN LISTS arg_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "${call}: ${keyword} needs a value")
    endforeach()
    if(NOT DEFINED arg_PAYLOAD)
        message(FATAL_ERROR "${call}: PAYLOAD <file or executable target> is required")
    endif()
    if(NOT DEFINED arg_LOAD_ADDRESS)
        message(FATAL_ERROR "${call}: LOAD_ADDRESS <address> is required")
    endif()
    foreach(tool IN ITEMS glimbrel::glimbrel glimbrel::inspect)
        if(NOT TARGET ${tool})
            message(FATAL_ERROR "${call}: ${tool} is not defined: find_package(glimbrel) or add glimbrel's source tree first")
        endif()
    endforeach()

    # glimbrel takes any text as an address and reads what it can of it
    # (strtoul with base 0), so a typo or an empty variable would pack an
    # image for address 0 without a word. Not refused, since glimbrel takes
    # it, but said.
    if(NOT arg_LOAD_ADDRESS MATCHES "^[ \t]*[+-]?(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)$")
        message(WARNING "${call}: LOAD_ADDRESS \"${arg_LOAD_ADDRESS}\" is not a whole decimal, 0x hexadecimal or "
            "0 octal number; glimbrel reads only its leading digits, or 0 if there are none")
    endif()

    # With a multi-config generator each configuration has its own payload,
    # so its own image and working directory.
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    set(config_dir "")
    if(multi_config)
        set(config_dir "/$<CONFIG>")
    endif()
    if(DEFINED arg_OUTPUT)
        cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE OUTPUT_VARIABLE output)
    else()
        set(output "${CMAKE_CURRENT_BINARY_DIR}${config_dir}/${name}.img")
    endif()

    # An executable target is packed as the bytes objcopy makes of it, the
    # image a device loads; the program file is the dependency, so a relink
    # repacks it. It is named by $<TARGET_FILE>, not by the target's name:
    # Ninja Multi-Config's cross-config builds evaluate a plain target name
    # in DEPENDS for the configuration of the build file, while the command
    # reads the image's own configuration's program, so an image could be
    # packed from a program still being linked. (The same expression in the
    # command adds the target-level dependency.)
    set(step_options "")
    if(TARGET ${arg_PAYLOAD})
        get_target_property(payload_type ${arg_PAYLOAD} TYPE)
        if(NOT payload_type STREQUAL "EXECUTABLE")
            message(FATAL_ERROR "${call}: PAYLOAD ${arg_PAYLOAD} is a ${payload_type} target; give an executable target or a file")
        endif()
        if(NOT CMAKE_OBJCOPY)
            message(FATAL_ERROR "${call}: PAYLOAD ${arg_PAYLOAD} is a target, which is packed as `objcopy -O binary` makes it, but no objcopy is known: set CMAKE_OBJCOPY (a toolchain file usually does)")
        endif()
        set(payload "$<TARGET_FILE:${arg_PAYLOAD}>")
        list(APPEND step_options "-DOBJCOPY=${CMAKE_OBJCOPY}")
    else()
        cmake_path(ABSOLUTE_PATH arg_PAYLOAD BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE payload)
        # A target defined after the call would be taken for a file of its
        # name here, and the build would fail only on the missing file.
        # (A deferred call expands its arguments when it runs, so the
        # values go in as written now.)
        if(NOT EXISTS "${payload}")
            cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [==[${CMAKE_SOURCE_DIR}]==]
                CALL _glimbrel_refuse_later_target [==[${call}]==] [==[${arg_PAYLOAD}]==])")
        endif()
    endif()

    set(tool_dependencies "$<TARGET_FILE:glimbrel::glimbrel>")
    if(arg_VERIFY)
        list(APPEND step_options "-DINSPECT=$<TARGET_FILE:glimbrel::inspect>")
        list(APPEND tool_dependencies "$<TARGET_FILE:glimbrel::inspect>")
    endif()

    # glimbrel always writes boot_img_crc32.bin where it runs: each image
    # gets a working directory of its own, so images build in parallel.
    # (COMMENT takes no generator expressions before CMake 3.26.)
    get_property(step_script GLOBAL PROPERTY GLIMBREL_MAKE_BOOT_IMAGE_SCRIPT)
    string(GENEX_STRIP "${output}" shown_output)
    if(NOT shown_output STREQUAL output)
        set(shown_output "${name}")
    endif()
    add_custom_command(OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" "-DGLIMBREL=$<TARGET_FILE:glimbrel::glimbrel>" ${step_options}
                "-DPAYLOAD=${payload}" "-DLOAD_ADDRESS=${arg_LOAD_ADDRESS}"
                "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.glimbrel${config_dir}" "-DOUTPUT=${output}"
                -P "${step_script}"
        DEPENDS "${payload}" ${tool_dependencies} "${step_script}"
        COMMENT "Packing boot image ${shown_output} (load address ${arg_LOAD_ADDRESS})"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()

function(_glimbrel_refuse_later_target call payload)
    if(TARGET ${payload})
        message(FATAL_ERROR "${call}: PAYLOAD ${payload} is a target defined after the call, so it was taken "
            "for a file of that name; define the target first")
    endif()
endfunction()
