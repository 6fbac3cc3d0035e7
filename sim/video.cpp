/*
 * Holds two copies of the TV settings: the setters change the pending one, and flush makes it the
 * shown one. The frame length follows the shown mode until a scan-out is set, which then takes
 * precedence. Setters and flush also leave events in the trace.
 */
#include "sim/video.h"

namespace sim {

namespace {

// The broadcast standard of a TV-mode word: bits 2 and up (0 NTSC, 1 PAL, 2 MPAL).
constexpr u32 kStandardShift = 2;

json mode_json(const GXRModeObj& mode) {
    return json{{"tv_mode", mode.viTVMode},
                {"width", mode.fbWidth},
                {"efb_height", mode.efbHeight},
                {"xfb_height", mode.xfbHeight}};
}

} // namespace

Video::Video(Trace& trace, u32 tv_mode) : trace_(trace) {
    // Until the program configures one, the TV runs in the standard the console reports.
    const u32 standard = tv_mode == VI_PAL ? VI_PAL : VI_NTSC;
    pending_.mode = GXRModeObj{standard << kStandardShift, 0, 0, 0};
    // Gives frame_us a standard to read before the first flush.
    shown_ = pending_;
}

void Video::init() {
    trace_.add({{"ev", "video"}, {"op", "init"}});
}

void Video::configure(const GXRModeObj& mode) {
    pending_.mode = mode;
    trace_.add({{"ev", "video"}, {"op", "configure"}, {"mode", mode_json(mode)}});
}

void Video::set_next_framebuffer(u32 fb) {
    pending_.fb = fb;
    trace_.add({{"ev", "video"}, {"op", "set_next_framebuffer"}, {"fb", fb}});
}

void Video::set_black(bool black) {
    pending_.black = black;
    trace_.add({{"ev", "video"}, {"op", "set_black"}, {"black", black}});
}

void Video::flush() {
    // A copy, not a swap: pending_ keeps its values, so changing one setting before the next flush
    // carries the others over.
    shown_ = pending_;
    trace_.add({{"ev", "video"},
                {"op", "flush"},
                {"fb", shown_.fb},
                {"black", shown_.black},
                {"mode", mode_json(shown_.mode)}});
}

void Video::set_scan_out(const ScanOut& scan_out) {
    // An empty scan_out_ equals no value, so the first call is recorded even if all fields are
    // defaults.
    if (scan_out_ == scan_out) {
        return;
    }
    scan_out_ = scan_out;
    trace_.add({{"ev", "video"},
                {"op", "scan_out"},
                {"top", scan_out.top},
                {"bottom", scan_out.bottom},
                {"width", scan_out.width},
                {"stride", scan_out.stride},
                {"lines", scan_out.lines},
                {"interlaced", scan_out.interlaced},
                {"enabled", scan_out.enabled},
                {"format", scan_out.format}});
}

u64 Video::frame_us(u64 frame) const {
    const u32 standard = scan_out_ ? scan_out_->format : shown_.mode.viTVMode >> kStandardShift;
    if (standard == VI_PAL) {
        return 20000;
    }
    constexpr u64 kUsPer60Frames = 1001000;
    // Subtracting rounded-down running totals keeps the fraction from being lost: frames 0, 1 and
    // 2 last 16683, 16683 and 16684 us, together exactly 50050.
    return (frame + 1) * kUsPer60Frames / 60 - frame * kUsPer60Frames / 60;
}

} // namespace sim
