/* As a hosted program is linked: the first load segment also holds the ELF
   and program headers, which objcopy -O binary leaves out; every section is
   loaded at its link address, .far after an alignment gap. */
ENTRY(start)
SECTIONS
{
    . = 0x10000 + SIZEOF_HEADERS;
    .text : { KEEP(*(.text.start)) *(.text*) }
    .rodata : { *(.rodata*) }
    . = ALIGN(0x100);
    .far : { KEEP(*(.far)) }
    .data : { *(.data*) }
    .bss : { *(.bss*) *(COMMON) }
    .scratch (NOLOAD) : { *(.scratch) }
    .empty : { empty_start = .; }
    /DISCARD/ : { *(.ARM.exidx*) *(.eh_frame*) }
}
