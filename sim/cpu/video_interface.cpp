#include "sim/cpu/video_interface.h"

#include "platform/memory.h"
#include "sim/machine.h"

#include <algorithm>

namespace sim {

using namespace hw;

namespace {

// Lines of one field (one retrace): 525 and 625 lines a frame, two fields to a frame; and
// samples of one line at 13.5 MHz.
constexpr u64 kLinesNtsc = 263;
constexpr u64 kLinesPal = 313;
constexpr u64 kLineSamples = 858;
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
    switch (offset) {
    case offset_of(VI_VTR):
        return static_cast<u16>((interlaced ? height / 2 : height) << 4 |
                                (pal ? kEquPal : kEquNtsc));
    case offset_of(VI_DCR):
        return static_cast<u16>(VI_DCR_ENABLE | (interlaced ? 0 : VI_DCR_NONINTERLACED) |
                                pal_standard(mode) << VI_DCR_FORMAT_SHIFT);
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

bool VideoInterface::pal() const {
    return (half(offset_of(VI_DCR)) >> VI_DCR_FORMAT_SHIFT & 3) == 1;
}

VideoInterface::Beam VideoInterface::beam_of(u32 di, u64 frame_cycles) const {
    const u64 lines = pal() ? kLinesPal : kLinesNtsc;
    // The second field starts at the frame's line 263 (314 in PAL).
    const u32 first_field_lines = static_cast<u32>(lines) - 1;
    const u32 line = di >> VI_DI_LINE_SHIFT & 0x3FF;
    const u64 field = line > first_field_lines ? 1 : 0;
    const u64 in_field = std::max<u32>(line - (field == 1 ? first_field_lines : 0), 1);
    // The beam is on line 1 + cycle * lines / frame_cycles: it reaches the line at the first
    // cycle where that holds.
    const u64 cycle = ((in_field - 1) * frame_cycles + lines - 1) / lines;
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
        .enabled = (dcr & VI_DCR_ENABLE) != 0,
        .format = static_cast<u32>(dcr >> VI_DCR_FORMAT_SHIFT & 3),
    };
}

u16 VideoInterface::read(u32 offset, u64 cycle, u64 frame_cycles) {
    const u64 lines = pal() ? kLinesPal : kLinesNtsc;
    const u64 position = std::min(cycle, frame_cycles - 1) * lines;
    switch (offset) {
    case offset_of(VI_VCT):
        return static_cast<u16>(1 + position / frame_cycles);
    case offset_of(VI_HCT):
        return static_cast<u16>(1 + position % frame_cycles * kLineSamples / frame_cycles);
    default:
        break;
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
