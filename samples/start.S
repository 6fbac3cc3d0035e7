# Entry of the sample programs: a stack of their own in .bss, the C part, then back to the
# caller (the loader) with its stack pointer and return address as they were.

    .section .text.start, "ax"
    .globl _start
_start:
    mflr    r0
    mr      r11, r1
    lis     r1, stack_top@ha
    addi    r1, r1, stack_top@l
    stwu    r11, -16(r1)        # back chain: the caller's stack
    stw     r0, 8(r1)           # the caller's return address
    bl      sample_main
    lwz     r0, 8(r1)
    lwz     r1, 0(r1)
    mtlr    r0
    blr

    .section .bss
    .balign 16
    .space  4096
stack_top:

    .section .note.GNU-stack, "", @progbits
