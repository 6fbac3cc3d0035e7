// OSReport: where the console's text is mirrored, line by line, for emulators of the console,
// which intercept the function by its name and log each call's formatted text. On the console
// itself the text is on the screen: the function does nothing, and stays a real call.
#include "console/hardware.h"

extern "C" __attribute__((noinline, noclone, used)) void OSReport(const char* /*format*/, ...) {
    asm volatile("" : : : "memory");
}
