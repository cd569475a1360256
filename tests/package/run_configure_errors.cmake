# glimbrel_add_boot_image() and glimbrel_add_flash_image() calls a project
# can get wrong, each configured in a project of its own against the
# package installed in PREFIX: the configure must stop (or, for an address
# glimbrel would read only in part, warn) with a message that names the
# mistake.
#   cmake -DWORK=... -DPREFIX=... [-DNINJA=...] [-DMAKE=...] -P run_configure_errors.cmake
cmake_minimum_required(VERSION 3.25)

# Each case: a name, the expected outcome (error or warning: a warning must
# be the only one), text the message must hold, the project's calls and,
# for a case whose outcome depends on it, the generator. The calls may end
# in files of subdirectories, each started by a line "==> <path>". Lists
# cannot hold a semicolon, so {semicolon} stands for one; {source} is the
# case's project directory.
set(cases
    "no-payload|error|PAYLOAD <file or executable target> is required|glimbrel_add_boot_image(img LOAD_ADDRESS 0x8000000)"
    "no-address|error|LOAD_ADDRESS <address> is required|glimbrel_add_boot_image(img PAYLOAD p.bin)"
    "empty-keyword|error|OUTPUT needs a value|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 OUTPUT)"
    "unknown-argument|error|unknown arguments: ADDRESS|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 ADDRESS 2)"
    "library-payload|error|PAYLOAD lib is a INTERFACE_LIBRARY target|add_library(lib INTERFACE)\nglimbrel_add_boot_image(img PAYLOAD lib LOAD_ADDRESS 1)"
    "target-after-call|error|PAYLOAD app is a target defined after the call|glimbrel_add_boot_image(img PAYLOAD app LOAD_ADDRESS 1)\nadd_executable(app IMPORTED)"
    "no-objcopy|error|no objcopy is known|unset(CMAKE_OBJCOPY)\nadd_executable(app IMPORTED)\nglimbrel_add_boot_image(img PAYLOAD app LOAD_ADDRESS 1)"
    "no-objcopy-target-file|error|glimbrel_add_boot_image(img): PAYLOAD $<TARGET_FILE:app> is a program, which is packed as `objcopy -O binary` makes it, but no objcopy is known: set CMAKE_OBJCOPY (a toolchain file usually does)|unset(CMAKE_OBJCOPY)\nadd_executable(app IMPORTED)\nglimbrel_add_boot_image(img PAYLOAD $<TARGET_FILE:app> LOAD_ADDRESS 1)"
    "address-typo|warning|LOAD_ADDRESS \"0x2000_4000\" is not a whole|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 0x2000_4000)"
    "address-not-octal|warning|LOAD_ADDRESS \"08000000\" is not a whole|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 08000000)"
    "address-beyond-32-bits|warning|glimbrel_add_boot_image(img): LOAD_ADDRESS \"0x800000000\" does not fit in 32 bits{semicolon} glimbrel stores 0xFFFFFFFF|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 0x800000000)"
    "address-beyond-32-bits-decimal|warning|glimbrel_add_boot_image(img): LOAD_ADDRESS \"99999999999\" does not fit in 32 bits{semicolon} glimbrel stores 0xFFFFFFFF|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 99999999999)"
    "address-negative|warning|glimbrel_add_boot_image(img): LOAD_ADDRESS \"-0x1000\" is negative{semicolon} glimbrel stores 0xFFFFF000|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS -0x1000)"
    "address-negative-all-bits|warning|glimbrel_add_boot_image(img): LOAD_ADDRESS \"-0xFFFFFFFF\" is negative{semicolon} glimbrel stores 0x00000001|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS -0xFFFFFFFF)"
    "address-limits|warning|glimbrel_add_boot_image(img): LOAD_ADDRESS \"040000000000\" does not fit in 32 bits{semicolon} glimbrel stores 0xFFFFFFFF|glimbrel_add_boot_image(hex PAYLOAD p.bin LOAD_ADDRESS 0xFFFFFFFF)\nglimbrel_add_boot_image(decimal PAYLOAD p.bin LOAD_ADDRESS 4294967295)\nglimbrel_add_boot_image(octal PAYLOAD p.bin LOAD_ADDRESS 037777777777)\nglimbrel_add_boot_image(zero PAYLOAD p.bin LOAD_ADDRESS -0)\nglimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 040000000000)"
    "same-output|error|glimbrel_add_boot_image(b) in {source}/CMakeLists.txt: OUTPUT {source}/build/same.img is also the OUTPUT of glimbrel_add_boot_image(a) in {source}/CMakeLists.txt{semicolon} one file cannot be built by two calls: give each its own OUTPUT|glimbrel_add_boot_image(a PAYLOAD p.bin LOAD_ADDRESS 1 OUTPUT same.img)\nglimbrel_add_boot_image(b PAYLOAD p.bin LOAD_ADDRESS 2 OUTPUT same.img)|Ninja"
    "semicolon-payload|error|glimbrel_add_boot_image(img): PAYLOAD \"a{semicolon}b.bin\" holds a semicolon ({semicolon}), which CMake cannot pass to the build step in one piece|glimbrel_add_boot_image(img PAYLOAD [[a{semicolon}b.bin]] LOAD_ADDRESS 1)"
    "semicolon-output|error|glimbrel_add_boot_image(img): OUTPUT \"a{semicolon}b.img\" holds a semicolon ({semicolon}), which CMake cannot pass to the build step in one piece|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 OUTPUT [[a{semicolon}b.img]])"
    "semicolon-address|error|glimbrel_add_boot_image(img): LOAD_ADDRESS \"1{semicolon}2\" holds a semicolon ({semicolon}), which CMake cannot pass to the build step in one piece|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS [[1{semicolon}2]])"
    "pad-without-size|error|PAD needs SLOT_SIZE <size>|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 PAD)"
    "fill-without-pad|error|FILL needs PAD|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 4K FILL 0)"
    "hex-without-slot-address|error|HEX needs SLOT_ADDRESS <address>|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 HEX)"
    "srec-without-slot-address|error|SREC needs SLOT_ADDRESS <address>|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 4K SREC)"
    "size-typo|error|SLOT_SIZE \"32KB\" is not a size: give bytes in decimal or 0x hexadecimal, optionally followed by K (KiB) or M (MiB)|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 32KB)"
    "size-octal|error|SLOT_SIZE \"0100\" is not a size|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 0100)"
    "size-below-header|error|SLOT_SIZE 0x3FF (1023 bytes) is not between the 1024-byte header and 4 GiB|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 0x3FF)"
    "slot-past-4-GiB|error|the slot at 0xFFFFF000 with SLOT_SIZE 8K ends past 4 GiB|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_ADDRESS 0xFFFFF000 SLOT_SIZE 8K)"
    "slot-address-typo|error|SLOT_ADDRESS \"0x1_0000\" is not an address|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_ADDRESS 0x1_0000 HEX)"
    "fill-not-a-byte|error|FILL \"0x100\" is not a byte|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 4K PAD FILL 0x100)"
    "fill-octal|error|FILL \"010\" is not a byte: give 0 to 255 in decimal or 0x hexadecimal|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 4K PAD FILL 010)"
    "formats-without-objcopy|error|PAD, HEX and SREC are made with objcopy, but no objcopy is known|unset(CMAKE_OBJCOPY)\nglimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_ADDRESS 0 HEX)"
    "layout-address-typo|error|glimbrel_add_boot_image(img): LOAD_ADDRESS \"0x2000_4000\" is not an address the slot's layout files can hold: with SLOT_ADDRESS give a whole decimal, 0x hexadecimal or 0 octal number up to 0xFFFFFFFF|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 0x2000_4000 SLOT_ADDRESS 0x10000)"
    "layout-address-negative|error|LOAD_ADDRESS \"-0x400\" is not an address the slot's layout files can hold|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS -0x400 SLOT_ADDRESS 0x10000)"
    "layout-address-in-header|error|glimbrel_add_boot_image(img): LOAD_ADDRESS 0x10000 lies in the slot at 0x00010000 but not where its payload starts, 0x00010400: a program that runs in place from the slot is linked and packed at SLOT_ADDRESS + 1024|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 0x10000 SLOT_ADDRESS 0x10000)"
    "layout-address-in-slot|error|LOAD_ADDRESS 0x18000 lies in the slot at 0x00010000 but not where its payload starts, 0x00010400|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 0x18000 SLOT_ADDRESS 0x10000 SLOT_SIZE 64K)"
    "layout-target-taken|error|glimbrel_add_boot_image(img): SLOT_ADDRESS adds the target img_layout, the slot's layout, but a target of that name exists: rename it or the image|add_library(img_layout INTERFACE)\nglimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 0x20000000 SLOT_ADDRESS 0x10000)"
    "flash-extension|error|OUTPUT flash.elf must end in .bin, .hex or .srec|glimbrel_add_flash_image(flash OUTPUT flash.elf PARTS p.bin@0)"
    "flash-base-for-hex|error|BASE is for a .bin OUTPUT{semicolon} a .hex file holds the parts' addresses itself|glimbrel_add_flash_image(flash OUTPUT flash.hex PARTS p.bin@0 BASE 0)"
    "flash-image-without-slot|error|PARTS img is a boot image without SLOT_ADDRESS|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1)\nglimbrel_add_flash_image(flash OUTPUT flash.bin PARTS img)"
    "flash-part-unknown|error|PARTS p.bin is neither a target nor <file>@<address>|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin)"
    "flash-part-address-typo|error|PARTS p.bin@0x1_0: \"0x1_0\" is not an address|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0x1_0)"
    "flash-size-typo|error|SIZE \"256KiB\" is not a size|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0 SIZE 256KiB)"
    "flash-fill-octal|error|glimbrel_add_flash_image(flash): FILL \"0377\" is not a byte|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0 FILL 0377)"
    "flash-semicolon-output|error|glimbrel_add_flash_image(flash): OUTPUT \"a{semicolon}b.hex\" holds a semicolon ({semicolon}), which CMake cannot pass to the build step in one piece|glimbrel_add_flash_image(flash OUTPUT [[a{semicolon}b.hex]] PARTS p.bin@0)"
    "flash-without-srec-cat|error|srec_cat is needed to combine the parts but was not found (GLIMBREL_SREC_CAT is \"/nonexistent/srec_cat\"): install SRecord (Debian: srecord)|set(GLIMBREL_SREC_CAT /nonexistent/srec_cat CACHE FILEPATH \"\")\nglimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0)"
    "flash-program-without-objcopy|error|PARTS app is a program, which is converted with objcopy, but no objcopy is known|unset(CMAKE_OBJCOPY)\nadd_executable(app IMPORTED)\nglimbrel_add_flash_image(flash OUTPUT flash.bin PARTS app)"
    "flash-base-size-past-4-GiB|error|glimbrel_add_flash_image(flash): the file from BASE 0xFFFFFF00 with SIZE 0x101 ends past 4 GiB, the end of the 32-bit address space|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0xFFFFFF00 BASE 0xFFFFFF00 SIZE 0x101)"
    "flash-max-span-typo|error|glimbrel_add_flash_image(flash): MAX_SPAN \"1G\" is not a size from 1 byte to 4 GiB|glimbrel_add_flash_image(flash OUTPUT flash.hex PARTS p.bin@0 MAX_SPAN 1G)"
    "flash-max-span-past-4-GiB|error|glimbrel_add_flash_image(flash): MAX_SPAN \"4097M\" is not a size from 1 byte to 4 GiB|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0 MAX_SPAN 4097M)"
    "flash-max-span-with-size|error|glimbrel_add_flash_image(flash): MAX_SPAN bounds a file whose SIZE is not given{semicolon} with SIZE the file is SIZE bytes: give one of them|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0 SIZE 1M MAX_SPAN 512M)"
    "flash-hex-for-hex|error|glimbrel_add_flash_image(flash): HEX writes <name>.hex beside a .bin or .srec OUTPUT, and OUTPUT flash.hex is Intel HEX already|glimbrel_add_flash_image(flash OUTPUT flash.hex PARTS p.bin@0 HEX)"
    "flash-hex-same-output|error|OUTPUT {source}/build/flash.hex is also the OUTPUT of glimbrel_add_flash_image(bin)|glimbrel_add_flash_image(bin OUTPUT flash.bin PARTS p.bin@0 HEX)\nglimbrel_add_flash_image(hex OUTPUT flash.hex PARTS p.bin@0)|Ninja"
    "step-timeout-typo|error|glimbrel_add_boot_image(img): GLIMBREL_STEP_TIMEOUT \"1h\" is not a time: give whole seconds from 1 to 9999999|set(GLIMBREL_STEP_TIMEOUT 1h)\nglimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1)"
    "flash-step-timeout-zero|error|glimbrel_add_flash_image(flash): GLIMBREL_STEP_TIMEOUT \"0\" is not a time|set(GLIMBREL_STEP_TIMEOUT 0 CACHE STRING \"\")\nglimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0)"
    "flash-program-part-with-image|warning|glimbrel_add_flash_image(flash): PARTS app is the program glimbrel_add_boot_image(app_image) packs: it goes into flash raw, without its boot header{semicolon} give the image target (PARTS app_image) to put the image in its slot|set(CMAKE_OBJCOPY objcopy)\nadd_executable(app IMPORTED)\nset_target_properties(app PROPERTIES IMPORTED_LOCATION \${CMAKE_CURRENT_SOURCE_DIR}/app.elf)\nadd_executable(other IMPORTED)\nset_target_properties(other PROPERTIES IMPORTED_LOCATION \${CMAKE_CURRENT_SOURCE_DIR}/other.elf)\nglimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0 other app)\nglimbrel_add_boot_image(app_image PAYLOAD \$<TARGET_FILE:app> LOAD_ADDRESS 0x10400 SLOT_ADDRESS 0x10000)"
)
# One OUTPUT from calls in two directories, under each generator: Ninja
# would stop only at build time, the Makefiles would build both.
foreach(generator IN ITEMS Ninja "Unix Makefiles")
    string(MAKE_C_IDENTIFIER "${generator}" suffix)
    list(APPEND cases "same-output-in-two-directories-${suffix}|error|glimbrel_add_boot_image(b) in {source}/b/CMakeLists.txt: OUTPUT {source}/build/same.img is also the OUTPUT of glimbrel_add_boot_image(a) in {source}/a/CMakeLists.txt{semicolon} one file cannot be built by two calls: give each its own OUTPUT|add_subdirectory(a)\nadd_subdirectory(b)\n==> a/CMakeLists.txt\nglimbrel_add_boot_image(a PAYLOAD ../p.bin LOAD_ADDRESS 1 OUTPUT ../same.img)\n==> b/CMakeLists.txt\nglimbrel_add_boot_image(b PAYLOAD ../p.bin LOAD_ADDRESS 1 OUTPUT \${CMAKE_BINARY_DIR}/same.img)|${generator}")
endforeach()
# A backslash is part of a file name on this host, and CMake would make it
# a directory separator.
if(NOT CMAKE_HOST_WIN32)
    list(APPEND cases
        "backslash-payload|error|glimbrel_add_boot_image(img): PAYLOAD \"a\\b.bin\" holds a backslash (\\), which CMake takes for a directory separator and turns into /|glimbrel_add_boot_image(img PAYLOAD [[a\\b.bin]] LOAD_ADDRESS 1)"
        "backslash-output|error|glimbrel_add_boot_image(img): OUTPUT \"images\\a.img\" holds a backslash (\\), which CMake takes for a directory separator and turns into /|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 OUTPUT [[images\\a.img]])"
        "flash-backslash-output|error|glimbrel_add_flash_image(flash): OUTPUT \"images\\flash.hex\" holds a backslash (\\), which CMake takes for a directory separator and turns into /|glimbrel_add_flash_image(flash OUTPUT [[images\\flash.hex]] PARTS p.bin@0)"
        "flash-backslash-part|error|glimbrel_add_flash_image(flash): PARTS \"a\\p.bin@0x100\" holds a backslash (\\), which CMake takes for a directory separator and turns into /|glimbrel_add_flash_image(flash OUTPUT flash.hex PARTS p.bin@0 [[a\\p.bin@0x100]])")
endif()
set(make_program_Ninja "${NINJA}")
set(make_program_Unix_Makefiles "${MAKE}")

file(REMOVE_RECURSE "${WORK}")
set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 outcome)
    list(GET fields 2 expected)
    list(GET fields 3 calls)
    set(generator_options "")
    list(LENGTH fields field_count)
    if(field_count GREATER 4)
        list(GET fields 4 generator)
        string(MAKE_C_IDENTIFIER "${generator}" generator_id)
        if(NOT make_program_${generator_id})
            message(STATUS "${name} skipped: no build program for ${generator} given")
            continue()
        endif()
        set(generator_options -G "${generator}" "-DCMAKE_MAKE_PROGRAM=${make_program_${generator_id}}")
    endif()
    set(source "${WORK}/${name}")
    string(REPLACE "{source}" "${source}" expected "${expected}")
    string(REPLACE "{semicolon}" ";" expected "${expected}")
    string(REPLACE "{semicolon}" ";" calls "${calls}")
    string(REPLACE "\\n" "\n" calls "${calls}")
    while(calls MATCHES "^(.*)\n==> ([^\n]*)\n(.*)$")
        set(calls "${CMAKE_MATCH_1}")
        file(WRITE "${source}/${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}\n")
    endwhile()
    file(WRITE "${source}/p.bin" "payload")
    file(WRITE "${source}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\nproject(${name} NONE)\n"
        "find_package(glimbrel 1 CONFIG REQUIRED)\n${calls}\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${source}/build" "-DCMAKE_PREFIX_PATH=${PREFIX}"
            ${generator_options}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX REPLACE "\n *" " " flat "${out}")
    string(REGEX MATCHALL "CMake Warning" warnings "${out}")
    list(LENGTH warnings warning_count)
    if(outcome STREQUAL "error")
        set(expected_kind "CMake Error")
        set(status_right NOT status STREQUAL "0")
    else()
        set(expected_kind "CMake Warning")
        set(status_right status STREQUAL "0" AND warning_count EQUAL 1)
    endif()
    string(FIND "${flat}" "${expected}" expected_at)
    if(NOT (${status_right}) OR NOT flat MATCHES "${expected_kind}" OR expected_at EQUAL -1)
        string(APPEND failures "${name}: expected a ${outcome} matching '${expected}', status ${status}:\n${out}\n")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
