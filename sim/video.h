// The video interface: the mode set up by the program, the frame buffer it shows, and the
// retrace rate that paces the virtual clock.
#pragma once

#include "platform/video.h"
#include "sim/trace.h"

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
};

} // namespace sim
