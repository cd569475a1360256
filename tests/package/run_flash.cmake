# Builds flash/ with GENERATOR against the package installed in PREFIX and
# checks the slot and flash outputs against independent readers: each
# image is what GLIMBREL makes by hand; a padded slot is the image and then
# the fill; each HEX and S-record file, read back by srec_info (where its
# data lies) and by OBJCOPY (the bytes), holds exactly the expected bytes at
# the expected addresses and nothing in the gaps; a .bin flash file is the
# parts at their offsets with the fill between. Then:
# - the properties name the files made, and only those;
# - every packing prints its facts line, a build with nothing to do none;
#   a changed part rebuilds the flash files made of it, and only those;
# - a payload that fills its slot exactly builds, one byte more fails the
#   build with the sizes and leaves none of that call's outputs;
# - one call's .bin and .hex are the bytes of a call for each;
# - files that end at 2^32 (by SIZE, by their parts, by a slot at the top)
#   hold the parts' bytes; a program part's S-record header names no
#   directory, and every flash file is the same bytes when the project is
#   built in another folder;
# - overlapping parts, a part outside BASE..BASE+SIZE, a part that runs
#   past 0xFFFFFFFF, and parts that span more than MAX_SPAN (by default, or
#   by one byte) fail the build, naming each part's range.
#   cmake -DSOURCE=... -DWORK=... -DPREFIX=... -DGLIMBREL=... -DSAMPLE=... -DGENERATOR=...
#         -DMAKE_PROGRAM=... -DC_COMPILER=... -DOBJCOPY=... -DSREC_INFO=... -P run_flash.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

fresh_project()
file(MAKE_DIRECTORY "${src}/payloads")
file(COPY_FILE "${SAMPLE}" "${src}/payloads/plain.bin")
file(WRITE "${src}/payloads/small.bin" "a small payload of text\n")
file(WRITE "${src}/payloads/loader.bin" "loader at 0x100\n")
file(WRITE "${src}/payloads/top.bin" "32 bytes at the top of 4 GiB...\n")
string(REPEAT "E" 1024 exact_payload)
file(WRITE "${src}/payloads/exact.bin" "${exact_payload}")

# Every failure is collected (in a global property, which functions reach
# at any depth) and reported at the end.
function(failed text)
    set_property(GLOBAL APPEND_STRING PROPERTY flash_test_failures "${text}\n")
endfunction()

function(read_hex file result)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "${file} was not built")
    endif()
    file(READ "${file}" bytes HEX)
    set(${result} "${bytes}" PARENT_SCOPE)
endfunction()

# <count> bytes of <byte> (two hexadecimal digits), as file(READ HEX) gives them.
function(repeated byte count result)
    set(bytes "")
    if(count GREATER 0)
        string(REPEAT "${byte}" ${count} bytes)
    endif()
    set(${result} "${bytes}" PARENT_SCOPE)
endfunction()

# Fails unless <file>, in the format srec_info and objcopy call <format>
# (intel/ihex or motorola/srec), holds data exactly at <ranges> (start and
# exclusive end pairs, decimal) and, read from its lowest address to its
# highest with objcopy's zeros in the gaps, the bytes <expected>.
function(expect_records file format expected ranges)
    if(format STREQUAL "hex")
        set(info_format -intel)
        set(bfd ihex)
    else()
        set(info_format -motorola)
        set(bfd srec)
    endif()
    run("${SREC_INFO}" "${file}" ${info_format})
    expect_success("srec_info ${file}")
    string(FIND "${out}" "Data:" at)
    string(SUBSTRING "${out}" ${at} -1 data)
    string(REGEX MATCHALL "[0-9A-F]+ - [0-9A-F]+" pairs "${data}")
    set(found "")
    foreach(pair IN LISTS pairs)
        string(REGEX MATCH "^([0-9A-F]+) - ([0-9A-F]+)$" pair "${pair}")
        math(EXPR first "0x${CMAKE_MATCH_1}")
        math(EXPR end "0x${CMAKE_MATCH_2} + 1")
        list(APPEND found ${first} ${end})
    endforeach()
    if(NOT found STREQUAL ranges)
        failed("${file} holds data at ${found}, expected ${ranges}:\n${out}")
        return()
    endif()
    run("${OBJCOPY}" -I ${bfd} -O binary "${file}" "${file}.back.bin")
    expect_success("objcopy -I ${bfd} ${file}")
    read_hex("${file}.back.bin" back)
    if(NOT back STREQUAL expected)
        failed("${file}, read back by objcopy, does not hold the expected bytes")
    endif()
endfunction()

# The facts line of an image, from the image's own header bytes: its size,
# the payload's size and CRC, and the load address, then the slot words.
function(facts_line name image slot_words result)
    file(SIZE "${image}" size)
    math(EXPR payload "${size} - 1024")
    file(READ "${image}" crc OFFSET 32 LIMIT 4 HEX)
    file(READ "${image}" load OFFSET 4 LIMIT 4 HEX)
    foreach(word IN ITEMS crc load)
        string(TOUPPER "${${word}}" bytes)
        string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" ${word} "${bytes}")
    endforeach()
    set(${result} "${name}: ${size}-byte image (payload ${payload}, CRC 0x${crc}, load 0x${load})${slot_words}" PARENT_SCOPE)
endfunction()

set(configure_options -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_PREFIX_PATH=${PREFIX}")
run("${CMAKE_COMMAND}" -S "${src}" -B "${build}" ${configure_options})
expect_success("configuring")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the first build")
set(first_build "${out}")

# The images, and the padded slots: the image, then the fill.
expect_image("${build}/plain.img" "${src}/payloads/plain.bin" 0x20004000 "${WORK}/by-hand")
expect_image("${build}/erased.img" "${src}/payloads/small.bin" 0x8000 "${WORK}/by-hand")
expect_image("${build}/images/zeroed.img" "${src}/payloads/small.bin" 0x8000 "${WORK}/by-hand")
expect_image("${build}/exact.img" "${src}/payloads/exact.bin" 0 "${WORK}/by-hand")
read_hex("${build}/plain.img" plain)
read_hex("${build}/erased.img" small_image)
read_hex("${build}/exact.img" exact)
file(SIZE "${build}/erased.img" small_size)
math(EXPR erased_fill "4096 - ${small_size}")
math(EXPR zeroed_fill "6144 - ${small_size}")
repeated(ff ${erased_fill} fill)
set(erased_slot "${small_image}${fill}")
repeated(00 ${zeroed_fill} fill)
set(zeroed_slot "${small_image}${fill}")
foreach(slot IN ITEMS "erased.slot.bin|erased_slot" "images/zeroed.slot.bin|zeroed_slot" "exact.slot.bin|exact")
    string(REPLACE "|" ";" slot "${slot}")
    list(GET slot 0 file)
    list(GET slot 1 expected)
    read_hex("${build}/${file}" bytes)
    if(NOT bytes STREQUAL ${expected})
        failed("${file} is not the image followed by its fill up to SLOT_SIZE")
    endif()
endforeach()

# HEX and S-record: the image (plain, no slot size) or the padded slot at
# SLOT_ADDRESS, and nothing else.
file(SIZE "${build}/plain.img" plain_size)
math(EXPR plain_end "0x8001000 + ${plain_size}")
foreach(format IN ITEMS hex srec)
    math(EXPR plain_first 0x8001000)
    expect_records("${build}/plain.${format}" ${format} "${plain}" "${plain_first};${plain_end}")
    expect_records("${build}/erased.${format}" ${format} "${erased_slot}" "12288;16384")
    expect_records("${build}/images/zeroed.${format}" ${format} "${zeroed_slot}" "131072;137216")
    expect_records("${build}/exact.${format}" ${format} "${exact}" "4096;6144")
endforeach()
# An image has no entry point: its HEX file must not name one.
foreach(hex IN ITEMS plain.hex erased.hex images/zeroed.hex exact.hex)
    run("${SREC_INFO}" "${build}/${hex}" -intel)
    if(out MATCHES "Execution Start Address")
        failed("${hex} holds a start address record:\n${out}")
    endif()
endforeach()

# The flash files: the loader at 0x100 and the erased slot at 0x3000;
# flash.bin from the lowest part with 0xFF between, sized.bin from 0 to
# 20 KiB with zeros; .hex and .srec add the zeroed slot at 0x20000 and
# leave the gaps out.
read_hex("${src}/payloads/loader.bin" loader)
file(SIZE "${src}/payloads/loader.bin" loader_size)
math(EXPR loader_end "256 + ${loader_size}")
math(EXPR gap "0x3000 - ${loader_end}")
repeated(ff ${gap} between)
set(expected "${loader}${between}${erased_slot}")
read_hex("${build}/flash.bin" bytes)
if(NOT bytes STREQUAL expected)
    failed("flash.bin is not the loader, 0xFF up to 0x3000 and the erased slot")
endif()
repeated(00 256 before)
repeated(00 ${gap} between)
repeated(00 4096 after)
set(expected "${before}${loader}${between}${erased_slot}${after}")
read_hex("${build}/sized.bin" bytes)
if(NOT bytes STREQUAL expected)
    failed("sized.bin is not zeros, the loader, zeros up to 0x3000, the erased slot and zeros up to 20 KiB")
endif()
math(EXPR gap_to_zeroed "0x20000 - 0x4000")
repeated(00 ${gap_to_zeroed} to_zeroed)
set(expected "${loader}${between}${erased_slot}${to_zeroed}${zeroed_slot}")
foreach(format IN ITEMS hex srec)
    expect_records("${build}/flash.${format}" ${format} "${expected}" "256;${loader_end};12288;16384;131072;137216")
endforeach()

# One call's .bin and .hex, and the .bin within its MAX_SPAN, are the
# files of a call for each.
foreach(pair IN ITEMS "both.bin|flash.bin" "both.hex|alone.hex" "edge.bin|flash.bin")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 made)
    list(GET pair 1 reference)
    read_hex("${build}/${made}" bytes)
    read_hex("${build}/${reference}" expected)
    if(NOT bytes STREQUAL expected)
        failed("${made} is not the bytes of ${reference}")
    endif()
endforeach()
if(NOT EXISTS "${build}/far.hex")
    failed("far.hex, its parts within MAX_SPAN, was not made")
endif()

# At the top of the address space. The loader (16 bytes) at 0xFFFFFE00 and
# the 32 top bytes at 0xFFFFFFE0, up to 2^32; the slot at 0xFFFFF000.
read_hex("${src}/payloads/top.bin" top)
repeated(ff 224 fill)
read_hex("${build}/top_sized.bin" bytes)
if(NOT bytes STREQUAL "${top}${fill}")
    failed("top_sized.bin is not the 32 top bytes and 0xFF up to 2^32")
endif()
expect_records("${build}/top_sized.hex" hex "${top}" "4294967040;4294967072")
math(EXPR gap "0x1E0 - ${loader_size}")
repeated(ff ${gap} fill)
read_hex("${build}/top_end.bin" bytes)
if(NOT bytes STREQUAL "${loader}${fill}${top}")
    failed("top_end.bin is not the loader, 0xFF, and the 32 top bytes up to 2^32")
endif()
repeated(00 ${gap} zeros)
math(EXPR loader_top_end "0xFFFFFE00 + ${loader_size}")
foreach(format IN ITEMS hex srec)
    expect_records("${build}/top_end.${format}" ${format} "${loader}${zeros}${top}"
        "4294966784;${loader_top_end};4294967264;4294967296")
endforeach()
read_hex("${build}/top.img" top_image)
file(SIZE "${build}/top.img" top_image_size)
math(EXPR gap "4096 - ${top_image_size}")
repeated(ff ${gap} fill)
read_hex("${build}/top_slot.bin" bytes)
if(NOT bytes STREQUAL "${top_image}${fill}")
    failed("top_slot.bin is not the top image padded to its 4 KiB slot")
endif()
expect_records("${build}/top_slot.hex" hex "${top_image}${fill}" "4294963200;4294967296")

# The program part: the top bytes at 0x6000, beside the loader at 0x100.
math(EXPR gap "0x6000 - ${loader_end}")
repeated(00 ${gap} zeros)
foreach(format IN ITEMS hex srec)
    expect_records("${build}/with_program.${format}" ${format} "${loader}${zeros}${top}" "256;${loader_end};24576;24608")
endforeach()
repeated(ff ${gap} fill)
read_hex("${build}/with_program.bin" bytes)
if(NOT bytes STREQUAL "${loader}${fill}${top}")
    failed("with_program.bin is not the loader, 0xFF up to 0x6000 and the program's bytes")
endif()

# A program part's S-record header, which srec_cat carries into the flash
# file, names no directory (objcopy writes the name it was given, cut to
# its first 40 characters, which two build folders may share).
run("${SREC_INFO}" "${build}/with_program.srec")
if(NOT out MATCHES "Header: \"[^\"/]*\"")
    failed("with_program.srec's header names a directory:\n${out}")
endif()

# The same project in a folder of another name and depth: every flash file
# is the same bytes.
set(elsewhere "${WORK}/another folder/build")
run("${CMAKE_COMMAND}" -S "${src}" -B "${elsewhere}" ${configure_options})
expect_success("configuring in another folder")
run("${CMAKE_COMMAND}" --build "${elsewhere}" --parallel 8)
expect_success("the build in another folder")
foreach(file IN ITEMS flash.bin sized.bin flash.hex flash.srec both.bin both.hex edge.bin far.hex top_sized.bin
        top_sized.hex top_end.bin top_end.hex top_end.srec top_slot.bin top_slot.hex with_program.bin with_program.hex
        with_program.srec)
    read_hex("${build}/${file}" here)
    read_hex("${elsewhere}/${file}" there)
    if(NOT here STREQUAL there)
        failed("${file} differs between two build folders")
    endif()
endforeach()

# The properties, as $<TARGET_PROPERTY> gives them: each names a file that
# was made, and those not made are empty.
file(READ "${build}/properties.txt" properties)
set(expected_properties
    "plain IMAGE_FILE=${build}/plain.img" "plain SLOT_FILE=" "plain HEX_FILE=${build}/plain.hex"
    "plain SREC_FILE=${build}/plain.srec" "plain LOAD_ADDRESS=0x20004000" "plain SLOT_ADDRESS=0x08001000"
    "plain SLOT_SIZE="
    "erased IMAGE_FILE=${build}/erased.img" "erased SLOT_FILE=${build}/erased.slot.bin"
    "erased HEX_FILE=${build}/erased.hex" "erased SREC_FILE=${build}/erased.srec" "erased LOAD_ADDRESS=0x8000"
    "erased SLOT_ADDRESS=0x00003000" "erased SLOT_SIZE=4096"
    "zeroed IMAGE_FILE=${build}/images/zeroed.img" "zeroed SLOT_FILE=${build}/images/zeroed.slot.bin"
    "zeroed HEX_FILE=${build}/images/zeroed.hex" "zeroed SREC_FILE=${build}/images/zeroed.srec"
    "zeroed LOAD_ADDRESS=0x8000" "zeroed SLOT_ADDRESS=0x00020000" "zeroed SLOT_SIZE=6144"
    "exact IMAGE_FILE=${build}/exact.img" "exact SLOT_FILE=${build}/exact.slot.bin"
    "exact HEX_FILE=${build}/exact.hex" "exact SREC_FILE=${build}/exact.srec"
    "exact LOAD_ADDRESS=0" "exact SLOT_ADDRESS=0x00001000" "exact SLOT_SIZE=2048"
    "exact_bare IMAGE_FILE=${build}/exact_bare.img" "exact_bare SLOT_FILE=" "exact_bare HEX_FILE="
    "exact_bare SREC_FILE=" "exact_bare LOAD_ADDRESS=0" "exact_bare SLOT_ADDRESS=" "exact_bare SLOT_SIZE=2048"
    "flash_bin FLASH_FILE=${build}/flash.bin" "flash_bin FLASH_BASE=0x00000100" "flash_bin FLASH_HEX_FILE="
    "flash_sized FLASH_FILE=${build}/sized.bin" "flash_sized FLASH_BASE=0x00000000" "flash_sized FLASH_HEX_FILE="
    "flash_hex FLASH_FILE=${build}/flash.hex" "flash_hex FLASH_BASE=" "flash_hex FLASH_HEX_FILE="
    "flash_srec FLASH_FILE=${build}/flash.srec" "flash_srec FLASH_BASE=" "flash_srec FLASH_HEX_FILE="
    "flash_both FLASH_FILE=${build}/both.bin" "flash_both FLASH_BASE=0x00000100" "flash_both FLASH_HEX_FILE=${build}/both.hex")
list(JOIN expected_properties "\n" expected)
if(NOT properties STREQUAL "${expected}\n")
    failed("the properties are:\n${properties}\nexpected:\n${expected}")
endif()
string(REGEX MATCHALL "=[^\n]+" named "${properties}")
foreach(value IN LISTS named)
    string(SUBSTRING "${value}" 1 -1 value)
    if(value MATCHES "^/" AND NOT EXISTS "${value}")
        failed("a property names ${value}, which was not made")
    endif()
endforeach()

# The facts lines of the first build.
facts_line(plain "${build}/plain.img" ", in the slot at 0x08001000" plain_facts)
math(EXPR percent "${small_size} * 100 / 4096")
facts_line(erased "${build}/erased.img" ", ${percent} % of the 4 KiB slot at 0x00003000" erased_facts)
math(EXPR percent "${small_size} * 100 / 6144")
facts_line(zeroed "${build}/images/zeroed.img" ", ${percent} % of the 6 KiB slot at 0x00020000" zeroed_facts)
facts_line(exact "${build}/exact.img" ", 100 % of the 2 KiB slot at 0x00001000" exact_facts)
facts_line(exact_bare "${build}/exact_bare.img" ", 100 % of the 2 KiB slot" exact_bare_facts)
foreach(facts IN ITEMS plain_facts erased_facts zeroed_facts exact_facts exact_bare_facts)
    string(FIND "${first_build}" "${${facts}}\n" at)
    if(at LESS 0)
        failed("the first build does not print '${${facts}}':\n${first_build}")
    endif()
endforeach()

# Nothing changed: nothing is packed or combined, and no facts are printed.
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the second build")
if(out MATCHES "-byte image \\(|Packing boot image|Combining flash image")
    failed("the second build, with nothing changed, packed or combined:\n${out}")
endif()

# A changed part: the flash files made of it are combined again, the
# images are not packed.
file(APPEND "${src}/payloads/loader.bin" "and more\n")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the build after the loader changed")
foreach(flash IN ITEMS flash.bin sized.bin flash.hex flash.srec)
    if(NOT out MATCHES "Combining flash image [^\n]*/${flash}")
        failed("the changed loader did not combine ${flash} again:\n${out}")
    endif()
endforeach()
if(out MATCHES "Packing boot image|-byte image \\(")
    failed("the changed loader packed an image:\n${out}")
endif()

# A changed payload: only its image is packed, with its facts line, and no
# flash file holds it.
file(APPEND "${src}/payloads/plain.bin" "more")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the build after plain.bin changed")
facts_line(plain "${build}/plain.img" ", in the slot at 0x08001000" plain_facts)
string(REGEX MATCHALL "[^\n]*-byte image \\([^\n]*" lines "${out}")
if(NOT lines STREQUAL plain_facts OR out MATCHES "Combining flash image")
    failed("a changed plain.bin should print plain's facts alone and combine nothing:\n${out}")
endif()

# One byte more than the slot: the build fails with the sizes, and none
# of the call's outputs is left, nor the flash file combined from the
# image; the exact fit builds again.
if(NOT EXISTS "${build}/exact-flash.bin")
    failed("the flash file of the exact image was not built")
endif()
file(APPEND "${src}/payloads/exact.bin" "E")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
if(status STREQUAL "0")
    failed("a payload one byte too large for its slot built:\n${out}")
elseif(NOT out MATCHES "exact: the image is 2049 bytes, 1 more than SLOT_SIZE 2048 \\(0x800\\)")
    failed("the build of a payload too large for its slot does not give the sizes:\n${out}")
endif()
# The build stops at the first failure, so the image without PAD is built
# on its own.
run("${CMAKE_COMMAND}" --build "${build}" --target exact_bare)
if(status STREQUAL "0")
    failed("a payload one byte too large for its slot built without PAD:\n${out}")
elseif(NOT out MATCHES "exact_bare: the image is 2049 bytes, 1 more than SLOT_SIZE 2048 \\(0x800\\)")
    failed("the build of a payload too large for its slot, without PAD, does not give the sizes:\n${out}")
endif()
file(GLOB left RELATIVE "${build}" "${build}/exact*")
foreach(file IN ITEMS exact.img exact.slot.bin exact.hex exact.srec exact_bare.img exact-flash.bin)
    if(file IN_LIST left)
        failed("the image too large for its slot left ${file} behind")
    endif()
endforeach()
file(WRITE "${src}/payloads/exact.bin" "${exact_payload}")
run("${CMAKE_COMMAND}" --build "${build}" --parallel 8)
expect_success("the build after the payload fits again")
expect_image("${build}/exact.img" "${src}/payloads/exact.bin" 0 "${WORK}/by-hand")
expect_image("${build}/exact_bare.img" "${src}/payloads/exact.bin" 0 "${WORK}/by-hand")
read_hex("${build}/exact-flash.bin" bytes)
if(NOT bytes STREQUAL exact)
    failed("exact-flash.bin, combined again, is not the exact image")
endif()

# Flash files whose build must fail, naming the parts and the ranges, and
# leave no file. The loader is now 17 bytes: at 0x100 it ends one byte past
# SIZE 0x110 from 0.
file(WRITE "${src}/payloads/loader.bin" "loader at 0x100\n!")
set(cases
    "overlap|clash.bin|clash: parts erased \\(0x00003000..0x00003FFF\\) and payloads/loader.bin@0x3800 \\(0x00003800..0x00003810\\) overlap at 0x00003800..0x00003810"
    "outside|cut.bin|cut: part payloads/loader.bin@0x100 \\(0x00000100..0x00000110\\) lies outside the file's 0x00000000..0x0000010F"
    "wrap|wrap.bin|wrap: part payloads/top.bin@0xFFFFFFF0 \\(0xFFFFFFF0..0x10000000F, 32 bytes\\) runs past 0xFFFFFFFF, the end of the 32-bit address space"
    "span|span.bin|span: the parts span 0x00000000..0x2000401F, 536887328 bytes \\(512.01 MiB\\), more than MAX_SPAN 256 MiB:\n  payloads/loader.bin@0: 0x00000000..0x00000010\n  payloads/top.bin@0x20004000: 0x20004000..0x2000401F\nA program that runs from RAM goes into flash as its boot image, not as a part"
    "span_hex|span.hex|span_hex: the parts span 0x00000000..0x2000401F, 536887328 bytes \\(512.01 MiB\\), more than MAX_SPAN 256 MiB:"
    "span_edge|edge.srec|span_edge: the parts span 0x00000100..0x00003FFF, 16128 bytes \\(0.01 MiB\\), more than MAX_SPAN 16127 bytes \\(0.01 MiB\\):")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 file)
    list(GET fields 2 expected)
    set(case_build "${WORK}/build-${name}")
    run("${CMAKE_COMMAND}" -S "${src}" -B "${case_build}" ${configure_options} -DCASE=${name})
    expect_success("configuring the ${name} case")
    run("${CMAKE_COMMAND}" --build "${case_build}" --parallel 8)
    if(status STREQUAL "0")
        failed("the ${name} case built:\n${out}")
    elseif(NOT out MATCHES "${expected}")
        failed("the ${name} case does not say '${expected}':\n${out}")
    endif()
    if(EXISTS "${case_build}/${file}")
        failed("the ${name} case left ${file}")
    endif()
endforeach()

get_property(failures GLOBAL PROPERTY flash_test_failures)
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
