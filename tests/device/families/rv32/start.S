/* Start-up for qemu's RISC-V virt machine with -bios none: qemu loads the
 * ELF into RAM, .data included, so only .bss needs clearing. A trap ends
 * the run with a message instead of a loop through address 0. */
    /* The CSR instructions, apart from the -march the C code is built for. */
    .option arch, +zicsr
    .section .text.start, "ax"
    .globl family_start
family_start:
    la sp, family_stack_top
    la t0, family_trap
    csrw mtvec, t0
    la t0, family_bss_start
    la t1, family_bss_end
1:  bgeu t0, t1, 2f
    sw zero, 0(t0)
    addi t0, t0, 4
    j 1b
2:  call main
    call family_port_end

    .balign 4
family_trap:
    csrr a0, mcause
    j family_port_trap
