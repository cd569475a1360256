/* The bootloader's place: code and constants in flash below the application
 * slot, data and stack in the RAM below the copied application's load
 * address. Both come from the fragment glimbrel_add_boot_image() writes
 * for application_image; the startup_ symbols are what startup.c sets up
 * and starts from. */
INCLUDE application.layout.ld

MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = GLIMBREL_SLOT_ORIGIN
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = GLIMBREL_PAYLOAD_ORIGIN - 0x20000000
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
