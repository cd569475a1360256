# One call of glimbrel.mk, the Make kit, checked and turned into Make text
# when the Makefile is read. Run by the kit as
#   cmake -DKIND=boot_image|flash_image -DNAME=... -DARGUMENTS=<words, ;-separated>
#         -DHERE=<the calling Makefile> -DCURRENT_DIR=<make's CURDIR> -DWORK_DIR=<GLIMBREL_WORK_DIR>
#         -DCMAKE=... -DGLIMBREL=... -DINSPECT=... -DOBJCOPY=... -DSREC_CAT=... -DSREC_INFO=...
#         [-DGLIMBREL_STEP_TIMEOUT=...] [-DCLAIM=<output>|<call in file>]... [-DIMAGE=<name>|...]...
#         -DFRAGMENT=<file> -P GlimbrelKitCall.cmake
# It makes the checks glimbrel_add_boot_image() and glimbrel_add_flash_image()
# make at configure time, by the same functions (GlimbrelBootImage.cmake,
# GlimbrelFlashImage.cmake, GlimbrelSlotLayout.cmake), so that a mistake
# gets the same message from either; writes an image's slot layout files
# as CMake does; and writes FRAGMENT, which the kit includes: the rules
# that run the same build steps, the variables naming the outputs, and the
# message of a mistake (glimbrel_error) or the warnings. The steps are the
# CMake package's own `cmake -P` scripts, so there is one implementation
# of each.
cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS KIND NAME HERE CURRENT_DIR WORK_DIR CMAKE GLIMBREL INSPECT FRAGMENT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "GlimbrelKitCall.cmake needs -D${variable}=...")
    endif()
endforeach()
file(REMOVE "${FRAGMENT}")

include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelFlashImage.cmake")
set(kit_dir "${CMAKE_CURRENT_LIST_DIR}")

# Text for a Make assignment or recipe: a $ is Make's own, a # starts a
# comment outside a recipe.
function(kit_make_text text result)
    string(REPLACE "$" "$$" text "${text}")
    string(REPLACE "#" "\\#" text "${text}")
    set(${result} "${text}" PARENT_SCOPE)
endfunction()

# <word> as one word of a recipe's shell command: in single quotes, for
# Make.
function(kit_shell_word word result)
    string(REPLACE "'" "'\\''" word "${word}")
    kit_make_text("'${word}'" word)
    set(${result} "${word}" PARENT_SCOPE)
endfunction()

# The functions' messages end the script through these: a mistake becomes
# glimbrel_error in the fragment, which the kit stops Make with, as it is
# (message() would re-wrap it); a warning becomes one of glimbrel_warnings.
set_property(GLOBAL PROPERTY KIT_WARNING_COUNT 0)
function(message mode)
    set(text "")
    math(EXPR last "${ARGC} - 1")
    foreach(index RANGE 1 ${last})
        string(APPEND text "${ARGV${index}}")
    endforeach()
    if(mode STREQUAL "FATAL_ERROR" OR mode STREQUAL "SEND_ERROR")
        kit_make_text("${text}" text)
        file(WRITE "${FRAGMENT}" "glimbrel_error := ${text}\nglimbrel_warnings :=\n")
        _message(FATAL_ERROR "${text}")
    elseif(mode STREQUAL "WARNING" OR mode STREQUAL "AUTHOR_WARNING")
        get_property(count GLOBAL PROPERTY KIT_WARNING_COUNT)
        math(EXPR count "${count} + 1")
        set_property(GLOBAL PROPERTY KIT_WARNING_COUNT ${count})
        set_property(GLOBAL PROPERTY KIT_WARNING_${count} "${text}")
    else()
        _message(${mode} "${text}")
    endif()
endfunction()

# The fragment's first lines: no error, and the warnings, one variable
# each.
function(kit_fragment_start result)
    get_property(count GLOBAL PROPERTY KIT_WARNING_COUNT)
    set(text "glimbrel_error :=\nglimbrel_warnings :=\n")
    foreach(index RANGE 1 ${count})
        if(index GREATER count)
            break()
        endif()
        get_property(warning GLOBAL PROPERTY KIT_WARNING_${index})
        kit_make_text("${warning}" warning)
        string(APPEND text "glimbrel_warnings += ${index}\nglimbrel_warning.${index} := ${warning}\n")
    endforeach()
    set(${result} "${text}" PARENT_SCOPE)
endfunction()

# A path as the Makefile names it: relative to CURRENT_DIR when <written>
# was, so that it is the same target as the Makefile's own rules name.
function(kit_written_path absolute written result)
    cmake_path(IS_ABSOLUTE written absolute_written)
    if(absolute_written)
        set(${result} "${absolute}" PARENT_SCOPE)
    else()
        cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${CURRENT_DIR}" OUTPUT_VARIABLE relative)
        set(${result} "${relative}" PARENT_SCOPE)
    endif()
endfunction()

# The tools a call needs, each checked once it is known to be needed, with
# the Debian package that holds it.
function(kit_require_tool call variable path what package)
    if(path STREQUAL "")
        message(FATAL_ERROR "${call}: ${what} is needed but was not found (${variable} is empty): install it "
            "(Debian: ${package}), or set ${variable}")
    endif()
    if(NOT IS_ABSOLUTE "${path}")
        find_program(found_tool NAMES "${path}" NO_CACHE)
        if(NOT found_tool)
            message(FATAL_ERROR "${call}: ${what} is needed but was not found (${variable} is \"${path}\"): "
                "install it (Debian: ${package}), or set ${variable}")
        endif()
        set(path "${found_tool}")
    elseif(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
        message(FATAL_ERROR "${call}: ${what} is needed but was not found (${variable} is \"${path}\"): "
            "install it (Debian: ${package}), or set ${variable}")
    endif()
    set(tool_path "${path}" PARENT_SCOPE)
endfunction()

# Writes <file> with <text> unless it holds that text already, so that its
# time changes only with its text.
function(kit_write_changed file text)
    set(old "")
    if(EXISTS "${file}")
        file(READ "${file}" old)
    endif()
    if(NOT old STREQUAL text)
        file(WRITE "${file}.glimbrel-tmp" "${text}")
        file(RENAME "${file}.glimbrel-tmp" "${file}")
    endif()
endfunction()

# A prerequisite of the step's rule, <NAME>.command in the work directory:
# the step's outputs and command, rewritten when the call's arguments
# change them, so that a changed LOAD_ADDRESS or FILL remakes files that
# are newer than their payload. Make alone compares only times.
function(kit_command_prerequisite work_dir text result)
    kit_write_changed("${work_dir}/${NAME}.command" "${text}\n")
    kit_make_text("${work_dir}/${NAME}.command" command_file)
    set(${result} " ${command_file}" PARENT_SCOPE)
endfunction()

# Writes a layout file of the caller's image (<text>) unless it holds that
# text already, and appends its variable, <NAME>_LAYOUT_<variable>, to the
# caller's fragment.
function(kit_write_layout file text variable)
    kit_write_changed("${file}" "${text}")
    kit_written_path("${file}" "${written_output}" written)
    kit_make_text("${written}" written)
    set(fragment "${fragment}${NAME}_LAYOUT_${variable} := ${written}\n" PARENT_SCOPE)
endfunction()

# The words of the call, as cmake_parse_arguments() reads a call's
# arguments; the kit passes a semicolon within a word as <semicolon>, and
# it is put back in the values, where the functions refuse it.
function(kit_parse options single_values multi_values)
    cmake_parse_arguments(arg "${options}" "${single_values}" "${multi_values}" ${ARGUMENTS})
    foreach(keyword IN LISTS single_values multi_values ITEMS UNPARSED_ARGUMENTS)
        if(DEFINED arg_${keyword})
            string(REPLACE "<semicolon>" ";" value "${arg_${keyword}}")
            set(arg_${keyword} "${value}" PARENT_SCOPE)
        endif()
    endforeach()
    foreach(keyword IN LISTS options ITEMS KEYWORDS_MISSING_VALUES)
        set(arg_${keyword} "${arg_${keyword}}" PARENT_SCOPE)
    endforeach()
endfunction()

# What earlier calls of this make run left for the later ones: the outputs
# they claimed, as the CMake functions claim theirs (a claim names its call
# and its Makefile), and the images a flash file can take as parts, each
# with the file it takes, its slot's address and its payload.
math(EXPR last_argument "${CMAKE_ARGC} - 1")
set(kit_images "")
foreach(index RANGE ${last_argument})
    if(CMAKE_ARGV${index} MATCHES "^-DCLAIM=([^|]*)\\|(.*)$")
        set_property(GLOBAL PROPERTY "GLIMBREL_IMAGE_OUTPUT ${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    elseif(CMAKE_ARGV${index} MATCHES "^-DIMAGE=([^|]*)\\|(.*)$")
        list(APPEND kit_images "${CMAKE_MATCH_1}")
        set("kit_image_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
endforeach()
set(CMAKE_CURRENT_SOURCE_DIR "${CURRENT_DIR}")
set(CMAKE_CURRENT_BINARY_DIR "${CURRENT_DIR}")
set(CMAKE_CURRENT_LIST_FILE "${HERE}")
if(NOT DEFINED GLIMBREL_STEP_TIMEOUT)
    _glimbrel_default_step_timeout(GLIMBREL_STEP_TIMEOUT)
endif()
set(name "${NAME}")
set(kit_echo "@echo ")
# A recipe's command is shown only with V=1, as the CMake generators'
# Makefiles do.
set(kit_quiet "$(glimbrel_quiet)")

if(KIND STREQUAL "boot_image")
    _glimbrel_boot_image_keywords(options single_values)
    kit_parse("${options}" "${single_values}" "")
    set(call "glimbrel_add_boot_image(${NAME})")
    _glimbrel_boot_image_required("${call}")
    _glimbrel_check_characters("${call}")
    _glimbrel_step_timeout("${call}" step_timeout)
    _glimbrel_warn_load_address("${call}")
    kit_require_tool("${call}" GLIMBREL "${GLIMBREL}" glimbrel glimbrel)
    set(glimbrel "${tool_path}")
    kit_require_tool("${call}" GLIMBREL_INSPECT "${INSPECT}" glimbrel-inspect glimbrel)
    set(inspect "${tool_path}")

    if(DEFINED arg_OUTPUT)
        set(written_output "${arg_OUTPUT}")
    else()
        set(written_output "${NAME}.img")
    endif()
    cmake_path(ABSOLUTE_PATH written_output BASE_DIRECTORY "${CURRENT_DIR}" NORMALIZE OUTPUT_VARIABLE output)
    _glimbrel_claim_output("${call}" "${output}")

    # A payload that is not a raw .bin may be a program, which the step
    # converts with objcopy once it finds it is one; PAD, HEX and SREC are
    # made with objcopy. A .bin is passed the objcopy there is, if any, as
    # the CMake function passes CMAKE_OBJCOPY: the step finds a program by
    # its bytes, whatever its name, and fails if it has no objcopy for it.
    set(objcopy "")
    if(arg_PAD OR arg_HEX OR arg_SREC OR NOT arg_PAYLOAD MATCHES "\\.bin$")
        kit_require_tool("${call}" GLIMBREL_OBJCOPY "${OBJCOPY}" objcopy
            "binutils, or binutils-arm-none-eabi for Arm")
        set(objcopy "${tool_path}")
    elseif(NOT OBJCOPY STREQUAL "")
        find_program(objcopy NAMES "${OBJCOPY}" NO_CACHE)
        if(NOT objcopy)
            set(objcopy "")
        endif()
    endif()
    set(CMAKE_OBJCOPY "${objcopy}")
    _glimbrel_boot_image_slot("${call}" "${NAME}" "${output}")
    foreach(slot_output IN LISTS slot_outputs)
        _glimbrel_claim_output("${call}" "${slot_output}")
    endforeach()
    string(REPLACE "$<TARGET_FILE:glimbrel::inspect>" "${inspect}" slot_step_options "${slot_step_options}")
    if(DEFINED arg_SLOT_ADDRESS)
        _glimbrel_slot_layout_text("${call}" "${NAME}" layout_script layout_header)
    endif()

    cmake_path(ABSOLUTE_PATH arg_PAYLOAD BASE_DIRECTORY "${CURRENT_DIR}" NORMALIZE OUTPUT_VARIABLE payload)
    set(step_options "-DGLIMBREL=${glimbrel}" "-DPROGRAM_OBJCOPY=${objcopy}")
    list(APPEND step_options ${slot_step_options})
    if(NOT arg_NO_PROGRAM_CHECK)
        list(APPEND step_options "-DPROGRAM_INSPECT=${inspect}")
    endif()
    if(arg_VERIFY)
        list(APPEND step_options "-DINSPECT=${inspect}")
    endif()
    cmake_path(ABSOLUTE_PATH WORK_DIR BASE_DIRECTORY "${CURRENT_DIR}" NORMALIZE OUTPUT_VARIABLE work_dir)
    list(APPEND step_options "-DPAYLOAD=${payload}" "-DLOAD_ADDRESS=${arg_LOAD_ADDRESS}"
        "-DSTEP_TIMEOUT=${step_timeout}" "-DWORK_DIR=${work_dir}/${NAME}.glimbrel" "-DOUTPUT=${output}")

    # The rule: every output of the step is a target of one recipe (a
    # grouped target), so that make -j runs it once however many rules
    # need its files; the prerequisites are those of the CMake function's
    # custom command.
    kit_fragment_start(fragment)
    set(targets "")
    set(part_file "")
    set(index 0)
    foreach(made IN LISTS output slot_outputs)
        kit_written_path("${made}" "${written_output}" written)
        if(index EQUAL 0 OR (arg_PAD AND index EQUAL 1))
            # A flash file takes the padded slot when there is one.
            set(part_file "${written}")
            set(part_absolute "${made}")
        endif()
        kit_make_text("${written}" written)
        list(APPEND targets "${written}")
        math(EXPR index "${index} + 1")
    endforeach()
    list(GET targets 0 image_target)
    string(APPEND fragment "${NAME}_IMAGE_FILE := ${image_target}\n")
    set(index 0)
    foreach(made IN ITEMS PAD|SLOT_FILE HEX|HEX_FILE SREC|SREC_FILE)
        string(REPLACE "|" ";" made "${made}")
        list(GET made 0 keyword)
        list(GET made 1 variable)
        if(arg_${keyword})
            math(EXPR index "${index} + 1")
            list(GET targets ${index} target)
            string(APPEND fragment "${NAME}_${variable} := ${target}\n")
        endif()
    endforeach()
    string(APPEND fragment "${NAME}_LOAD_ADDRESS := ${arg_LOAD_ADDRESS}\n")
    set(slot_address "")
    while(slot_properties)
        list(POP_FRONT slot_properties property value)
        if(property STREQUAL "GLIMBREL_SLOT_ADDRESS")
            set(slot_address "${value}")
            string(APPEND fragment "${NAME}_SLOT_ADDRESS := ${value}\n")
        elseif(property STREQUAL "GLIMBREL_SLOT_SIZE")
            string(APPEND fragment "${NAME}_SLOT_SIZE := ${value}\n")
        endif()
    endwhile()

    # The layout files, written now as CMake writes them at generate time,
    # and only when their text changes, so that a build that changes no
    # number relinks nothing.
    if(DEFINED arg_SLOT_ADDRESS)
        cmake_path(REMOVE_EXTENSION output LAST_ONLY OUTPUT_VARIABLE stem)
        kit_write_layout("${stem}.layout.ld" "${layout_script}" SCRIPT)
        kit_write_layout("${stem}.layout.h" "${layout_header}" HEADER)
        kit_written_path("${output}" "${written_output}" written)
        cmake_path(GET written PARENT_PATH directory)
        if(directory STREQUAL "")
            set(directory ".")
        endif()
        kit_make_text("${directory}" directory)
        string(APPEND fragment "${NAME}_LAYOUT_DIR := ${directory}\n")
    endif()

    set(command "")
    foreach(word IN ITEMS "${CMAKE}" ${step_options})
        kit_shell_word("${word}" word)
        string(APPEND command "${word} ")
    endforeach()
    # The flash files combined from the image, which a failed step removes,
    # are known only once every call is made: the recipe reads them when
    # it runs.
    string(APPEND command "'-DFLASH_FILES=$(call glimbrel_list,$(${NAME}_FLASH_FILES))' ")
    kit_shell_word("${kit_dir}/GlimbrelMakeBootImage.cmake" step_script)
    string(APPEND command "-P ${step_script}")
    set(prerequisites "")
    kit_make_text("${arg_PAYLOAD}" written_payload)
    foreach(dependency IN ITEMS "${glimbrel}" "${inspect}")
        kit_make_text("${dependency}" dependency)
        string(APPEND prerequisites " ${dependency}")
    endforeach()
    foreach(script IN ITEMS GlimbrelMakeBootImage GlimbrelMakeSlotFiles GlimbrelMakeProgramCheck GlimbrelMakeStamp
            GlimbrelShared)
        kit_make_text("${kit_dir}/${script}.cmake" script)
        string(APPEND prerequisites " ${script}")
    endforeach()
    list(JOIN targets " " target_words)
    kit_command_prerequisite("${work_dir}" "${target_words}\n${command}" command_file)
    string(APPEND prerequisites "${command_file}")
    kit_shell_word("Packing boot image ${output} (load address ${arg_LOAD_ADDRESS})" comment)
    string(APPEND fragment "${NAME}_FLASH_FILES ?=\n"
        ".PHONY: ${NAME}\n${NAME}: ${target_words}\n"
        "${target_words} &: ${written_payload}${prerequisites}\n"
        "\t${kit_echo}${comment}\n\t${kit_quiet}${command}\n")
    # What later calls need: the outputs claimed, and the part a flash
    # file takes of this image (the padded slot when there is one).
    foreach(made IN LISTS output slot_outputs)
        kit_shell_word("-DCLAIM=${made}|${call} in ${HERE}" claim)
        string(APPEND fragment "glimbrel_claims += ${claim}\n")
    endforeach()
    kit_shell_word("-DIMAGE=${NAME}|${part_absolute}|${part_file}|${slot_address}|${payload}" image)
    string(APPEND fragment "glimbrel_images += ${image}\nGLIMBREL_TARGETS += ${NAME}\n")
    file(WRITE "${FRAGMENT}" "${fragment}")

elseif(KIND STREQUAL "flash_image")
    _glimbrel_flash_keywords(options single_values multi_values)
    kit_parse("${options}" "${single_values}" "${multi_values}")
    set(call "glimbrel_add_flash_image(${NAME})")
    _glimbrel_refuse_stray_arguments("${call}")
    _glimbrel_flash_options("${call}")

    # A part is an image of an earlier call of this Makefile, by its name;
    # <file>@<address>; or a program, <file>.elf, which objcopy converts at
    # the addresses it loads at.
    set(index 0)
    set(prerequisites "")
    set(image_lines "")
    set(needs_objcopy "")
    foreach(part IN LISTS arg_PARTS)
        if(part IN_LIST kit_images)
            string(REPLACE "|" ";" fields "${kit_image_${part}}")
            list(GET fields 0 file)
            list(GET fields 1 written)
            list(GET fields 2 slot_address)
            _glimbrel_flash_refuse_unplaced("${call}" "${part}" "${slot_address}")
            set(kind binary)
            math(EXPR address "${slot_address}")
            set(files "${output}")
            if(NOT hex_file STREQUAL "")
                list(APPEND files "${hex_file}")
            endif()
            foreach(made IN LISTS files)
                kit_make_text("${made}" made)
                string(APPEND image_lines "${part}_FLASH_FILES += ${made}\n")
            endforeach()
        elseif(NOT part MATCHES "@" AND part MATCHES "\\.elf$")
            set(kind elf)
            set(written "${part}")
            cmake_path(ABSOLUTE_PATH part BASE_DIRECTORY "${CURRENT_DIR}" NORMALIZE OUTPUT_VARIABLE file)
            set(needs_objcopy "${part}")
            # As the CMake function warns of it: a program whose image was
            # most likely meant.
            set(images_of_program "")
            foreach(image IN LISTS kit_images)
                string(REPLACE "|" ";" fields "${kit_image_${image}}")
                list(GET fields 3 image_payload)
                if(image_payload STREQUAL file)
                    list(APPEND images_of_program "${image}")
                endif()
            endforeach()
            _glimbrel_flash_warn_raw_program("${call}" "${part}" "${images_of_program}")
        else()
            set(kind binary)
            _glimbrel_flash_file_part("${call}" "${part}" file address)
            string(REGEX REPLACE "@[^@]+$" "" written "${part}")
        endif()
        _glimbrel_flash_part_options(${index} "${kind}" "${file}" "${part}" "${address}" step_options)
        kit_make_text("${written}" written)
        string(APPEND prerequisites " ${written}")
        math(EXPR index "${index} + 1")
    endforeach()
    list(APPEND step_options "-DPART_COUNT=${index}")
    if(needs_objcopy)
        kit_require_tool("${call}" GLIMBREL_OBJCOPY "${OBJCOPY}" objcopy
            "binutils, or binutils-arm-none-eabi for Arm")
        list(APPEND step_options "-DOBJCOPY=${tool_path}")
    endif()
    kit_require_tool("${call}" GLIMBREL_SREC_CAT "${SREC_CAT}" srec_cat srecord)
    set(srec_cat "${tool_path}")
    kit_require_tool("${call}" GLIMBREL_SREC_INFO "${SREC_INFO}" srec_info srecord)
    set(srec_info "${tool_path}")

    cmake_path(ABSOLUTE_PATH WORK_DIR BASE_DIRECTORY "${CURRENT_DIR}" NORMALIZE OUTPUT_VARIABLE work_dir)
    set(command "")
    foreach(word IN ITEMS "${CMAKE}" "-DSREC_CAT=${srec_cat}" "-DSREC_INFO=${srec_info}" ${step_options}
            "-DWORK_DIR=${work_dir}/${NAME}.glimbrel" "-DOUTPUT=${output}" -P "${kit_dir}/GlimbrelMakeFlashImage.cmake")
        kit_shell_word("${word}" word)
        string(APPEND command " ${word}")
    endforeach()
    foreach(dependency IN ITEMS "${kit_dir}/GlimbrelMakeFlashImage.cmake" "${kit_dir}/GlimbrelShared.cmake"
            "${srec_cat}")
        kit_make_text("${dependency}" dependency)
        string(APPEND prerequisites " ${dependency}")
    endforeach()
    set(targets "")
    foreach(made IN LISTS output hex_file)
        kit_written_path("${made}" "${arg_OUTPUT}" written)
        kit_make_text("${written}" written)
        list(APPEND targets "${written}")
    endforeach()
    list(GET targets 0 flash_target)
    list(JOIN targets " " target_words)
    kit_command_prerequisite("${work_dir}" "${target_words}\n${command}" command_file)
    string(APPEND prerequisites "${command_file}")
    kit_fragment_start(fragment)
    string(APPEND fragment "${NAME}_FLASH_FILE := ${flash_target}\n")
    if(NOT hex_file STREQUAL "")
        list(GET targets 1 hex_target)
        string(APPEND fragment "${NAME}_FLASH_HEX_FILE := ${hex_target}\n")
    endif()
    kit_shell_word("Combining flash image ${output}" comment)
    string(APPEND fragment "${image_lines}.PHONY: ${NAME}\n${NAME}: ${target_words}\n"
        "${target_words} &:${prerequisites}\n\t${kit_echo}${comment}\n\t${kit_quiet}${command}\n")
    foreach(made IN LISTS output hex_file)
        kit_shell_word("-DCLAIM=${made}|${call} in ${HERE}" claim)
        string(APPEND fragment "glimbrel_claims += ${claim}\n")
    endforeach()
    string(APPEND fragment "GLIMBREL_TARGETS += ${NAME}\n")
    file(WRITE "${FRAGMENT}" "${fragment}")
else()
    message(FATAL_ERROR "GlimbrelKitCall.cmake: KIND \"${KIND}\" is neither boot_image nor flash_image")
endif()
