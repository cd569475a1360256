/* The application that runs in place: code, constants and the initial
 * values of .data are linked into the slot right after the image's header,
 * where the payload lies in flash, vector table first; startup.c copies
 * .data into RAM and clears .bss. The bootloader's RAM is free once it has
 * jumped, so all of it is the application's. GLIMBREL_PAYLOAD_ORIGIN
 * (the slot + 1024) and GLIMBREL_PAYLOAD_LENGTH (the rest of the slot)
 * come from the fragment glimbrel_add_boot_image() writes for
 * in_place_image, and RAM_END from CMakeLists.txt (--defsym). */
INCLUDE in-place.layout.ld

MEMORY
{
    FLASH (rx) : ORIGIN = GLIMBREL_PAYLOAD_ORIGIN, LENGTH = GLIMBREL_PAYLOAD_LENGTH
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = RAM_END - 0x20000000
}

ENTRY(startup_reset)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
    } > FLASH

    .data : ALIGN(4)
    {
        startup_data_start = .;
        *(.data*)
        . = ALIGN(4);
        startup_data_end = .;
    } > RAM AT > FLASH
    startup_data_load = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        startup_bss_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        startup_bss_end = .;
    } > RAM

    startup_stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
