# The build step of glimbrel_add_boot_image(), run as
#   cmake -DGLIMBREL=... -DPAYLOAD=... -DLOAD_ADDRESS=... -DWORK_DIR=... -DOUTPUT=...
#         [-DOBJCOPY=... | -DPROGRAM_OBJCOPY=...] [-DPROGRAM_INSPECT=...] [-DINSPECT=...]
#         [-DNAME=... -DREPORT=...] [-DFLASH_FILES=...]
#         [-DSLOT_SIZE=... -DSLOT_ADDRESS=... -DFORMAT_OBJCOPY=...
#          -DSLOT_FILE=... -DFILL=... -DHEX_FILE=... -DSREC_FILE=...] [-DSTEP_TIMEOUT=<seconds>]
#         -P GlimbrelMakeBootImage.cmake
# Converts a program payload with OBJCOPY (a target's program; or, with
# PROGRAM_OBJCOPY, a file found to be one), packs it with glimbrel in
# WORK_DIR, checks the image with INSPECT when given and against its
# program with PROGRAM_INSPECT (GlimbrelMakeProgramCheck.cmake), then
# renames it over OUTPUT. A failed step says which stage failed
# (converting, packing, verifying, checking against the program, moving),
# removes OUTPUT and the FLASH_FILES combined from it, so no earlier image
# stays behind looking current, and leaves a refused image in WORK_DIR to
# look at; an interrupted one leaves OUTPUT as it was, older than its
# inputs, and the next build runs the step again. A run whose outputs are
# already made from the same inputs does nothing (GlimbrelMakeStamp.cmake).
# Before the rename, with a slot, it checks that the image fits SLOT_SIZE
# and makes the padded slot (SLOT_FILE), the Intel HEX (HEX_FILE) and the
# S-record file (SREC_FILE) with FORMAT_OBJCOPY; with REPORT it prints the
# image's facts, read from glimbrel-inspect --json, once the image is made.
# A failure takes all of these away with OUTPUT. Those stages are in
# GlimbrelMakeSlotFiles.cmake. Each tool gets STEP_TIMEOUT seconds
# (GlimbrelShared.cmake).
cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS GLIMBREL PAYLOAD LOAD_ADDRESS WORK_DIR OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "GlimbrelMakeBootImage.cmake needs -D${variable}=...")
    endif()
endforeach()

# The reason goes out as it is (a FATAL_ERROR text is re-wrapped and
# indented, which breaks up paths and the tools' own lines).
function(fail text)
    file(REMOVE "${OUTPUT}")
    foreach(made IN ITEMS SLOT_FILE HEX_FILE SREC_FILE)
        if(DEFINED ${made})
            file(REMOVE "${${made}}")
        endif()
    endforeach()
    # The flash files combined from this image would still hold the
    # earlier one.
    if(FLASH_FILES)
        file(REMOVE ${FLASH_FILES})
    endif()
    message(NOTICE "${text}")
    message(FATAL_ERROR "no boot image made at ${OUTPUT}")
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelShared.cmake")
_glimbrel_step_seconds(timeout)

# A tool's own messages, for the build log: glimbrel ends its lines in CR LF.
function(tool_messages out err result)
    string(STRIP "${out}\n${err}" text)
    string(REPLACE "\r" "" text "${text}")
    set(${result} "${text}" PARENT_SCOPE)
endfunction()

# One image's step may run twice at once: the Makefile generators write a
# custom command's rule into every target that uses its output, and each of
# those targets runs it; two builds of one tree may run side by side too.
# Sharing WORK_DIR, one run would remove or move the image the other had
# just packed. So the runs take turns; the lock goes with the process,
# however it ends.
file(LOCK "${WORK_DIR}" DIRECTORY GUARD PROCESS RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
    fail("cannot lock the working directory ${WORK_DIR}: ${locked}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelMakeStamp.cmake")
glimbrel_stamp_outputs(outputs)
glimbrel_stamp_inputs("${outputs}" signature inputs)
glimbrel_stamp_current("${signature}" "${inputs}" "${outputs}" current)
if(current)
    return()
endif()
file(REMOVE "${glimbrel_stamp_file}")

set(image "${WORK_DIR}/boot_img_crc32.bin")
# An image left by an earlier run must never pass for this run's.
file(REMOVE "${image}")

include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelMakeProgramCheck.cmake")
glimbrel_program_detect()
set(program "${PAYLOAD}")
if(DEFINED OBJCOPY)
    set(raw_payload "${WORK_DIR}/payload.bin")
    file(REMOVE "${raw_payload}")
    execute_process(COMMAND "${OBJCOPY}" -O binary "${PAYLOAD}" "${raw_payload}" TIMEOUT ${timeout}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status STREQUAL "0")
        tool_messages("${out}" "${err}" messages)
        _glimbrel_ended("${status}" ended)
        fail("converting the payload failed: ${OBJCOPY} -O binary ${PAYLOAD} ${ended}:\n${messages}")
    endif()
    glimbrel_program_refuse_empty("${program}" "${raw_payload}")
    set(PAYLOAD "${raw_payload}")
endif()

execute_process(COMMAND "${GLIMBREL}" "${PAYLOAD}" "${LOAD_ADDRESS}" WORKING_DIRECTORY "${WORK_DIR}" TIMEOUT ${timeout}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
tool_messages("${out}" "${err}" messages)
if(NOT status STREQUAL "0")
    _glimbrel_ended("${status}" ended)
    fail("packing failed: glimbrel ${PAYLOAD} ${LOAD_ADDRESS} ${ended}:\n${messages}")
endif()
if(NOT EXISTS "${image}")
    fail("packing failed: glimbrel ${PAYLOAD} ${LOAD_ADDRESS} exited with 0 but left no ${image}:\n${messages}")
endif()

if(DEFINED INSPECT)
    execute_process(COMMAND "${INSPECT}" "${image}" TIMEOUT ${timeout}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    tool_messages("${out}" "${err}" messages)
    # Status 1 is the inspector's verdict on the image; anything else means
    # it could not judge it (a file it could not open or read), which says
    # nothing about the image.
    if(status MATCHES "timeout")
        _glimbrel_ended("${status}" ended)
        fail("verifying failed: glimbrel-inspect ${image} ${ended}:\n${messages}")
    elseif(status STREQUAL "1")
        fail("verifying failed: glimbrel-inspect refused the image packed from ${PAYLOAD}:\n${messages}")
    elseif(NOT status STREQUAL "0")
        fail("verifying failed: glimbrel-inspect could not check ${image} (exit status ${status}):\n${messages}")
    endif()
endif()

glimbrel_program_check("${image}" "${program}")

include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelMakeSlotFiles.cmake")
glimbrel_slot_check_size("${image}")
glimbrel_slot_report("${image}")
glimbrel_slot_make_files("${image}")

_glimbrel_move_over("${image}" "${OUTPUT}" renamed)
if(NOT renamed STREQUAL "0")
    fail("moving failed: cannot move ${image} to ${OUTPUT}: ${renamed}")
endif()
glimbrel_slot_print_report()
glimbrel_stamp_write("${signature}" "${outputs}")
