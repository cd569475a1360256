# Each way the image step can fail, with stand-ins (POSIX shell scripts)
# for the tools where the real ones would not fail that way: the step must
# fail, name the stage that failed with the tool's own words, and take the
# earlier image away so that it does not pass for this build's. A tool
# that never ends is stopped by the step's bound on its time.
#   cmake -DSTEP=... -DGLIMBREL=... -DINSPECT=... -DWORK=... -P run_step_failures.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/payload.bin" "payload")

function(stand_in name body)
    file(WRITE "${WORK}/${name}" "#!/bin/sh\n${body}\n")
    file(CHMOD "${WORK}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
# A packer that reports success but writes a header of zeros and no
# payload, one that reports success and writes nothing, an inspector that
# cannot open the image, and an objcopy that cannot read the program.
stand_in(broken_packer "head -c 1024 /dev/zero > boot_img_crc32.bin")
stand_in(silent_packer "exit 0")
stand_in(blind_inspector "echo \"glimbrel-inspect: cannot open '$1': No such file or directory\" >&2; exit 2")
stand_in(failing_objcopy "echo \"objcopy: error: the input file '$3' is empty\" >&2; exit 1")
# A tool that never ends, for the bound on a step's time: it sleeps far
# beyond the bound of 1 s the cases give, so the bound always stops it.
# (exec: the process the step waits on is the sleep itself.)
stand_in(hung_tool "exec sleep 600")

# Each case: a name, the step's options (separated by commas), whether
# OUTPUT is a file or a directory (which nothing can be renamed over), and
# the regular expressions its output must match and must not match.
set(packer "-DGLIMBREL=${GLIMBREL}")
set(payload "-DPAYLOAD=${WORK}/payload.bin")
set(cases
    "refused|-DGLIMBREL=${WORK}/broken_packer,${payload},-DINSPECT=${INSPECT}|file|verifying failed: glimbrel-inspect refused the image packed from [^\n]*/payload.bin:\nimage: [^\n]*\n.*\nproblem: magic: [^\n]*\n.*verdict: invalid|"
    "no image|-DGLIMBREL=${WORK}/silent_packer,${payload}|file|packing failed: glimbrel [^\n]*/payload.bin 0x8000000 exited with 0 but left no [^\n]*/boot_img_crc32.bin|"
    "no payload|${packer},-DPAYLOAD=${WORK}/missing.bin|file|packing failed: glimbrel [^\n]*/missing.bin 0x8000000 exited with 255:\nCannot open file: [^\n]*/missing.bin|"
    "not checked|${packer},${payload},-DINSPECT=${WORK}/blind_inspector|file|verifying failed: glimbrel-inspect could not check [^\n]*/boot_img_crc32.bin \\(exit status 2\\):\nglimbrel-inspect: cannot open|refused"
    "not converted|${packer},${payload},-DOBJCOPY=${WORK}/failing_objcopy|file|converting the payload failed: [^\n]*/failing_objcopy -O binary [^\n]*/payload.bin exited with 1:\nobjcopy: error: the input file|"
    "not moved|${packer},${payload},-DINSPECT=${INSPECT}|directory|moving failed: cannot move [^\n]*/boot_img_crc32.bin to [^\n]*/app.img|"
    "too large|${packer},${payload},-DNAME=app,-DSLOT_SIZE=1030|file|app: the image is 1031 bytes, 1 more than SLOT_SIZE 1030 \\(0x406\\)|"
    "not reported|${packer},${payload},-DNAME=app,-DREPORT=${WORK}/blind_inspector|file|reporting failed: glimbrel-inspect --json [^\n]*/boot_img_crc32.bin exited with 2:\nglimbrel-inspect: cannot open|"
    "hung packer|-DGLIMBREL=${WORK}/hung_tool,${payload},-DSTEP_TIMEOUT=1|file|packing failed: glimbrel [^\n]*/payload.bin 0x8000000 did not finish within 1 s|exited with"
    "hung inspector|${packer},${payload},-DINSPECT=${WORK}/hung_tool,-DSTEP_TIMEOUT=1|file|verifying failed: glimbrel-inspect [^\n]*/boot_img_crc32.bin did not finish within 1 s|exit status"
    "hung padding|${packer},${payload},-DNAME=app,-DSLOT_SIZE=4096,-DFORMAT_OBJCOPY=${WORK}/hung_tool,-DSLOT_FILE=${WORK}/app.slot.bin,-DFILL=255,-DSTEP_TIMEOUT=1|file|padding failed: [^\n]*/hung_tool -I binary -O binary --gap-fill 255 --pad-to 4096 boot_img_crc32.bin slot.bin did not finish within 1 s|exited with"
    "not padded|${packer},${payload},-DNAME=app,-DSLOT_SIZE=4096,-DFORMAT_OBJCOPY=${WORK}/failing_objcopy,-DSLOT_FILE=${WORK}/app.slot.bin,-DFILL=255|file|padding failed: [^\n]*/failing_objcopy -I binary -O binary --gap-fill 255 --pad-to 4096 boot_img_crc32.bin slot.bin exited with 1:\nobjcopy: error|"
)

set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(POP_FRONT fields name)
    list(POP_FRONT fields options)
    list(POP_FRONT fields output_kind)
    list(POP_FRONT fields expected)
    list(POP_FRONT fields unexpected)
    string(REPLACE "," ";" options "${options}")
    set(output "${WORK}/${name}/app.img")
    if(output_kind STREQUAL "directory")
        file(MAKE_DIRECTORY "${output}/in the way")
    else()
        file(WRITE "${output}" "an image from an earlier build")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" ${options} -DLOAD_ADDRESS=0x8000000
            "-DWORK_DIR=${WORK}/${name}/step" "-DOUTPUT=${output}" -P "${STEP}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(status STREQUAL "0")
        string(APPEND failures "${name}: the step succeeded:\n${out}\n")
    elseif(NOT out MATCHES "${expected}")
        string(APPEND failures "${name}: expected '${expected}':\n${out}\n")
    elseif(unexpected AND out MATCHES "${unexpected}")
        string(APPEND failures "${name}: should not say '${unexpected}':\n${out}\n")
    elseif(output_kind STREQUAL "file" AND EXISTS "${output}")
        string(APPEND failures "${name}: the failed step left ${output} behind\n")
    endif()
endforeach()

# The flash step, with an srec_cat that never ends: bounded the same way,
# and the earlier flash file and its HEX file are taken away.
cmake_path(REPLACE_FILENAME STEP GlimbrelMakeFlashImage.cmake OUTPUT_VARIABLE flash_step)
set(flash "${WORK}/hung srec_cat/flash.bin")
set(flash_hex "${WORK}/hung srec_cat/flash.hex")
file(WRITE "${flash}" "a flash file from an earlier build")
file(WRITE "${flash_hex}" "a flash file from an earlier build")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DSREC_CAT=${WORK}/hung_tool" "-DSREC_INFO=${WORK}/hung_tool" -DNAME=flash
        -DFORMAT=bin -DFILL=255 -DSTEP_TIMEOUT=1 -DPART_COUNT=1 -DPART_0_KIND=binary "-DPART_0_FILE=${WORK}/payload.bin"
        -DPART_0_NAME=payload.bin@0 -DPART_0_ADDRESS=0 "-DHEX_FILE=${flash_hex}" "-DWORK_DIR=${WORK}/hung srec_cat/step"
        "-DOUTPUT=${flash}" -P "${flash_step}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected "reading payload.bin@0 failed: [^\n]*/hung_tool [^\n]*/payload.bin -binary -offset 0 -o part0.srec -motorola did not finish within 1 s:\n.*no flash image made at")
if(status STREQUAL "0")
    string(APPEND failures "hung srec_cat: the flash step succeeded:\n${out}\n")
elseif(NOT out MATCHES "${expected}")
    string(APPEND failures "hung srec_cat: expected '${expected}':\n${out}\n")
elseif(EXISTS "${flash}" OR EXISTS "${flash_hex}")
    string(APPEND failures "hung srec_cat: the failed step left the earlier flash file behind\n")
endif()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
