# Entry of the sample programs: a stack of their own in .bss, the C part, then a branch to
# itself, since nothing is left to return to once the loader has handed the machine over.

    .section .text.start, "ax"
    .globl _start
_start:
    lis     r1, stack_top@ha
    addi    r1, r1, stack_top@l
    li      r0, 0
    stwu    r0, -16(r1)
    bl      sample_main
done:
    b       done

    .section .bss
    .balign 16
    .space  4096
stack_top:

    .section .note.GNU-stack, "", @progbits
