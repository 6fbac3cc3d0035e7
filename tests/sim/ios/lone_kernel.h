// The I/O processor's kernel alone, over a memory, clock, trace and interrupt scheduler of its
// own, for the tests of its request handling and of one device: no request of these tests waits
// for a later answer, and one that does fails the test.
#pragma once

#include "sim/ios/kernel.h"

#include <gtest/gtest.h>

#include <functional>

namespace support {

struct LoneKernel {
    sim::Memory memory;
    sim::Clock clock;
    sim::Trace trace{clock};
    sim::Scheduler irq;
    sim::ios::Kernel kernel{memory, clock, trace, irq,
                            [](const std::function<bool()>&) { FAIL() << "a request waited"; }};
};

} // namespace support
