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
