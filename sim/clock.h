// The simulated console's virtual clock. Time moves only when the machine waits: at a
// retrace, in a sleep, in a device's answer. A scripted run is thus the same on every host.
#pragma once

#include "platform/gctypes.h"

namespace sim {

class Clock {
  public:
    u64 now_us() const { return now_us_; }
    u64 frame() const { return frame_; }
    void advance_us(u64 us) { now_us_ += us; }
    // Moves on to us; the clock never goes back.
    void advance_to(u64 us) { now_us_ = us > now_us_ ? us : now_us_; }
    // A retrace: one more video frame has passed.
    void count_frame() { ++frame_; }

  private:
    u64 now_us_ = 0;
    u64 frame_ = 0;
};

} // namespace sim
