#include "sim/runtime/front_end.h"

#include <thread>

namespace sim::runtime {

void Pacer::wait(u64 frame_us) {
    const auto now = std::chrono::steady_clock::now();
    due_ += std::chrono::microseconds(frame_us);
    if (now - due_ > std::chrono::milliseconds(250)) {
        due_ = now;
    }
    std::this_thread::sleep_until(due_);
}

} // namespace sim::runtime
