# glimbrel_add_boot_image() and glimbrel_add_flash_image() calls a project
# can get wrong, each configured in a project of its own against the
# package installed in PREFIX: the configure must stop (or, for an address
# glimbrel would read only in part, warn) with a message that names the
# mistake.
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
    "pad-without-size|error|PAD needs SLOT_SIZE <size>|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 PAD)"
    "fill-without-pad|error|FILL needs PAD|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 4K FILL 0)"
    "hex-without-slot-address|error|HEX needs SLOT_ADDRESS <address>|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 HEX)"
    "srec-without-slot-address|error|SREC needs SLOT_ADDRESS <address>|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 4K SREC)"
    "size-typo|error|SLOT_SIZE \"32KB\" is not a size: give bytes in decimal or 0x hexadecimal, optionally followed by K \\(KiB\\) or M \\(MiB\\)|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 32KB)"
    "size-octal|error|SLOT_SIZE \"0100\" is not a size|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 0100)"
    "size-below-header|error|SLOT_SIZE 0x3FF \\(1023 bytes\\) is not between the 1024-byte header and 4 GiB|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 0x3FF)"
    "slot-past-4-GiB|error|the slot at 0xFFFFF000 with SLOT_SIZE 8K ends past 4 GiB|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_ADDRESS 0xFFFFF000 SLOT_SIZE 8K)"
    "slot-address-typo|error|SLOT_ADDRESS \"0x1_0000\" is not an address|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_ADDRESS 0x1_0000 HEX)"
    "fill-not-a-byte|error|FILL \"0x100\" is not a byte|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_SIZE 4K PAD FILL 0x100)"
    "formats-without-objcopy|error|PAD, HEX and SREC are made with objcopy, but no objcopy is known|unset(CMAKE_OBJCOPY)\nglimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1 SLOT_ADDRESS 0 HEX)"
    "flash-extension|error|OUTPUT flash.elf must end in .bin, .hex or .srec|glimbrel_add_flash_image(flash OUTPUT flash.elf PARTS p.bin@0)"
    "flash-base-for-hex|error|BASE is for a .bin OUTPUT. a .hex file holds the parts' addresses itself|glimbrel_add_flash_image(flash OUTPUT flash.hex PARTS p.bin@0 BASE 0)"
    "flash-image-without-slot|error|PARTS img is a boot image without SLOT_ADDRESS|glimbrel_add_boot_image(img PAYLOAD p.bin LOAD_ADDRESS 1)\nglimbrel_add_flash_image(flash OUTPUT flash.bin PARTS img)"
    "flash-part-unknown|error|PARTS p.bin is neither a target nor <file>@<address>|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin)"
    "flash-part-address-typo|error|PARTS p.bin@0x1_0: \"0x1_0\" is not an address|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0x1_0)"
    "flash-size-typo|error|SIZE \"256KiB\" is not a size|glimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0 SIZE 256KiB)"
    "flash-without-srec-cat|error|srec_cat is needed to combine the parts but was not found .*install SRecord \\(Debian: srecord\\)|set(GLIMBREL_SREC_CAT /nonexistent/srec_cat CACHE FILEPATH \"\")\nglimbrel_add_flash_image(flash OUTPUT flash.bin PARTS p.bin@0)"
    "flash-program-without-objcopy|error|PARTS app is a program, which is converted with objcopy, but no objcopy is known|unset(CMAKE_OBJCOPY)\nadd_executable(app IMPORTED)\nglimbrel_add_flash_image(flash OUTPUT flash.bin PARTS app)"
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
