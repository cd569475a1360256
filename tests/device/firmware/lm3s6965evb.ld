/* The lm3s6965's memory: 256 KiB of flash at 0, 64 KiB of SRAM at
 * 0x20000000. The vector table comes first in flash, where the core reads
 * its initial stack pointer and reset handler; the startup_ symbols are
 * what the example's startup.c sets up and starts from. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

ENTRY(startup_reset)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    /* libgcc's unwinding tables, should a helper of it bring any. */
    .ARM.exidx :
    {
        *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
    } > FLASH

    .data :
    {
        startup_data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        startup_data_end = .;
    } > SRAM AT > FLASH
    startup_data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        startup_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        startup_bss_end = .;
    } > SRAM

    startup_stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
}
