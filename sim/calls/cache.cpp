// Platform calls: caches. Simulated memory has no cache to keep; each operation is recorded,
// with its range checked as the processor would.
#include "platform/cache.h"

#include "sim/machine.h"

namespace {

void record(const char* op, u32 addr, u32 len) {
    sim::Machine& m = sim::machine();
    // A range of 0 bytes touches no cache line, wherever it lies.
    if (len != 0) {
        m.memory().cpu(addr, len);
    }
    if (m.trace().active()) {
        m.trace().add({{"ev", "cache"}, {"op", op}, {"addr", addr}, {"len", len}});
    }
}

} // namespace

void DCFlushRange(u32 addr, u32 len) {
    record("DCFlushRange", addr, len);
}

void DCFlushRangeNoSync(u32 addr, u32 len) {
    record("DCFlushRangeNoSync", addr, len);
}

void DCInvalidateRange(u32 addr, u32 len) {
    record("DCInvalidateRange", addr, len);
}

void ICInvalidateRange(u32 addr, u32 len) {
    record("ICInvalidateRange", addr, len);
}
