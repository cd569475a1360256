# The images every device table is made from, as payload size and load
# address pairs: every zero fill length of the CRC (4 - size % 4), an empty
# payload, and a few KiB. Included by the Cortex-M tests and families/.
set(device_images
    0 0x20004000
    1 0x08000000
    2 0x00000000
    3 0x20000100
    4 0xFFFFFFFC
    4099 0x00010000)

# Adds the commands that make each image: `program` (glimbrel_device_cases
# built for the caller) writes the payload and the host glimbrel wraps it,
# in a folder of its own under the caller's binary folder, since glimbrel
# writes boot_img_crc32.bin where it runs. Sets `image_arguments` (size,
# load address and file of each, for the table command) and `image_files`.
# `kind` names the images in the build's messages.
function(device_test_images program kind)
    set(images ${device_images})
    set(arguments "")
    set(files "")
    while(images)
        list(POP_FRONT images size load_address)
        set(folder "${CMAKE_CURRENT_BINARY_DIR}/images/${size}")
        file(MAKE_DIRECTORY "${folder}")
        add_custom_command(OUTPUT "${folder}/boot_img_crc32.bin"
            COMMAND ${program} payload ${size} "${folder}/payload.bin"
            COMMAND glimbrel "${folder}/payload.bin" ${load_address}
            WORKING_DIRECTORY "${folder}"
            DEPENDS glimbrel ${program}
            COMMENT "Making the ${kind} test image with a ${size}-byte payload")
        list(APPEND arguments ${size} ${load_address} "${folder}/boot_img_crc32.bin")
        list(APPEND files "${folder}/boot_img_crc32.bin")
    endwhile()
    set(image_arguments "${arguments}" PARENT_SCOPE)
    set(image_files "${files}" PARENT_SCOPE)
endfunction()
