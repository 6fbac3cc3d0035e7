// The video interface's registers (0xCC002000-0xCC0020FF, 16-bit halves; a 32-bit access is two
// of them): what a started program reads of the display the loader set up, and what a program
// that sets the display up itself programs. Once it writes the timing, the display
// configuration, a field's frame buffer or the picture configuration, those registers say what
// the TV shows (Video::ScanOut): the active lines of a field (ACV), the interlacing, the
// fields' frame buffers and the stride and width of their lines (STD, WPL).
//
// The beam counts the lines of the whole interlaced frame, as on the console: the current line
// (VCT) runs from 1 to 525 (625 in PAL) over the frame's two fields, the second field starting
// half-way through line 263 (313). The machine's frame is one field, and the fields of a frame
// alternate with the frame count. A display interrupt (0 to 3) that is enabled is raised when
// the beam reaches its line, in the field that line is in. While an enabled one is raised, the
// interface asks the processor interface for its interrupt.
//
// Each field is scanned out only as its TV standard has it: while the display is enabled, a
// field whose half-lines (3 * EQU + PRB + 2 * ACV + PSB) or colour burst blanking differ from
// those of the standard of the display configuration's format is a machine fault naming the
// record, as a TV would lose the picture.
#pragma once

#include "platform/gctypes.h"
#include "sim/video.h"

#include <array>
#include <optional>

namespace sim {

class Machine;

namespace hw {

constexpr u32 VI_BASE = 0xCC002000;
constexpr u32 VI_SIZE = 0x100;
constexpr u32 VI_VTR = 0xCC002000;     // 16-bit vertical timing: ACV << 4 | EQU
constexpr u32 VI_DCR = 0xCC002002;     // 16-bit display configuration
constexpr u32 VI_HTR0 = 0xCC002004;    // horizontal timing 0: HCS << 24 | HCE << 16 | HLW
constexpr u32 VI_HTR1 = 0xCC002008;    // horizontal timing 1: HBS640 << 17 | HBE640 << 7 | HSY
constexpr u32 VI_VTO = 0xCC00200C;     // odd field's vertical blanking: PSB << 16 | PRB
constexpr u32 VI_VTE = 0xCC002010;     // even field's
constexpr u32 VI_BBOI = 0xCC002014;    // burst blanking of fields 1 and 3
constexpr u32 VI_BBEI = 0xCC002018;    // burst blanking of fields 2 and 4
constexpr u32 VI_TFBL = 0xCC00201C;    // top-field frame buffer
constexpr u32 VI_BFBL = 0xCC002024;    // bottom-field frame buffer
constexpr u32 VI_VCT = 0xCC00202C;     // 16-bit current line of the frame, from 1
constexpr u32 VI_HCT = 0xCC00202E;     // 16-bit position in the line, 1 at its start
constexpr u32 VI_DI0 = 0xCC002030;     // display interrupts 0 to 3, one word each
constexpr u32 VI_PICCONF = 0xCC002048; // 16-bit picture configuration: WPL << 8 | STD
// Frame-buffer register: bit 28 set means the low 24 bits hold the address shifted right by 5.
constexpr u32 VI_FBL_SHIFTED = 0x10000000;
// Display configuration bits.
constexpr u16 VI_DCR_ENABLE = 0x0001;
constexpr u16 VI_DCR_RESET = 0x0002;
constexpr u16 VI_DCR_NONINTERLACED = 0x0004;
constexpr int VI_DCR_FORMAT_SHIFT = 8; // 0 NTSC, 1 PAL, 2 MPAL
// Display interrupt word: raised (written 0 to clear), enabled, its line in bits 16-25.
constexpr u32 VI_DI_RAISED = 0x80000000;
constexpr u32 VI_DI_ENABLE = 0x10000000;
constexpr int VI_DI_LINE_SHIFT = 16;

} // namespace hw

class VideoInterface {
  public:
    explicit VideoInterface(Machine& m);

    // The half at offset (even, below VI_SIZE) with the beam at cycle of a field of
    // frame_cycles processor cycles; a write with the beam there.
    u16 read(u32 offset, u64 cycle, u64 frame_cycles);
    void write(u32 offset, u16 value, u64 cycle, u64 frame_cycles);
    // Whether an enabled display interrupt is raised, with the beam at cycle.
    bool interrupting(u64 cycle, u64 frame_cycles);
    // The cycle of this field, after cycle, at which the beam reaches the line of an enabled
    // display interrupt not raised yet; nullopt when none is in the rest of the field.
    std::optional<u64> next_interrupt(u64 cycle, u64 frame_cycles);
    // A new field starts: a field the enabled display would scan out against its standard
    // throws MachineFault naming the record.
    void on_retrace() const;

  private:
    static constexpr u32 kHalves = hw::VI_SIZE / 2;
    static constexpr u32 kInterrupts = 4;

    // What the half reads as while the program has not written it: the loader's display (its
    // mode and frame buffer), the timing it left for that mode, 0 elsewhere.
    u16 preset(u32 offset) const;
    u16 half(u32 offset) const;
    u32 word(u32 offset) const { return u32{half(offset)} << 16 | half(offset + 2); }
    // Half-lines of a field: the frame's lines, two fields to a frame.
    u64 field_half_lines() const;
    // The field (0 or 1) an enabled display interrupt word's line is in, and the cycle of that
    // field at which the beam reaches it.
    struct Beam {
        u64 field;
        u64 cycle;
    };
    Beam beam_of(u32 di, u64 frame_cycles) const;
    // Raises the enabled display interrupts whose line the beam has passed since the last look,
    // the beam being at cycle now.
    void catch_up(u64 cycle, u64 frame_cycles);
    Video::ScanOut scan_out() const;

    Machine& m_;
    std::array<std::optional<u16>, kHalves> written_{};
    bool programmed_ = false; // the program has written what the picture depends on
    // Where the beam was at the last look for the display interrupts: frame, cycle.
    u64 seen_frame_ = 0;
    u64 seen_cycle_ = 0;
};

} // namespace sim
