/* The bootloader's place: code and constants in flash below the application
 * slot, data and stack in the RAM below the application's load address.
 * SLOT_ADDRESS and LOAD_ADDRESS come from CMakeLists.txt (--defsym). */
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
        __data_start__ = .;
        *(.data*)
        . = ALIGN(4);
        __data_end__ = .;
    } > RAM AT > FLASH
    __etext = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > RAM

    __StackTop = ORIGIN(RAM) + LENGTH(RAM);
}
