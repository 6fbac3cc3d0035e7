// Platform calls: system alarms on the virtual clock.
#include "platform/alarm.h"

#include "sim/machine.h"

namespace {

// A time in microseconds, or nullopt for a negative or malformed one.
std::optional<u64> microseconds(const timespec* t) {
    if (t == nullptr || t->tv_sec < 0 || t->tv_nsec < 0 || t->tv_nsec >= 1'000'000'000) {
        return std::nullopt;
    }
    return static_cast<u64>(t->tv_sec) * 1'000'000 + static_cast<u64>(t->tv_nsec) / 1000;
}

} // namespace

s32 SYS_CreateAlarm(syswd_t* alarm) {
    return sim::machine().alarms().create(alarm);
}

s32 SYS_SetPeriodicAlarm(syswd_t alarm, const timespec* start, const timespec* period,
                         alarmcallback callback, void* cbarg) {
    const auto start_us = microseconds(start);
    const auto period_us = microseconds(period);
    if (!start_us || !period_us) {
        return -1;
    }
    return sim::machine().alarms().set_periodic(alarm, *start_us, *period_us, callback, cbarg);
}

s32 SYS_RemoveAlarm(syswd_t alarm) {
    return sim::machine().alarms().remove(alarm);
}
