# The build step of glimbrel_add_flash_image(), run as
#   cmake -DSREC_CAT=... -DSREC_INFO=... -DNAME=... -DFORMAT=bin|hex|srec -DFILL=...
#         [-DBASE=...] [-DSIZE=...] [-DMAX_SPAN=...] [-DHEX_FILE=...] [-DOBJCOPY=...] [-DSTEP_TIMEOUT=...]
#         -DPART_COUNT=<n>
#         -DPART_<i>_KIND=elf|binary -DPART_<i>_FILE=... -DPART_<i>_NAME=... [-DPART_<i>_ADDRESS=...]
#         -DWORK_DIR=... -DOUTPUT=... -P GlimbrelMakeFlashImage.cmake
# Puts every part into an S-record file of its own in WORK_DIR (a program
# through OBJCOPY at the addresses it loads at, bytes with srec_cat at
# their address), reads back where each part's bytes lie (srec_info),
# refuses parts that run past 4 GiB, overlap, span more than MAX_SPAN or,
# for a .bin, lie outside BASE..BASE+SIZE, then combines them with srec_cat
# (and, with HEX_FILE, into Intel HEX as well) and renames the results over
# OUTPUT and HEX_FILE. A failure removes both, so no earlier file passes
# for this build's. The tools run in WORK_DIR on names relative to it:
# objcopy writes its output's name into an S-record header, which srec_cat
# carries into OUTPUT, and it must not depend on where the build tree is.
cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS SREC_CAT SREC_INFO NAME FORMAT FILL PART_COUNT WORK_DIR OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "GlimbrelMakeFlashImage.cmake needs -D${variable}=...")
    endif()
endforeach()

function(fail text)
    file(REMOVE "${OUTPUT}")
    if(DEFINED HEX_FILE)
        file(REMOVE "${HEX_FILE}")
    endif()
    message(NOTICE "${text}")
    message(FATAL_ERROR "no flash image made at ${OUTPUT}")
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/GlimbrelShared.cmake")
# As glimbrel_add_flash_image() passes it by default (256 MiB).
if(NOT DEFINED MAX_SPAN)
    set(MAX_SPAN 268435456)
endif()

# A span as people say it: "256 MiB", or "536887360 bytes (512.02 MiB)".
function(span_words bytes result)
    math(EXPR mib "${bytes} / 1048576")
    math(EXPR rest "${bytes} % 1048576")
    if(rest EQUAL 0)
        set(${result} "${mib} MiB" PARENT_SCOPE)
    else()
        math(EXPR hundredths "${rest} * 100 / 1048576")
        if(hundredths LESS 10)
            set(hundredths "0${hundredths}")
        endif()
        set(${result} "${bytes} bytes (${mib}.${hundredths} MiB)" PARENT_SCOPE)
    endif()
endfunction()

# "0x<first>..0x<last>", the bytes of a range given with its end exclusive.
function(range_words first end result)
    math(EXPR last "${end} - 1")
    _glimbrel_hex8(${first} first)
    _glimbrel_hex8(${last} last)
    set(${result} "${first}..${last}" PARENT_SCOPE)
endfunction()

_glimbrel_step_seconds(timeout)
function(run what)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" TIMEOUT ${timeout}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status STREQUAL "0")
        string(STRIP "${out}\n${err}" messages)
        string(JOIN " " command ${ARGN})
        _glimbrel_ended("${status}" ended)
        fail("${what} failed: ${command} ${ended}:\n${messages}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

# See GlimbrelMakeBootImage.cmake: two runs of one step take turns.
file(LOCK "${WORK_DIR}" DIRECTORY GUARD PROCESS RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
    fail("cannot lock the working directory ${WORK_DIR}: ${locked}")
endif()

# Each part's S-record file and its ranges, as start and exclusive end
# pairs in PART_<i>_RANGES.
math(EXPR last_part "${PART_COUNT} - 1")
set(part_files "")
foreach(i RANGE ${last_part})
    set(part_file "part${i}.srec")
    file(REMOVE "${WORK_DIR}/${part_file}")
    if(PART_${i}_KIND STREQUAL "elf")
        run("converting ${PART_${i}_NAME}" "${OBJCOPY}" -O srec "${PART_${i}_FILE}" "${part_file}")
    else()
        if(NOT EXISTS "${PART_${i}_FILE}" OR IS_DIRECTORY "${PART_${i}_FILE}")
            fail("${NAME}: part ${PART_${i}_NAME}: no file ${PART_${i}_FILE}")
        endif()
        # srec_cat would wrap the bytes past 0xFFFFFFFF round to 0, where a
        # bootloader usually is, without a word.
        file(SIZE "${PART_${i}_FILE}" part_size)
        math(EXPR part_end "${PART_${i}_ADDRESS} + ${part_size}")
        if(part_size GREATER 0 AND part_end GREATER 4294967296)
            range_words(${PART_${i}_ADDRESS} ${part_end} part_words)
            fail("${NAME}: part ${PART_${i}_NAME} (${part_words}, ${part_size} bytes) runs past 0xFFFFFFFF, the end of the 32-bit address space")
        endif()
        run("reading ${PART_${i}_NAME}" "${SREC_CAT}" "${PART_${i}_FILE}" -binary -offset ${PART_${i}_ADDRESS}
            -o "${part_file}" -motorola)
    endif()
    list(APPEND part_files "${part_file}")
    # srec_info lists the data as "Data: <first> - <last>" and one further
    # "<first> - <last>" line per gap, in hexadecimal, both ends included.
    run("reading ${PART_${i}_NAME}" "${SREC_INFO}" "${part_file}")
    set(ranges "")
    string(FIND "${out}" "Data:" data_at)
    set(pairs "")
    if(data_at GREATER_EQUAL 0)
        string(SUBSTRING "${out}" ${data_at} -1 data)
        string(REGEX MATCHALL "[0-9A-Fa-f]+ - [0-9A-Fa-f]+" pairs "${data}")
    endif()
    foreach(pair IN LISTS pairs)
        string(REGEX MATCH "^([0-9A-Fa-f]+) - ([0-9A-Fa-f]+)$" pair "${pair}")
        math(EXPR first "0x${CMAKE_MATCH_1}")
        math(EXPR end "0x${CMAKE_MATCH_2} + 1")
        list(APPEND ranges ${first} ${end})
    endforeach()
    set(PART_${i}_RANGES "${ranges}")
endforeach()

# Two parts on one byte would leave it to the order of the parts which one
# the flash gets.
foreach(i RANGE ${last_part})
    foreach(j RANGE ${last_part})
        if(NOT j GREATER i)
            continue()
        endif()
        set(a "${PART_${i}_RANGES}")
        while(a)
            list(POP_FRONT a a_first a_end)
            set(b "${PART_${j}_RANGES}")
            while(b)
                list(POP_FRONT b b_first b_end)
                if(a_first LESS b_end AND b_first LESS a_end)
                    set(first ${a_first})
                    if(b_first GREATER first)
                        set(first ${b_first})
                    endif()
                    set(end ${a_end})
                    if(b_end LESS end)
                        set(end ${b_end})
                    endif()
                    range_words(${first} ${end} overlap)
                    range_words(${a_first} ${a_end} a_words)
                    range_words(${b_first} ${b_end} b_words)
                    fail("${NAME}: parts ${PART_${i}_NAME} (${a_words}) and ${PART_${j}_NAME} (${b_words}) overlap at ${overlap}")
                endif()
            endwhile()
        endwhile()
    endforeach()
endforeach()

set(lowest "")
set(highest "")
foreach(i RANGE ${last_part})
    set(ranges "${PART_${i}_RANGES}")
    while(ranges)
        list(POP_FRONT ranges first end)
        if(lowest STREQUAL "" OR first LESS lowest)
            set(lowest ${first})
        endif()
        if(highest STREQUAL "" OR end GREATER highest)
            set(highest ${end})
        endif()
    endwhile()
endforeach()

# Parts far apart are most likely a program that runs from RAM given as
# a part (its bytes at 0x20004000 beside a bootloader at 0 make a 512 MiB
# .bin, or HEX records no flash takes). A .bin with SIZE has its extent
# said; otherwise the parts may span MAX_SPAN, from BASE when given.
if(NOT lowest STREQUAL "" AND NOT DEFINED SIZE)
    set(span_first ${lowest})
    if(DEFINED BASE AND BASE LESS lowest)
        set(span_first ${BASE})
    endif()
    math(EXPR span "${highest} - ${span_first}")
    if(span GREATER MAX_SPAN)
        span_words(${span} span_words)
        span_words(${MAX_SPAN} limit_words)
        range_words(${span_first} ${highest} span_range)
        set(parts_words "")
        foreach(i RANGE ${last_part})
            set(ranges "${PART_${i}_RANGES}")
            set(words "")
            while(ranges)
                list(POP_FRONT ranges first end)
                range_words(${first} ${end} range)
                list(APPEND words "${range}")
            endwhile()
            if(NOT words)
                set(words "no bytes")
            endif()
            list(JOIN words ", " words)
            string(APPEND parts_words "\n  ${PART_${i}_NAME}: ${words}")
        endforeach()
        string(CONCAT text "${NAME}: the parts span ${span_range}, ${span_words}, more than MAX_SPAN ${limit_words}:"
            "${parts_words}\nA program that runs from RAM goes into flash as its boot image, not as a part; "
            "if the flash file is meant to span this, give SIZE (a .bin) or MAX_SPAN")
        fail("${text}")
    endif()
endif()

set(combined "combined.${FORMAT}")
file(REMOVE "${WORK_DIR}/${combined}")
if(FORMAT STREQUAL "bin")
    # The file spans BASE (default: the lowest byte of any part) to
    # BASE + SIZE (default: the end of the highest part).
    if(lowest STREQUAL "" AND (NOT DEFINED BASE OR NOT DEFINED SIZE))
        fail("${NAME}: the parts hold no bytes, so the file has no extent: give BASE and SIZE")
    endif()
    if(DEFINED BASE)
        set(file_base ${BASE})
    else()
        set(file_base ${lowest})
    endif()
    if(DEFINED SIZE)
        math(EXPR file_end "${file_base} + ${SIZE}")
    else()
        set(file_end ${highest})
    endif()
    range_words(${file_base} ${file_end} file_words)
    foreach(i RANGE ${last_part})
        set(ranges "${PART_${i}_RANGES}")
        while(ranges)
            list(POP_FRONT ranges first end)
            if(first LESS file_base OR end GREATER file_end)
                range_words(${first} ${end} part_words)
                fail("${NAME}: part ${PART_${i}_NAME} (${part_words}) lies outside the file's ${file_words}")
            endif()
        endwhile()
    endforeach()
    math(EXPR file_size "${file_end} - ${file_base}")
    # Moved down to 0 before the fill and the crop: srec_cat fills for ever,
    # or aborts, on a range that ends at or near 2^32. (-big lets it fill
    # more than 1 GiB, which SIZE may ask for.)
    set(offset "")
    if(file_base GREATER 0)
        set(offset -offset -${file_base})
    endif()
    run("combining" "${SREC_CAT}" ${part_files} -o merged.srec -motorola)
    run("combining" "${SREC_CAT}" merged.srec ${offset} -fill ${FILL} 0 ${file_size} -big
        -crop 0 ${file_size} -o "${combined}" -binary)
    file(SIZE "${WORK_DIR}/${combined}" combined_size)
    if(NOT combined_size EQUAL file_size)
        fail("combining failed: srec_cat made ${combined_size} bytes, not the ${file_size} of ${file_words}")
    endif()
elseif(FORMAT STREQUAL "hex")
    run("combining" "${SREC_CAT}" ${part_files} -o "${combined}" -intel)
else()
    run("combining" "${SREC_CAT}" ${part_files} -o "${combined}" -motorola)
endif()
set(made "${WORK_DIR}/${combined}" "${OUTPUT}")
if(DEFINED HEX_FILE)
    file(REMOVE "${WORK_DIR}/also.hex")
    run("writing ${HEX_FILE}" "${SREC_CAT}" ${part_files} -o also.hex -intel)
    list(APPEND made "${WORK_DIR}/also.hex" "${HEX_FILE}")
endif()

while(made)
    list(POP_FRONT made from to)
    _glimbrel_move_over("${from}" "${to}" renamed)
    if(NOT renamed STREQUAL "0")
        file(REMOVE "${from}")
        fail("moving failed: cannot move ${from} to ${to}: ${renamed}")
    endif()
endwhile()
