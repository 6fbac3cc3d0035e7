// The console's hardware registers that the sample programs use, read and written with single
// volatile accesses as the hardware wants them, and the memory views they go through.
#ifndef SAMPLES_HARDWARE_H
#define SAMPLES_HARDWARE_H

typedef unsigned int u32;
typedef unsigned short u16;

#define REG32(addr) (*(volatile u32*)(addr))
#define REG16(addr) (*(volatile u16*)(addr))

// Adding this to a physical address gives its uncached view: stores reach memory at once; and
// its cached view.
#define UNCACHED 0xC0000000u
#define CACHED 0x80000000u

// Video interface: display configuration (bits 8-9 the format: 0 NTSC, 1 PAL, 2 MPAL), the
// top field's frame buffer (bits 23-0 the physical address, shifted right by 5 when bit 28 is
// set), the current line of the frame (1 to 525, 625 in PAL: it runs over both fields of the
// interlaced frame).
#define VI_DCR REG16(0xCC002002u)
#define VI_DCR_FORMAT(dcr) (((dcr) >> 8) & 3u)
#define VI_TFBL REG32(0xCC00201Cu)
#define VI_FBL_SHIFTED 0x10000000u
#define VI_FBL_ADDRESS 0x00FFFFFFu
#define VI_VCT REG16(0xCC00202Cu)

// The line the frame's second field starts in (half-way through it): 263, 313 in PAL.
static inline u16 vi_second_field_line(void) {
    return VI_DCR_FORMAT(VI_DCR) == 1 ? 313 : 263;
}

// Whether a field started between two reads of the current line, last and line: the line went
// back to the frame's top, or into the second field (second, vi_second_field_line's).
static inline int vi_field_started(u16 last, u16 line, u16 second) {
    return line < last || (last < second && line >= second);
}

// The physical address that a frame-buffer register's value fbl holds.
static inline u32 vi_fbl_physical(u32 fbl) {
    const u32 base = fbl & VI_FBL_ADDRESS;
    return (fbl & VI_FBL_SHIFTED) != 0 ? base << 5 : base;
}

// Serial interface, channel 0 (controller 1): the button word is the input high word's top
// half.
#define SI_C0_IN_HIGH REG32(0xCC006404u)
#define PAD_A 0x0100u
#define PAD_START 0x1000u

// Expansion interface channel 1: parameter, control and data words. The USB Gecko is its
// device 0.
#define EXI1_PARAM REG32(0xCC006814u)
#define EXI1_CONTROL REG32(0xCC006820u)
#define EXI1_DATA REG32(0xCC006824u)
#define EXI_SELECT_DEVICE0_32MHZ 0xD0u
#define EXI_IMMEDIATE_4_BYTES_READ_WRITE 0x39u
#define EXI_START 0x01u
#define GECKO_SEND 0xB0000000u
#define GECKO_TAKEN 0x04000000u

#endif
