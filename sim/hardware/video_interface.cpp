#include "sim/hardware/video_interface.h"

#include "platform/memory.h"
#include "sim/fault.h"
#include "sim/machine.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace sim {

using namespace hw;

namespace {

// The TV standards the video encoder takes, by the display configuration's format (0 NTSC,
// 1 PAL, 2 MPAL): the lines of a frame (two fields to a frame, each of as many half-lines), the
// samples of a line at 13.5 MHz, and the colour burst's blanking of the four fields of the
// colour sequence (BBOI: fields 1 and 3, BBEI: 2 and 4) as the public register documentation
// gives it. MPAL is PAL colour on NTSC's raster, and its burst blanking is NTSC's. With them, the
// timing the loader leaves for its 480- and 528-line pictures: the odd and the even field's
// vertical blanking and the horizontal timing.
struct Standard {
    const char* name;
    u32 lines;
    u32 line_samples;
    u32 bboi;
    u32 bbei;
    u32 vto;
    u32 vte;
    u32 htr0;
    u32 htr1;
};
constexpr Standard kNtsc{"NTSC",     525,        858,        0x410C410C, 0x40ED40ED,
                         0x00030018, 0x00020019, 0x476901AD, 0x02EA5140};
constexpr Standard kStandards[3] = {
    kNtsc,
    {"PAL", 625, 864, 0x4D2B4D6D, 0x4D8A4D4C, 0x0018003A, 0x0017003B, 0x4B6A01B0, 0x02F85640},
    {"MPAL", kNtsc.lines, kNtsc.line_samples, kNtsc.bboi, kNtsc.bbei, kNtsc.vto, kNtsc.vte,
     kNtsc.htr0, kNtsc.htr1},
};
constexpr u32 kFormatDebug = 3;
// The equalisation the loader's timing has: 6 half-lines in the 525-line standards, 5 in PAL.
constexpr u16 kEquNtsc = 6;
constexpr u16 kEquPal = 5;
// Pixels of a unit of the picture configuration, bytes of a unit of the stride.
constexpr u32 kPixelsPerUnit = 16;
constexpr u32 kBytesPerUnit = 32;
constexpr u32 kDefaultWidth = 640;
constexpr u32 kDefaultHeightNtsc = 480;
constexpr u32 kDefaultHeightPal = 528;

constexpr u32 offset_of(u32 addr) {
    return addr - VI_BASE;
}

u32 pal_standard(const GXRModeObj& mode) {
    return (mode.viTVMode >> 2) & 3;
}

const Standard& standard_of(u32 format) {
    return kStandards[format < kFormatDebug ? format : 0];
}

std::string hex(u32 v, int digits) {
    char s[12];
    std::snprintf(s, sizeof s, "0x%0*X", digits, v);
    return s;
}

// A frame-buffer register's address: shifted right by 5 with bit 28, as it stands without.
u32 fb_address(u32 fbl) {
    return (fbl & VI_FBL_SHIFTED) != 0 ? (fbl & 0x00FFFFFF) << 5 : fbl & 0x00FFFFFF;
}

} // namespace

VideoInterface::VideoInterface(Machine& m) : m_(m), seen_frame_(m.clock().frame()) {}

u16 VideoInterface::preset(u32 offset) const {
    const Video& video = m_.video();
    const GXRModeObj& mode = video.shown_mode();
    const u32 fb = video.shown_framebuffer();
    const bool interlaced = (mode.viTVMode & 1) == 0;
    const bool pal = pal_standard(mode) == 1;
    // The bottom field starts one line down: the interlaced modes show every other line in it.
    const u32 width = mode.fbWidth != 0 ? mode.fbWidth : kDefaultWidth;
    const u32 bottom = fb == 0 ? 0 : fb + (interlaced ? width * 2 : 0);
    const auto fbl = [](u32 addr) {
        return addr == 0 ? 0 : VI_FBL_SHIFTED | (addr & PHYSICAL_MASK) >> 5;
    };
    const u32 height =
        mode.xfbHeight != 0 ? mode.xfbHeight : (pal ? kDefaultHeightPal : kDefaultHeightNtsc);
    const u32 wpl = (width + kPixelsPerUnit - 1) / kPixelsPerUnit;
    const Standard& standard = standard_of(pal_standard(mode));
    const auto high = [](u32 v) { return static_cast<u16>(v >> 16); };
    const auto low = [](u32 v) { return static_cast<u16>(v); };
    switch (offset) {
    case offset_of(VI_VTR):
        return static_cast<u16>((interlaced ? height / 2 : height) << 4 |
                                (pal ? kEquPal : kEquNtsc));
    case offset_of(VI_DCR):
        return static_cast<u16>(VI_DCR_ENABLE | (interlaced ? 0 : VI_DCR_NONINTERLACED) |
                                pal_standard(mode) << VI_DCR_FORMAT_SHIFT);
    case offset_of(VI_HTR0):
        return high(standard.htr0);
    case offset_of(VI_HTR0) + 2:
        return low(standard.htr0);
    case offset_of(VI_HTR1):
        return high(standard.htr1);
    case offset_of(VI_HTR1) + 2:
        return low(standard.htr1);
    case offset_of(VI_VTO):
        return high(standard.vto);
    case offset_of(VI_VTO) + 2:
        return low(standard.vto);
    case offset_of(VI_VTE):
        return high(standard.vte);
    case offset_of(VI_VTE) + 2:
        return low(standard.vte);
    case offset_of(VI_BBOI):
        return high(standard.bboi);
    case offset_of(VI_BBOI) + 2:
        return low(standard.bboi);
    case offset_of(VI_BBEI):
        return high(standard.bbei);
    case offset_of(VI_BBEI) + 2:
        return low(standard.bbei);
    case offset_of(VI_TFBL):
        return static_cast<u16>(fbl(fb) >> 16);
    case offset_of(VI_TFBL) + 2:
        return static_cast<u16>(fbl(fb));
    case offset_of(VI_BFBL):
        return static_cast<u16>(fbl(bottom) >> 16);
    case offset_of(VI_BFBL) + 2:
        return static_cast<u16>(fbl(bottom));
    case offset_of(VI_PICCONF):
        return static_cast<u16>(wpl << 8 | (interlaced ? 2 * wpl : wpl));
    default:
        return 0;
    }
}

u16 VideoInterface::half(u32 offset) const {
    const auto& w = written_[offset / 2];
    return w ? *w : preset(offset);
}

u64 VideoInterface::field_half_lines() const {
    return standard_of(half(offset_of(VI_DCR)) >> VI_DCR_FORMAT_SHIFT & 3).lines;
}

VideoInterface::Beam VideoInterface::beam_of(u32 di, u64 frame_cycles) const {
    const u64 half_lines = field_half_lines();
    // The line's first half-line in the frame; the second field starts at the frame's middle.
    const u32 line = di >> VI_DI_LINE_SHIFT & 0x3FF;
    const u64 half_line = 2 * (std::max<u32>(line, 1) - 1);
    const u64 field = half_line >= half_lines ? 1 : 0;
    const u64 in_field = half_line - field * half_lines;
    // The beam is on the field's half-line cycle * half_lines / frame_cycles: it reaches the
    // line at the first cycle where that holds.
    const u64 cycle = (in_field * frame_cycles + half_lines - 1) / half_lines;
    return Beam{field, std::min(cycle, frame_cycles - 1)};
}

void VideoInterface::catch_up(u64 cycle, u64 frame_cycles) {
    const u64 frame = m_.clock().frame();
    const u64 now = std::min(cycle, frame_cycles - 1);
    // From the last look (excluded) to now (included); frames are compared first, as their
    // lengths in cycles differ.
    if (frame < seen_frame_ || (frame == seen_frame_ && now <= seen_cycle_)) {
        return;
    }
    const auto after_look = [&](u64 k, u64 c) {
        return k > seen_frame_ || (k == seen_frame_ && c > seen_cycle_);
    };
    for (u32 i = 0; i < kInterrupts; ++i) {
        const u32 at = offset_of(VI_DI0) + 4 * i;
        const u32 di = word(at);
        if ((di & VI_DI_ENABLE) == 0 || (di & VI_DI_RAISED) != 0) {
            continue;
        }
        // Two whole frames hold both fields; otherwise the line's passes in the frames of the
        // span.
        const Beam beam = beam_of(di, frame_cycles);
        bool passed = frame - seen_frame_ >= 3;
        for (u64 k = seen_frame_; k <= frame && !passed; ++k) {
            passed = k % 2 == beam.field && after_look(k, beam.cycle) &&
                     (k < frame || beam.cycle <= now);
        }
        if (passed) {
            written_[at / 2] = static_cast<u16>((di | VI_DI_RAISED) >> 16);
        }
    }
    seen_frame_ = frame;
    seen_cycle_ = now;
}

bool VideoInterface::interrupting(u64 cycle, u64 frame_cycles) {
    catch_up(cycle, frame_cycles);
    for (u32 i = 0; i < kInterrupts; ++i) {
        const u32 di = word(offset_of(VI_DI0) + 4 * i);
        if ((di & VI_DI_ENABLE) != 0 && (di & VI_DI_RAISED) != 0) {
            return true;
        }
    }
    return false;
}

std::optional<u64> VideoInterface::next_interrupt(u64 cycle, u64 frame_cycles) {
    catch_up(cycle, frame_cycles);
    std::optional<u64> next;
    for (u32 i = 0; i < kInterrupts; ++i) {
        const u32 di = word(offset_of(VI_DI0) + 4 * i);
        if ((di & VI_DI_ENABLE) == 0 || (di & VI_DI_RAISED) != 0) {
            continue;
        }
        const Beam beam = beam_of(di, frame_cycles);
        if (beam.field == m_.clock().frame() % 2 && beam.cycle > cycle) {
            next = std::min(next.value_or(beam.cycle), beam.cycle);
        }
    }
    return next;
}

void VideoInterface::on_retrace() const {
    const u16 dcr = half(offset_of(VI_DCR));
    if ((dcr & VI_DCR_ENABLE) == 0 || (dcr & VI_DCR_RESET) != 0) {
        return;
    }
    const u32 format = dcr >> VI_DCR_FORMAT_SHIFT & 3;
    if (format == kFormatDebug) {
        throw MachineFault("video interface: the display enabled (display configuration " +
                               hex(dcr, 4) + " at " + hex(VI_DCR, 8) +
                               ") in format 3, the debug format, which no TV standard has",
                           VI_DCR);
    }
    const Standard& standard = kStandards[format];
    const u16 vtr = half(offset_of(VI_VTR));
    const u32 equ = vtr & 0xF;
    const u32 acv = vtr >> 4 & 0x3FF;
    // A progressive field is whole lines: half a line shorter than an interlaced one.
    const u32 expected = standard.lines - ((dcr & VI_DCR_NONINTERLACED) != 0 ? 1 : 0);
    struct Record {
        const char* name;
        u32 addr;
    };
    for (const Record r : {Record{"odd", VI_VTO}, Record{"even", VI_VTE}}) {
        const u32 blanking = word(offset_of(r.addr));
        const u32 half_lines = 3 * equ + (blanking & 0x3FF) + 2 * acv + (blanking >> 16 & 0x3FF);
        if (half_lines != expected) {
            throw MachineFault(
                "video interface: the " + std::string(r.name) +
                    " field has 3 * EQU + PRB + 2 * ACV + PSB = " + std::to_string(half_lines) +
                    " half-lines (vertical timing " + hex(vtr, 4) + " at " + hex(VI_VTR, 8) +
                    ", blanking " + hex(blanking, 8) + " at " + hex(r.addr, 8) + "); a field of " +
                    standard.name + " has " + std::to_string(expected),
                r.addr);
        }
    }
    for (const Record r :
         {Record{"fields 1 and 3 (BBOI)", VI_BBOI}, Record{"fields 2 and 4 (BBEI)", VI_BBEI}}) {
        const u32 blanking = word(offset_of(r.addr));
        const u32 expected_blanking = r.addr == VI_BBOI ? standard.bboi : standard.bbei;
        if (blanking != expected_blanking) {
            throw MachineFault("video interface: the burst blanking of " + std::string(r.name) +
                                   " is " + hex(blanking, 8) + " at " + hex(r.addr, 8) + "; " +
                                   standard.name + "'s is " + hex(expected_blanking, 8),
                               r.addr);
        }
    }
}

Video::ScanOut VideoInterface::scan_out() const {
    const u16 vtr = half(offset_of(VI_VTR));
    const u16 dcr = half(offset_of(VI_DCR));
    const u16 picconf = half(offset_of(VI_PICCONF));
    return Video::ScanOut{
        .top = fb_address(word(offset_of(VI_TFBL))),
        .bottom = fb_address(word(offset_of(VI_BFBL))),
        .width = (picconf >> 8 & 0x7F) * kPixelsPerUnit,
        .stride = (picconf & 0xFF) * kBytesPerUnit,
        .lines = static_cast<u32>(vtr >> 4 & 0x3FF),
        .interlaced = (dcr & VI_DCR_NONINTERLACED) == 0,
        // Held in reset, the interface shows nothing.
        .enabled = (dcr & VI_DCR_ENABLE) != 0 && (dcr & VI_DCR_RESET) == 0,
        .format = static_cast<u32>(dcr >> VI_DCR_FORMAT_SHIFT & 3),
    };
}

u16 VideoInterface::read(u32 offset, u64 cycle, u64 frame_cycles) {
    if (offset == offset_of(VI_VCT) || offset == offset_of(VI_HCT)) {
        // The half-line of the frame the beam is on, and how far into it, in frame_cycles'.
        const u64 half_lines = field_half_lines();
        const u64 position = std::min(cycle, frame_cycles - 1) * half_lines;
        const u64 half_line = m_.clock().frame() % 2 * half_lines + position / frame_cycles;
        if (offset == offset_of(VI_VCT)) {
            return static_cast<u16>(1 + half_line / 2);
        }
        const u64 samples =
            standard_of(half(offset_of(VI_DCR)) >> VI_DCR_FORMAT_SHIFT & 3).line_samples;
        const u64 in_line = half_line % 2 * frame_cycles + position % frame_cycles;
        return static_cast<u16>(1 + in_line * samples / (2 * frame_cycles));
    }
    if (offset >= offset_of(VI_DI0) && offset < offset_of(VI_DI0) + 4 * kInterrupts) {
        catch_up(cycle, frame_cycles);
    }
    return half(offset);
}

void VideoInterface::write(u32 offset, u16 value, u64 cycle, u64 frame_cycles) {
    if (offset >= offset_of(VI_DI0) && offset < offset_of(VI_DI0) + 4 * kInterrupts) {
        // What passed before the write counts before it: a clear clears it.
        catch_up(cycle, frame_cycles);
    }
    written_[offset / 2] = value;
    switch (offset) {
    case offset_of(VI_VTR):
    case offset_of(VI_DCR):
    case offset_of(VI_TFBL):
    case offset_of(VI_TFBL) + 2:
    case offset_of(VI_BFBL):
    case offset_of(VI_BFBL) + 2:
    case offset_of(VI_PICCONF):
        programmed_ = true;
        break;
    default:
        break;
    }
    if (programmed_) {
        m_.video().set_scan_out(scan_out());
    }
}

} // namespace sim
