/* Code in flash, .data linked for RAM and loaded from flash (AT>), .bss
   and a NOLOAD section in RAM, .far at a fixed address past a gap. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
ENTRY(start)
SECTIONS
{
    .text : { KEEP(*(.text.start)) *(.text*) } > FLASH
    .rodata : { *(.rodata*) } > FLASH
    .far 0x08000400 : { KEEP(*(.far)) } > FLASH
    .data : { *(.data*) } > RAM AT> FLASH
    .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
    .scratch (NOLOAD) : { *(.scratch) } > RAM
    /DISCARD/ : { *(.ARM.exidx*) *(.eh_frame*) }
}
