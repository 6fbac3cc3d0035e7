// The video interface: the mode set up by the program, the frame buffer it shows, and the
// retrace rate that paces the virtual clock.
#pragma once

#include "platform/video.h"
#include "sim/trace.h"

#include <optional>

namespace sim {

class Video {
  public:
    // tv_mode: the code the console reports (VI_NTSC, VI_PAL, ...); it sets the retrace rate
    // until a mode is configured.
    Video(Trace& trace, u32 tv_mode);

    void init();
    // The settings below are pending until flush() makes them the ones shown.
    void configure(const GXRModeObj& mode);
    void set_next_framebuffer(u32 fb);
    void set_black(bool black);
    void flush();

    u32 pending_framebuffer() const { return pending_.fb; }
    const GXRModeObj& pending_mode() const { return pending_.mode; }

    // What the TV shows: the frame buffer (0 before the first flush with one), its mode, and
    // whether the picture is blanked.
    u32 shown_framebuffer() const { return shown_.fb; }
    const GXRModeObj& shown_mode() const { return shown_.mode; }
    bool shown_black() const { return shown_.black; }

    // The picture as the video interface's registers describe it, once a program programs
    // them itself (sim/hardware/video_interface.h): the fields' first lines (physical addresses),
    // the pixels of a line, the bytes from one line of a field to its next, the active lines
    // of a field, interlacing, the display's enable bit and its format (0 NTSC, 1 PAL, 2 MPAL).
    struct ScanOut {
        u32 top = 0;
        u32 bottom = 0;
        u32 width = 0;
        u32 stride = 0;
        u32 lines = 0;
        bool interlaced = true;
        bool enabled = false;
        u32 format = 0;
        bool operator==(const ScanOut&) const = default;
    };
    // From then on the registers, not the mode records, say what the TV shows and how fast.
    void set_scan_out(const ScanOut& scan_out);
    const std::optional<ScanOut>& scan_out() const { return scan_out_; }

    // Length in microseconds of the frame that ends at retrace number frame + 1: 50 Hz for a
    // PAL mode, 59.94 Hz (60000/1001) otherwise, spread evenly over whole microseconds.
    u64 frame_us(u64 frame) const;

  private:
    struct Settings {
        GXRModeObj mode{};
        u32 fb = 0;
        bool black = true; // the video interface starts blanked
    };

    Trace& trace_;
    Settings pending_;
    Settings shown_;
    std::optional<ScanOut> scan_out_;
};

} // namespace sim
