# glimbrel.mk, the Make kit, from the package installed in PREFIX, on small
# Makefiles: each mistake of the CMake functions' configure-error table
# that a Makefile can make, which must stop make with the function's
# message before anything is built; the kit's own checks (tools, spaces);
# an image, its slot files and a flash file, checked against glimbrel run
# by hand, with a build that has nothing to do doing nothing and a changed
# payload repacked; V=1; a failed step that leaves no output; and several
# targets using one image under make -j, with glimbrel made to overlap
# any two runs of the step (as in run_shared_output.cmake).
#   cmake -DWORK=... -DPREFIX=... -DMAKE=... -DGLIMBREL=... -DINSPECT=... -DOVERLAP_SCRIPT=...
#         -P run_make_kit.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/consumer_checks.cmake")

set(kit "${PREFIX}/share/glimbrel/glimbrel.mk")
file(REMOVE_RECURSE "${WORK}")

# A Makefile in WORK/<name> that includes the kit, then <lines> (\n between
# them, \t a tab), with a payload p.bin beside it; lines that include the
# kit themselves ({kit}) come instead of the include.
function(kit_project name lines)
    set(dir "${WORK}/${name}")
    file(MAKE_DIRECTORY "${dir}")
    file(WRITE "${dir}/p.bin" "payload of ${name}\n")
    string(REPLACE "\\n" "\n" lines "${lines}")
    string(REPLACE "\\t" "\t" lines "${lines}")
    string(REPLACE "{semicolon}" ";" lines "${lines}")
    if(lines MATCHES "{kit}")
        string(REPLACE "{kit}" "${kit}" lines "${lines}")
    else()
        set(lines "include ${kit}\n${lines}")
    endif()
    file(WRITE "${dir}/Makefile" "${lines}\nall: $(GLIMBREL_TARGETS)\n")
    set(dir "${dir}" PARENT_SCOPE)
endfunction()

# Fails unless the directory holds only the Makefile, the payload and the
# kit's checks and commands: no output and no step's working directory.
function(expect_nothing_built name dir)
    file(GLOB_RECURSE made RELATIVE "${dir}" "${dir}/*")
    list(REMOVE_ITEM made Makefile p.bin)
    list(FILTER made EXCLUDE REGEX "^\\.glimbrel/[^/]+\\.(mk|log|command)$")
    if(made)
        message(FATAL_ERROR "${name}: make built ${made} though the Makefile is wrong")
    endif()
endfunction()

# Each case: a name, the calls (the Makefile's lines after the include),
# and the message make must stop with, as "Makefile:<line>: *** <message>.
# Stop." (at the kit's own line, for "kit"); {dir} is the case's
# directory, {semicolon} a semicolon.
set(image "$(call glimbrel_add_boot_image,img,PAYLOAD p.bin LOAD_ADDRESS 1")
set(flash "$(call glimbrel_add_flash_image,flash,")
set(slot_image "$(call glimbrel_add_boot_image,img,PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_ADDRESS 0x10000 SLOT_SIZE 4K PAD)")
set(cases
    "no-payload|$(call glimbrel_add_boot_image,img,LOAD_ADDRESS 0x8000000)|2|glimbrel_add_boot_image(img): PAYLOAD <file or executable target> is required"
    "no-address|$(call glimbrel_add_boot_image,img,PAYLOAD p.bin)|2|glimbrel_add_boot_image(img): LOAD_ADDRESS <address> is required"
    "empty-variable|$(call glimbrel_add_boot_image,img,PAYLOAD p.bin LOAD_ADDRESS $(ADDRESS) OUTPUT a.img)|2|glimbrel_add_boot_image(img): LOAD_ADDRESS needs a value"
    "unknown-argument|${image} ADDRESS 2)|2|glimbrel_add_boot_image(img): unknown arguments: ADDRESS{semicolon}2"
    "same-output|$(call glimbrel_add_boot_image,a,PAYLOAD p.bin LOAD_ADDRESS 1 OUTPUT same.img)\\n$(call glimbrel_add_boot_image,b,PAYLOAD p.bin LOAD_ADDRESS 2 OUTPUT ./same.img)|3|glimbrel_add_boot_image(b) in {dir}/Makefile: OUTPUT {dir}/same.img is also the OUTPUT of glimbrel_add_boot_image(a) in {dir}/Makefile{semicolon} one file cannot be built by two calls: give each its own OUTPUT"
    "semicolon-payload|PAYLOAD := a{semicolon}b.bin\\n$(call glimbrel_add_boot_image,img,PAYLOAD $(PAYLOAD) LOAD_ADDRESS 1)|3|glimbrel_add_boot_image(img): PAYLOAD \"a{semicolon}b.bin\" holds a semicolon ({semicolon}), which CMake cannot pass to the build step in one piece"
    "backslash-output|${image} OUTPUT a\\b.img)|2|glimbrel_add_boot_image(img): OUTPUT \"a\\b.img\" holds a backslash (\\), which CMake takes for a directory separator and turns into /"
    "step-timeout|GLIMBREL_STEP_TIMEOUT := 1h\\n${image})|3|glimbrel_add_boot_image(img): GLIMBREL_STEP_TIMEOUT \"1h\" is not a time: give whole seconds from 1 to 9999999"
    "pad-without-size|${image} PAD)|2|glimbrel_add_boot_image(img): PAD needs SLOT_SIZE <size>, the size it pads the image to"
    "fill-without-pad|${image} SLOT_SIZE 4K FILL 0)|2|glimbrel_add_boot_image(img): FILL needs PAD: only the padded slot file holds fill bytes"
    "hex-without-slot-address|${image} HEX)|2|glimbrel_add_boot_image(img): HEX needs SLOT_ADDRESS <address>, where the file puts the image"
    "size-typo|${image} SLOT_SIZE 32KB)|2|glimbrel_add_boot_image(img): SLOT_SIZE \"32KB\" is not a size: give bytes in decimal or 0x hexadecimal, optionally followed by K (KiB) or M (MiB), such as 32768, 0x8000 or 32K"
    "size-too-small|${image} SLOT_SIZE 0x3FF)|2|glimbrel_add_boot_image(img): SLOT_SIZE 0x3FF (1023 bytes) is not between the 1024-byte header and 4 GiB"
    "slot-address-typo|${image} SLOT_ADDRESS 0x1_0000)|2|glimbrel_add_boot_image(img): SLOT_ADDRESS \"0x1_0000\" is not an address: give a whole decimal, 0x hexadecimal or 0 octal number up to 0xFFFFFFFF"
    "slot-past-4-gib|${image} SLOT_ADDRESS 0xFFFFF000 SLOT_SIZE 8K)|2|glimbrel_add_boot_image(img): the slot at 0xFFFFF000 with SLOT_SIZE 8K ends past 4 GiB"
    "fill-not-a-byte|${image} SLOT_SIZE 4K PAD FILL 0x100)|2|glimbrel_add_boot_image(img): FILL \"0x100\" is not a byte: give 0 to 255 in decimal or 0x hexadecimal (the default is 0xFF, the value of erased flash)"
    "output-is-the-hex-file|${image} SLOT_ADDRESS 0 OUTPUT app.hex HEX)|2|glimbrel_add_boot_image(img): OUTPUT {dir}/app.hex is also the file HEX makes{semicolon} give the image another extension"
    "layout-address-typo|$(call glimbrel_add_boot_image,img,PAYLOAD p.bin LOAD_ADDRESS 0x2000_4000 SLOT_ADDRESS 0x10000)|2|glimbrel_add_boot_image(img): LOAD_ADDRESS \"0x2000_4000\" is not an address the slot's layout files can hold: with SLOT_ADDRESS give a whole decimal, 0x hexadecimal or 0 octal number up to 0xFFFFFFFF"
    "load-address-in-the-slot|$(call glimbrel_add_boot_image,img,PAYLOAD p.bin LOAD_ADDRESS 0x10000 SLOT_ADDRESS 0x10000)|2|glimbrel_add_boot_image(img): LOAD_ADDRESS 0x10000 lies in the slot at 0x00010000 but not where its payload starts, 0x00010400: a program that runs in place from the slot is linked and packed at SLOT_ADDRESS + 1024"
    "flash-no-output|${flash}PARTS p.bin@0)|2|glimbrel_add_flash_image(flash): OUTPUT <path> is required (.bin, .hex or .srec)"
    "flash-no-parts|${flash}OUTPUT flash.bin)|2|glimbrel_add_flash_image(flash): PARTS <part>... is required"
    "flash-extension|${flash}OUTPUT flash.elf PARTS p.bin@0)|2|glimbrel_add_flash_image(flash): OUTPUT flash.elf must end in .bin, .hex or .srec: its format follows the extension"
    "flash-base-for-hex|${flash}OUTPUT flash.hex BASE 0 PARTS p.bin@0)|2|glimbrel_add_flash_image(flash): BASE is for a .bin OUTPUT{semicolon} a .hex file holds the parts' addresses itself and leaves the gaps out"
    "flash-image-without-slot-address|$(call glimbrel_add_boot_image,img,PAYLOAD p.bin LOAD_ADDRESS 1)\\n${flash}OUTPUT flash.bin PARTS img)|3|glimbrel_add_flash_image(flash): PARTS img is a boot image without SLOT_ADDRESS: give its glimbrel_add_boot_image() call SLOT_ADDRESS <address>, where it goes in flash"
    "flash-part-without-address|${flash}OUTPUT flash.bin PARTS p.bin)|2|glimbrel_add_flash_image(flash): PARTS p.bin is neither a target nor <file>@<address>{semicolon} a target must be defined before the call"
    "flash-part-address-typo|${flash}OUTPUT flash.bin PARTS p.bin@0x1_0)|2|glimbrel_add_flash_image(flash): PARTS p.bin@0x1_0: \"0x1_0\" is not an address: give a whole decimal, 0x hexadecimal or 0 octal number up to 0xFFFFFFFF"
    "flash-fill-not-a-byte|${flash}OUTPUT flash.bin FILL 0377 PARTS p.bin@0)|2|glimbrel_add_flash_image(flash): FILL \"0377\" is not a byte: give 0 to 255 in decimal or 0x hexadecimal (the default is 0xFF, the value of erased flash)"
    "flash-past-4-gib|${flash}OUTPUT flash.bin BASE 0xFFFFFF00 SIZE 0x101 PARTS p.bin@0xFFFFFF00)|2|glimbrel_add_flash_image(flash): the file from BASE 0xFFFFFF00 with SIZE 0x101 ends past 4 GiB, the end of the 32-bit address space"
    "flash-max-span-typo|${flash}OUTPUT flash.bin MAX_SPAN 1G PARTS p.bin@0)|2|glimbrel_add_flash_image(flash): MAX_SPAN \"1G\" is not a size from 1 byte to 4 GiB: give bytes in decimal or 0x hexadecimal, optionally followed by K (KiB) or M (MiB), such as 0x20000000 or 512M"
    "flash-max-span-with-size|${flash}OUTPUT flash.bin SIZE 4K MAX_SPAN 8K PARTS p.bin@0)|2|glimbrel_add_flash_image(flash): MAX_SPAN bounds a file whose SIZE is not given{semicolon} with SIZE the file is SIZE bytes: give one of them"
    "flash-hex-of-hex|${flash}OUTPUT flash.hex HEX PARTS p.bin@0)|2|glimbrel_add_flash_image(flash): HEX writes <name>.hex beside a .bin or .srec OUTPUT, and OUTPUT flash.hex is Intel HEX already"
    "flash-hex-is-another-output|${flash}OUTPUT flash.hex PARTS p.bin@0)\\n$(call glimbrel_add_flash_image,bin,OUTPUT flash.bin HEX PARTS p.bin@0)|3|glimbrel_add_flash_image(bin) in {dir}/Makefile: OUTPUT {dir}/flash.hex is also the OUTPUT of glimbrel_add_flash_image(flash) in {dir}/Makefile{semicolon} one file cannot be built by two calls: give each its own OUTPUT"
    # The kit's own: a call's name, one word; the tools, each named with
    # its Debian package.
    "no-name|$(call glimbrel_add_boot_image,,PAYLOAD p.bin LOAD_ADDRESS 1)|2|glimbrel_add_boot_image: the call has no name: give it one first, as in $(call glimbrel_add_boot_image,<name>,<arguments>)"
    "name-with-space|$(call glimbrel_add_flash_image,my flash,OUTPUT flash.bin PARTS p.bin@0)|2|glimbrel_add_flash_image(my flash): the name holds a space, which a Make target cannot hold: give a name without spaces"
    "no-srec-cat|GLIMBREL_SREC_CAT := no-such-srec_cat\\n${flash}OUTPUT flash.bin PARTS p.bin@0)|3|glimbrel_add_flash_image(flash): srec_cat is needed but was not found (GLIMBREL_SREC_CAT is \"no-such-srec_cat\"): install it (Debian: srecord), or set GLIMBREL_SREC_CAT"
    "no-objcopy|GLIMBREL_OBJCOPY := /no/such/objcopy\\n${slot_image}|3|glimbrel_add_boot_image(img): objcopy is needed but was not found (GLIMBREL_OBJCOPY is \"/no/such/objcopy\"): install it (Debian: binutils, or binutils-arm-none-eabi for Arm), or set GLIMBREL_OBJCOPY"
    "no-cmake|GLIMBREL_CMAKE := no-such-cmake\\ninclude {kit}|kit|glimbrel.mk: cmake is needed but was not found (GLIMBREL_CMAKE is \"no-such-cmake\"): install CMake 3.25 or newer (Debian: cmake), or set GLIMBREL_CMAKE"
    "no-glimbrel|GLIMBREL := /no/such/glimbrel\\n${image})|3|glimbrel_add_boot_image(img): glimbrel is needed but was not found (GLIMBREL is \"/no/such/glimbrel\"): install it (Debian: glimbrel), or set GLIMBREL"
)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 lines)
    list(GET case 2 line)
    list(GET case 3 expected)
    kit_project("${name}" "${lines}")
    string(REPLACE "{dir}" "${dir}" expected "${expected}")
    string(REPLACE "{semicolon}" ";" expected "${expected}")
    run("${MAKE}" -C "${dir}")
    string(FIND "${out}" "Makefile:${line}: *** ${expected}.  Stop.\n" found)
    if(line STREQUAL "kit" AND out MATCHES "\n[^\n]*/share/glimbrel/glimbrel.mk:[0-9]+: \\*\\*\\* ")
        string(FIND "${out}" ": *** ${expected}.  Stop.\n" found)
    endif()
    if(status STREQUAL "0" OR found EQUAL -1)
        message(FATAL_ERROR "${name}: make (status ${status}) did not stop at Makefile:${line} with\n"
            "  ${expected}\nbut said:\n${out}")
    endif()
    expect_nothing_built("${name}" "${dir}")
endforeach()

# A warning of the CMake function is Make's warning; the build goes on.
kit_project(address-typo "$(call glimbrel_add_boot_image,img,PAYLOAD p.bin LOAD_ADDRESS 0x2000_4000)")
run("${MAKE}" -C "${dir}")
expect_success("address-typo")
string(FIND "${out}" "Makefile:2: glimbrel_add_boot_image(img): LOAD_ADDRESS \"0x2000_4000\" is not a whole decimal, 0x hexadecimal or 0 octal number; glimbrel reads only its leading digits, or 0 if there are none\n" found)
if(found EQUAL -1)
    message(FATAL_ERROR "address-typo: no warning:\n${out}")
endif()

# A program given to a flash file raw while an image of it exists.
kit_project(raw-program "$(call glimbrel_add_boot_image,app_image,PAYLOAD app.elf LOAD_ADDRESS 0x20004000 SLOT_ADDRESS 0x10000)\\n$(call glimbrel_add_flash_image,flash,OUTPUT flash.bin PARTS app.elf)")
run("${MAKE}" -C "${dir}" -n)
string(FIND "${out}" "Makefile:3: glimbrel_add_flash_image(flash): PARTS app.elf is the program glimbrel_add_boot_image(app_image) packs: it goes into flash raw, without its boot header; give the image target (PARTS app_image) to put the image in its slot\n" found)
if(found EQUAL -1)
    message(FATAL_ERROR "raw-program: no warning:\n${out}")
endif()

# Make cannot name a file in a directory with a space.
kit_project("with space" "$(call glimbrel_add_boot_image,img,PAYLOAD p.bin LOAD_ADDRESS 1)")
run("${MAKE}" -C "${dir}")
string(FIND "${out}" "*** glimbrel.mk: the directory \"${dir}\" holds a space, which Make cannot hold in a file name: build from a directory without spaces.  Stop." found)
if(status STREQUAL "0" OR found EQUAL -1)
    message(FATAL_ERROR "a directory with a space: make (status ${status}) said:\n${out}")
endif()
expect_nothing_built("with space" "${dir}")

# The main path: an image with its slot, HEX and S-record files and a flash
# file of it, as glimbrel run by hand makes the image; then a build with
# nothing to do, which does nothing, and a changed payload, repacked.
kit_project(main "$(call glimbrel_add_boot_image,app,PAYLOAD p.bin LOAD_ADDRESS 0x8000000 VERIFY SLOT_ADDRESS 0x10000 SLOT_SIZE 4K PAD HEX SREC)\\n$(call glimbrel_add_flash_image,flash,OUTPUT flash.bin PARTS app HEX)")
foreach(round RANGE 1 2)
    run("${MAKE}" -C "${dir}" -j4)
    expect_success("main, build ${round}")
    expect_image("${dir}/app.img" "${dir}/p.bin" 0x8000000 "${WORK}/by-hand")
    string(FIND "${out}" "Packing boot image ${dir}/app.img (load address 0x8000000)\napp: " packed)
    if(packed EQUAL -1)
        message(FATAL_ERROR "main, build ${round}: no packing line and facts line:\n${out}")
    endif()
    file(SIZE "${dir}/app.slot.bin" slot_size)
    file(READ "${dir}/flash.bin" flash_bytes HEX)
    file(READ "${dir}/app.slot.bin" slot_bytes HEX)
    if(NOT slot_size EQUAL 4096 OR NOT flash_bytes STREQUAL slot_bytes)
        message(FATAL_ERROR "main, build ${round}: the slot file (${slot_size} bytes) is not the flash file")
    endif()
    foreach(made IN ITEMS app.hex app.srec flash.hex app.layout.ld app.layout.h)
        if(NOT EXISTS "${dir}/${made}")
            message(FATAL_ERROR "main, build ${round}: ${made} was not made")
        endif()
    endforeach()
    run("${MAKE}" -C "${dir}" -q)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "main, build ${round}: make -q says something is left to do (${status}):\n${out}")
    endif()
    run("${MAKE}" -C "${dir}")
    if(NOT out MATCHES "Nothing to be done for 'all'" OR out MATCHES "Packing|Combining")
        message(FATAL_ERROR "main, build ${round}: a second make did something:\n${out}")
    endif()
    file(APPEND "${dir}/p.bin" "and a change\n")
endforeach()

# A call whose arguments change remakes its files, though they are newer
# than the payload: a new LOAD_ADDRESS repacks the image (and combines the
# flash file again), a flash file's new FILL combines it again; then
# nothing is left to do. The payload's last change is made first.
run("${MAKE}" -C "${dir}")
expect_success("main, before the changed arguments")
file(READ "${dir}/Makefile" makefile)
string(REPLACE "LOAD_ADDRESS 0x8000000" "LOAD_ADDRESS 0x8000400" makefile "${makefile}")
file(WRITE "${dir}/Makefile" "${makefile}")
run("${MAKE}" -C "${dir}")
expect_success("main, a changed LOAD_ADDRESS")
if(NOT out MATCHES "Packing boot image ${dir}/app.img \\(load address 0x8000400\\)" OR NOT out MATCHES "Combining")
    message(FATAL_ERROR "a changed LOAD_ADDRESS did not repack the image and combine the flash file:\n${out}")
endif()
expect_image("${dir}/app.img" "${dir}/p.bin" 0x8000400 "${WORK}/by-hand")
string(REPLACE "PARTS app HEX" "PARTS app HEX FILL 0x00" makefile "${makefile}")
file(WRITE "${dir}/Makefile" "${makefile}")
run("${MAKE}" -C "${dir}")
expect_success("main, a changed FILL")
if(NOT out MATCHES "Combining flash image ${dir}/flash.bin" OR out MATCHES "Packing")
    message(FATAL_ERROR "a flash file's changed FILL did not combine it again, alone:\n${out}")
endif()
run("${MAKE}" -C "${dir}")
if(NOT out MATCHES "Nothing to be done for 'all'" OR out MATCHES "Packing|Combining")
    message(FATAL_ERROR "main, after the changed arguments: a second make did something:\n${out}")
endif()

# V=1 shows the step's command; without it, only the packing line.
file(APPEND "${dir}/p.bin" "and one more\n")
run("${MAKE}" -C "${dir}" V=1)
expect_success("main, V=1")
string(FIND "${out}" "-P '${PREFIX}/lib/cmake/glimbrel/GlimbrelMakeBootImage.cmake'" shown)
if(shown EQUAL -1)
    message(FATAL_ERROR "V=1 did not show the step's command:\n${out}")
endif()

# A payload that no longer fits its slot: the step fails, and neither the
# image, its files nor the flash file combined from it stay behind.
file(READ "${dir}/p.bin" text)
string(REPEAT "${text}" 200 text)
file(WRITE "${dir}/p.bin" "${text}")
run("${MAKE}" -C "${dir}")
if(status STREQUAL "0" OR NOT out MATCHES "app: the image is [0-9]+ bytes, [0-9]+ more than SLOT_SIZE 4096"
   OR NOT out MATCHES "no boot image made at")
    message(FATAL_ERROR "an image too big for its slot was not refused (${status}):\n${out}")
endif()
foreach(made IN ITEMS app.img app.slot.bin app.hex app.srec flash.bin flash.hex)
    if(EXISTS "${dir}/${made}")
        message(FATAL_ERROR "a failed image step left ${made} behind")
    endif()
endforeach()

# Several targets using one image under make -j: two flash files of it and
# a rule of the Makefile's own that copies the image. glimbrel waits (up
# to 2 s) for a second run to overlap it, so two runs of the step would
# both pack; the kit's one recipe for all of the image's files runs once.
kit_project(shared "$(call glimbrel_add_boot_image,app,PAYLOAD p.bin LOAD_ADDRESS 0x8000000 SLOT_ADDRESS 0x10000 SLOT_SIZE 4K PAD)\\n$(call glimbrel_add_flash_image,flash,OUTPUT flash.bin PARTS app)\\n$(call glimbrel_add_flash_image,flash_hex,OUTPUT flash.hex PARTS app)\\nall: copy.img\\ncopy.img: $(app_IMAGE_FILE)\\n\\tcp $< $@")
file(READ "${OVERLAP_SCRIPT}" overlapping)
string(REPLACE "@OVERLAP_STATE@" "${dir}/overlap" overlapping "${overlapping}")
string(REPLACE "@GLIMBREL@" "${GLIMBREL}" overlapping "${overlapping}")
file(WRITE "${WORK}/overlapping_glimbrel.sh" "${overlapping}")
file(CHMOD "${WORK}/overlapping_glimbrel.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(round RANGE 1 2)
    run("${MAKE}" -C "${dir}" -j8 "GLIMBREL=${WORK}/overlapping_glimbrel.sh")
    expect_success("shared, build ${round}")
    expect_image("${dir}/copy.img" "${dir}/p.bin" 0x8000000 "${WORK}/by-hand")
    file(STRINGS "${dir}/overlap/runs" runs)
    list(LENGTH runs run_count)
    string(REGEX MATCHALL "app: [0-9]+-byte image" facts "${out}")
    string(REGEX MATCHALL "Packing boot image" steps "${out}")
    list(LENGTH facts facts_count)
    list(LENGTH steps step_count)
    if(NOT run_count EQUAL round OR NOT facts_count EQUAL 1 OR NOT step_count EQUAL 1)
        message(FATAL_ERROR "shared, build ${round}: glimbrel ran ${run_count} times in ${round} builds, the "
            "step ${step_count} times and the facts line came ${facts_count} times:\n${out}")
    endif()
    file(APPEND "${dir}/p.bin" "changed for build 2\n")
endforeach()
