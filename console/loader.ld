/* A console program linked at 0x80A00000: its own DOL header, the code from 0x80A00100, one
   data section (read-only data, the constructor table, writable data), the zero-filled region,
   then the main stack (128 KB) and the interrupt stack (16 KB). */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)

SECTIONS
{
    . = 0x80A00000;
    .header : { KEEP(*(.header)) }
    . = 0x80A00100;
    .text : {
        __text_start = .;
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.glink .iplt .branch_lt)
        . = ALIGN(32);
        __text_end = .;
    }
    .data : ALIGN(32) {
        __data_start = .;
        *(.rodata .rodata.* .sdata2 .sdata2.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(32);
        __data_end = .;
    }
    .bss (NOLOAD) : ALIGN(32) {
        __bss_start = .;
        *(.sbss .sbss.* .sbss2 .sbss2.* .bss .bss.* COMMON)
        . = ALIGN(32);
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(32) {
        . += 128K;
        __stack_top = .;
        . += 16K;
        __irq_stack_top = .;
    }
    __image_end = .;

    __dol_data_offset = __data_start - 0x80A00000;
    __dol_text_size = __text_end - __text_start;
    __dol_data_size = __data_end - __data_start;
    __dol_bss_size = __bss_end - __bss_start;

    .comment 0 : { *(.comment) }
    .gnu.attributes 0 : { KEEP(*(.gnu.attributes)) }
    /* Relocations of indirect functions, which this program has none of. */
    .rela.iplt 0 : { *(.rela.iplt) }
    ASSERT(SIZEOF(.rela.iplt) == 0, "no indirect functions in a console program")
    /DISCARD/ : { *(.note.GNU-stack) *(.eh_frame) *(.eh_frame_hdr) }
}
