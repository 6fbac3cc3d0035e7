/* A program whose sections are linked outside the cached segment: its text (and so its entry
   point) at the physical address 0x00006000, its data and zero-filled memory in the uncached
   segment from 0xC0007000. The ELF loader places them all in the cached segment. The code
   reaches its data only through the uncached addresses, and its text only by relative
   branches, so it runs wherever the cached and uncached views of that memory are mapped. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)

SECTIONS
{
    .text 0x00006000 : { *(.text.start) *(.text .text.*) }
    .data 0xC0007000 : { *(.rodata .rodata.*) *(.data .data.* .sdata .sdata.*) }
    .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) }
}
