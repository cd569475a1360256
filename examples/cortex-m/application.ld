/* The application runs from RAM: everything is linked at the load address
 * the image names, where the bootloader copies the payload, vector table
 * first. .data is initialised in place by that copy; .bss is not in the
 * image and is cleared at start. LOAD_ADDRESS and RAM_END come from
 * CMakeLists.txt (--defsym); the startup_ symbols are what startup.c sets
 * up and starts from. */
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
        startup_data_start = .;
        *(.data*)
        . = ALIGN(4);
        startup_data_end = .;
    } > RAM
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
