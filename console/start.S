# Start-up of a console program linked at 0x80A00000: the DOL header that describes the program
# image itself, the entry, and the exception stubs that the start-up copies to the vectors.

# The memory image from 0x80A00000 to the end of the data is a DOL file of its own: this header
# (228 bytes), then the code at file offset 0x100, loaded at 0x80A00100, then one data section
# with the read-only and writable data; the zero-filled region follows in memory. The linker
# script gives the sizes and the data's place.
    .section .header, "a"
    .long   0x100, 0, 0, 0, 0, 0, 0                     # text file offsets
    .long   __dol_data_offset, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .long   __text_start, 0, 0, 0, 0, 0, 0              # text load addresses
    .long   __data_start, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .long   __dol_text_size, 0, 0, 0, 0, 0, 0           # text sizes
    .long   __dol_data_size, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .long   __bss_start, __dol_bss_size                 # zero-filled region
    .long   _start                                      # entry point

# Special-purpose registers.
    .set    HID0, 1008
    .set    HID4, 1011
    .set    HID0_ICE, 0x8000        # instruction cache enable
    .set    HID0_DCE, 0x4000        # data cache enable
    .set    HID0_DCFI, 0x0400       # data cache flash invalidate
    .set    HID4_SBE, 0x0200        # upper half: secondary BATs (4-7, the second bank) enabled

    .section .text.start, "ax"
    .globl  _start
_start:
    # HID4 is the console processor's own register: writing it is what marks a program for the
    # console rather than its predecessor. The secondary BATs that map the second bank stay on.
    mfspr   r3, HID4
    oris    r3, r3, HID4_SBE
    mtspr   HID4, r3
    isync

    # Caches on. A data cache that was off holds nothing of ours: invalidate it as it comes on.
    mfspr   r3, HID0
    andi.   r4, r3, HID0_DCE
    bne     1f
    ori     r4, r3, HID0_DCE | HID0_DCFI
    mtspr   HID0, r4
    isync
    mtspr   HID0, r3
1:  ori     r3, r3, HID0_ICE | HID0_DCE
    mtspr   HID0, r3
    isync

    # The main stack, above the image; a zero back chain ends the stack trace.
    lis     r1, __stack_top@ha
    addi    r1, r1, __stack_top@l
    li      r0, 0
    stwu    r0, -16(r1)
    # No small-data areas in this program (-msdata=none): r2 and r13 point nowhere.
    li      r2, 0
    li      r13, 0

    # The zero-filled region, word by word (its ends are 32-byte aligned).
    lis     r3, __bss_start@ha
    addi    r3, r3, __bss_start@l
    lis     r4, __bss_end@ha
    addi    r4, r4, __bss_end@l
2:  cmplw   r3, r4
    bge     3f
    stw     r0, 0(r3)
    addi    r3, r3, 4
    b       2b
3:
    bl      console_start           # never returns
4:  b       4b

# Exception stubs, copied to the vectors by the start-up (they run untranslated, at the
# vector's physical address). The decrementer only rearms itself: nothing here uses it.
    .section .text, "ax"
    .globl  decrementer_stub, decrementer_stub_end
decrementer_stub:
    mtsprg0 r3
    lis     r3, 0x7FFF
    ori     r3, r3, 0xFFFF
    mtdec   r3
    mfsprg0 r3
    rfi
decrementer_stub_end:

# Every other exception is a fault of the program: the stub passes the vector's offset (the
# start-up patches the `li`) to exception_entry, by its physical address.
    .globl  fault_stub, fault_stub_vector, fault_stub_end
fault_stub:
    mtsprg0 r3
    mtsprg1 r4
fault_stub_vector:
    li      r3, 0
    lis     r4, (exception_entry - 0x80000000)@ha
    addi    r4, r4, (exception_entry - 0x80000000)@l
    mtctr   r4
    bctr
fault_stub_end:

# Untranslated still: switches translation back on, onto the interrupt stack, and calls
# console_fault(vector, srr0, srr1, dar, dsisr), which reports the fault and never returns.
exception_entry:
    mfsrr0  r4
    mfsrr1  r5
    mfdar   r6
    mfdsisr r7
    lis     r1, __irq_stack_top@ha
    addi    r1, r1, __irq_stack_top@l
    li      r0, 0
    stwu    r0, -16(r1)
    lis     r8, console_fault@ha
    addi    r8, r8, console_fault@l
    mtsrr0  r8
    li      r8, 0x2032              # floating point, translation on, recoverable; interrupts off
    mtsrr1  r8
    rfi

    .section .note.GNU-stack, "", @progbits
