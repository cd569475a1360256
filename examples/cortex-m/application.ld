/* The application copied to RAM: everything is linked at the load address
 * the image names, where the bootloader copies the payload, vector table
 * first. .data is initialised in place by that copy; .bss is not in the
 * image and is cleared at start. GLIMBREL_PAYLOAD_ORIGIN, the image's load
 * address, comes from the fragment glimbrel_add_boot_image() writes for
 * application_image, and RAM_END from CMakeLists.txt (--defsym); the
 * startup_ symbols are what startup.c sets up and starts from. */
INCLUDE application.layout.ld

MEMORY
{
    RAM (rwx) : ORIGIN = GLIMBREL_PAYLOAD_ORIGIN, LENGTH = RAM_END - GLIMBREL_PAYLOAD_ORIGIN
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
