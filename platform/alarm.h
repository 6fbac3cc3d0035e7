// System alarms: callbacks on the time base, in the receive context.
//
// An alarm's callback runs at the machine's interrupt points (a retrace wait, a sleep, a
// thread-queue sleep) once its time has come, only while external interrupts are enabled, with
// interrupts off; it must not block.
#pragma once

#include "platform/gctypes.h"

#include <ctime>

using syswd_t = u32;
using alarmcallback = void (*)(syswd_t alarm, void* cbarg);

// A new alarm in *alarm: 0, or a negative value when none is left.
s32 SYS_CreateAlarm(syswd_t* alarm);
// Runs callback first after start, then every period (once for a zero period); setting an alarm
// again replaces what it did. Periods missed while interrupts were off are not made up for: one
// run, then the next period from then. 0, or a negative value for no such alarm, no callback or
// a negative time.
s32 SYS_SetPeriodicAlarm(syswd_t alarm, const timespec* start, const timespec* period,
                         alarmcallback callback, void* cbarg);
// Stops the alarm and frees it: 0, or a negative value for no such alarm.
s32 SYS_RemoveAlarm(syswd_t alarm);
