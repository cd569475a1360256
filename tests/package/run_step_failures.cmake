# Each way the image step can fail, with stand-ins (POSIX shell scripts)
# for the tools where the real ones would not fail that way: the step must
# fail, name the stage that failed with the tool's own words, and take the
# earlier image away so that it does not pass for this build's. A tool
# that never ends is stopped by the step's bound on its time.
# GLIMBREL, an ELF program, is the program of the cases that check an
# image against one; OBJDUMP reads where it is linked.
#   cmake -DSTEP=... -DGLIMBREL=... -DINSPECT=... -DOBJDUMP=... -DWORK=... -P run_step_failures.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/payload.bin" "payload")
# A file that starts as ELF files do, which the step takes for a program.
string(ASCII 127 delete)
file(WRITE "${WORK}/magic.elf" "${delete}ELF and no more")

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
stand_in(empty_objcopy ": > \"$4\"")
stand_in(wrong_objcopy "printf 'not the program' > \"$4\"")
lowest_load_address("${GLIMBREL}" glimbrel_at)
# A tool that never ends, for the bound on a step's time: it sleeps far
# beyond the bound of 1 s the cases give, so the bound always stops it.
# (exec: the process the step waits on is the sleep itself.)
stand_in(hung_tool "exec sleep 600")
# A slot that starts where GLIMBREL is linked, so that it is linked over
# the slot's header, and one that starts a byte above it, which it misses.
math(EXPR slot_at "${glimbrel_at}")
math(EXPR slot_above "${glimbrel_at} + 1")
foreach(slot IN ITEMS at above)
    math(EXPR payload_${slot} "${slot_${slot}} + 1024" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${payload_${slot}}" 2 -1 digits)
    string(TOUPPER "0000000${digits}" digits)
    string(REGEX MATCH "........$" digits "${digits}")
    set(payload_${slot}_hex8 "0x${digits}")
endforeach()

# Each case: a name, the step's options (separated by commas; a case
# without -DLOAD_ADDRESS gets 0x8000000), whether
# OUTPUT is a file or a directory (which nothing can be renamed over), and
# the regular expressions its output must match and must not match. An
# OUTPUT under a file has a regular file where its directory would be.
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
    "under a file|${packer},${payload},-DNAME=app,-DREPORT=${INSPECT}|under a file|moving failed: cannot move [^\n]*/boot_img_crc32.bin to [^\n]*/a file/app.img: [^\n]*/under a file/a file is a file, not a directory\nCMake Error[^\n]*\n  no boot image made at|-byte image"
    "ELF without objcopy|${packer},-DPAYLOAD=${WORK}/magic.elf,-DPROGRAM_OBJCOPY=|file|converting the payload failed: [^\n]*/magic.elf is an ELF program, which is packed as `objcopy -O binary` makes it, but no objcopy was known when configuring: set CMAKE_OBJCOPY|"
    "nothing converted|${packer},${payload},-DOBJCOPY=${WORK}/silent_packer|file|converting the payload failed: [^\n]*/silent_packer -O binary [^\n]*/payload.bin exited with 0 but made no [^\n]*/payload.bin|"
    "empty program|${packer},-DPAYLOAD=${WORK}/magic.elf,-DPROGRAM_OBJCOPY=${WORK}/empty_objcopy|file|converting the payload failed: [^\n]*/magic.elf has no loadable bytes \\(no allocated section with contents\\), so `[^\n]*/empty_objcopy -O binary` made an empty payload|"
    "program differs|${packer},-DPAYLOAD=${GLIMBREL},-DOBJCOPY=${WORK}/wrong_objcopy,-DPROGRAM_INSPECT=${INSPECT},-DLOAD_ADDRESS=${glimbrel_at}|file|checking against the program failed: glimbrel-inspect --elf [^\n]*glimbrel refused the image packed from it:\nimage: [^\n]*\n.*\nproblem: payload: [^\n]* differ[^\n]*\n.*verdict: invalid|link the program"
    "program misplaced and differs|${packer},-DPAYLOAD=${GLIMBREL},-DOBJCOPY=${WORK}/wrong_objcopy,-DPROGRAM_INSPECT=${INSPECT}|file|checking against the program failed: LOAD_ADDRESS 0x8000000 puts the image at 0x08000000, but [^\n]*glimbrel is linked at ${glimbrel_at}, its lowest load address: link the program at 0x08000000 or set LOAD_ADDRESS ${glimbrel_at}{semicolon} and glimbrel-inspect found more:\nimage: .*problem: payload: [^\n]* differ.*verdict: invalid|"
    "program over its slot's header|${packer},-DPAYLOAD=${GLIMBREL},-DOBJCOPY=${WORK}/wrong_objcopy,-DPROGRAM_INSPECT=${INSPECT},-DSLOT_ADDRESS=${slot_at},-DSLOT_SIZE=65536,-DLOAD_ADDRESS=${payload_at}|file|checking against the program failed: LOAD_ADDRESS ${payload_at} puts the image at ${payload_at_hex8}, but [^\n]*glimbrel is linked at ${glimbrel_at}, its lowest load address, which lies in the slot but not where its payload starts: link the program at ${payload_at_hex8} \\(GLIMBREL_PAYLOAD_ORIGIN in app.layout.ld\\){semicolon} and glimbrel-inspect found more:\n|or set LOAD_ADDRESS"
    "program below its slot|${packer},-DPAYLOAD=${GLIMBREL},-DOBJCOPY=${WORK}/wrong_objcopy,-DPROGRAM_INSPECT=${INSPECT},-DSLOT_ADDRESS=${slot_above},-DSLOT_SIZE=65536,-DLOAD_ADDRESS=${payload_above}|file|checking against the program failed: LOAD_ADDRESS ${payload_above} puts the image at ${payload_above_hex8}, but [^\n]*glimbrel is linked at ${glimbrel_at}, its lowest load address: link the program at ${payload_above_hex8} or set LOAD_ADDRESS ${glimbrel_at}{semicolon} and glimbrel-inspect found more:\n|"
    "program not checked|${packer},-DPAYLOAD=${GLIMBREL},-DOBJCOPY=${WORK}/wrong_objcopy,-DPROGRAM_INSPECT=${WORK}/blind_inspector|file|checking against the program failed: glimbrel-inspect could not check [^\n]*/boot_img_crc32.bin against [^\n]*glimbrel \\(exit status 2\\):\nglimbrel-inspect: cannot open|"
    "hung packer|-DGLIMBREL=${WORK}/hung_tool,${payload},-DSTEP_TIMEOUT=1|file|packing failed: glimbrel [^\n]*/payload.bin 0x8000000 did not finish within 1 s|exited with"
    "hung inspector|${packer},${payload},-DINSPECT=${WORK}/hung_tool,-DSTEP_TIMEOUT=1|file|verifying failed: glimbrel-inspect [^\n]*/boot_img_crc32.bin did not finish within 1 s|exit status"
    "hung program check|${packer},-DPAYLOAD=${GLIMBREL},-DOBJCOPY=${WORK}/wrong_objcopy,-DPROGRAM_INSPECT=${WORK}/hung_tool,-DSTEP_TIMEOUT=1|file|checking against the program failed: glimbrel-inspect --elf [^\n]*glimbrel [^\n]*/boot_img_crc32.bin did not finish within 1 s|exit status"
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
    string(REPLACE "{semicolon}" ";" expected "${expected}")
    string(REPLACE "," ";" options "${options}")
    set(output "${WORK}/${name}/app.img")
    if(output_kind STREQUAL "directory")
        file(MAKE_DIRECTORY "${output}/in the way")
    elseif(output_kind STREQUAL "under a file")
        file(WRITE "${WORK}/${name}/a file" "a file where OUTPUT's directory would be")
        set(output "${WORK}/${name}/a file/app.img")
    else()
        file(WRITE "${output}" "an image from an earlier build")
    endif()
    # A case may give its own address.
    if(NOT options MATCHES "-DLOAD_ADDRESS=")
        list(APPEND options -DLOAD_ADDRESS=0x8000000)
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" ${options}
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
