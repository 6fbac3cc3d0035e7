// Motion: accelerometer readings turned into forces and orientation angles, and the smoothing
// of the angles.
#include "wiiuse/internal.h"

#include <cmath>

namespace {

constexpr float kDegrees = 180.0f / 3.14159265f;

} // namespace

accel_calibration accel_default_calibration() {
    // A remote at rest reads about 0x80 on each axis and about 0x1A more at 1 g.
    return accel_calibration{{0x80, 0x80, 0x80}, {0x9A, 0x9A, 0x9A}};
}

void accel_update(accel_state& accel, const accel_calibration& cal, const u8* raw, bool smooth,
                  float alpha) {
    for (int i = 0; i < 3; ++i) {
        accel.raw[i] = raw[i];
        const int span = cal.g[i] - cal.zero[i];
        // A calibration with no span (a broken or forged one) gives no force rather than a
        // division by zero.
        accel.gforce[i] = span == 0 ? 0.0f : static_cast<float>(raw[i] - cal.zero[i]) / span;
    }
    accel.roll = std::atan2(accel.gforce[0], accel.gforce[2]) * kDegrees;
    accel.pitch = std::atan2(accel.gforce[1], accel.gforce[2]) * kDegrees;
    if (smooth) {
        accel_smooth(accel, 1, alpha);
        accel_smooth(accel, 2, alpha);
    }
}

void accel_smooth(accel_state& accel, s32 type, float alpha) {
    if (type == 1) {
        accel.sroll = alpha * accel.roll + (1 - alpha) * accel.sroll;
    } else if (type == 2) {
        accel.spitch = alpha * accel.pitch + (1 - alpha) * accel.spitch;
    }
}
