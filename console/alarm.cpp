// System alarms on the time base. Their callbacks run at the wait points (wait.cpp), in the
// receive context.
#include "platform/alarm.h"
#include "console/hardware.h"

namespace {

// A slot's index in this fixed table is the handle callers keep. Setting an alarm turns its times
// into time base ticks; alarms_run compares them with the clock and makes the callbacks itself.
constexpr u32 kAlarms = 8;
struct Alarm {
    bool used;
    bool armed;
    u64 due;
    u64 period;
    alarmcallback callback;
    void* cbarg;
};
Alarm alarms[kAlarms];

u64 ticks(const timespec& t) {
    // Multiplying before dividing keeps the fraction: 1,000,000 ns become 60,750 ticks.
    return static_cast<u64>(t.tv_sec) * console::TB_TICKS_PER_SECOND +
           static_cast<u64>(t.tv_nsec) * console::TB_TICKS_PER_SECOND / 1000000000;
}

} // namespace

void console::alarms_run() {
    const u64 now = time_base();
    for (u32 i = 0; i < kAlarms; ++i) {
        Alarm& a = alarms[i];
        if (!a.armed || now < a.due) {
            continue;
        }
        if (a.period == 0) {
            a.armed = false;
        } else {
            // Missed periods give one callback, not several: due 1000, period 100 and now 1250
            // move due to 1300.
            while (a.due <= now) {
                a.due += a.period;
            }
        }
        // The slot is already updated, so the callback may set or remove its own alarm.
        a.callback(i, a.cbarg);
    }
}

s32 SYS_CreateAlarm(syswd_t* alarm) {
    for (u32 i = 0; i < kAlarms; ++i) {
        if (!alarms[i].used) {
            alarms[i] = Alarm{true, false, 0, 0, nullptr, nullptr};
            *alarm = i;
            return 0;
        }
    }
    return -1;
}

s32 SYS_SetPeriodicAlarm(syswd_t alarm, const timespec* start, const timespec* period,
                         alarmcallback callback, void* cbarg) {
    if (alarm >= kAlarms || !alarms[alarm].used) {
        return -1;
    }
    Alarm& a = alarms[alarm];
    a.due = console::time_base() + ticks(*start);
    a.period = ticks(*period);
    a.callback = callback;
    a.cbarg = cbarg;
    // A null callback leaves the alarm disarmed, so alarms_run never calls through null.
    a.armed = callback != nullptr;
    return 0;
}

s32 SYS_RemoveAlarm(syswd_t alarm) {
    if (alarm >= kAlarms || !alarms[alarm].used) {
        return -1;
    }
    alarms[alarm] = Alarm{};
    return 0;
}
