/* qemu-system-riscv32 -M virt: RAM from 0x80000000, where -bios none starts. */
MEMORY
{
    RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 1M
}

ENTRY(family_start)

SECTIONS
{
    .text : { KEEP(*(.text.start)) *(.text*) } > RAM
    .rodata : { *(.rodata*) *(.srodata*) } > RAM
    .data : { *(.data*) *(.sdata*) } > RAM
    .bss (NOLOAD) : ALIGN(4)
    {
        family_bss_start = .;
        *(.sbss*)
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        family_bss_end = .;
    } > RAM
    family_stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
