// The mathematical functions the programs use, freestanding.
#include <cmath>

namespace {

constexpr float kPi = 3.14159265f;

// atan(x) for |x| <= 1, by a minimax polynomial: within 1e-5 radians.
float atan_unit(float x) {
    const float x2 = x * x;
    return x * (0.9998660f +
                x2 * (-0.3302995f + x2 * (0.1801410f + x2 * (-0.0851330f + x2 * 0.0208351f))));
}

} // namespace

extern "C" float atan2f(float y, float x) {
    if (x == 0.0f && y == 0.0f) {
        return 0.0f;
    }
    if (std::fabs(x) >= std::fabs(y)) {
        const float a = atan_unit(y / x);
        return x > 0.0f ? a : (y >= 0.0f ? a + kPi : a - kPi);
    }
    const float a = atan_unit(x / y);
    return y > 0.0f ? kPi / 2 - a : -kPi / 2 - a;
}
