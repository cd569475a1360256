/* The bootloader's place: code and constants in flash below the application
 * slot, data and stack in the RAM below the application's load address.
 * SLOT_ADDRESS and LOAD_ADDRESS come from CMakeLists.txt (--defsym); the
 * startup_ symbols are what startup.c sets up and starts from. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = SLOT_ADDRESS
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = LOAD_ADDRESS - 0x20000000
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
