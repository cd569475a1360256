/* The application runs from RAM: everything is linked at the load address
 * the image names, where the bootloader copies the payload, vector table
 * first. .data is initialised in place by that copy; .bss is not in the
 * image and is cleared at start. LOAD_ADDRESS and RAM_END come from
 * CMakeLists.txt (--defsym). */
MEMORY
{
    RAM (rwx) : ORIGIN = LOAD_ADDRESS, LENGTH = RAM_END - LOAD_ADDRESS
}

ENTRY(startup_reset)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
    } > RAM

    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data*)
        . = ALIGN(4);
        __data_end__ = .;
    } > RAM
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
