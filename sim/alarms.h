// The system library's alarms and thread queues, as the simulated console keeps them. Alarms
// raise their callbacks on the processor's interrupt queue; thread queues record which queue
// the program's one thread sleeps on and whether it was signalled.
#pragma once

#include "platform/alarm.h"
#include "platform/lwp.h"
#include "sim/clock.h"
#include "sim/scheduler.h"

#include <array>
#include <optional>

namespace sim {

class Alarms {
  public:
    static constexpr size_t kAlarms = 16;

    Alarms(Clock& clock, Scheduler& irq) : clock_(clock), irq_(irq) {}

    // As SYS_CreateAlarm, SYS_SetPeriodicAlarm and SYS_RemoveAlarm.
    s32 create(syswd_t* alarm);
    s32 set_periodic(syswd_t alarm, u64 start_us, u64 period_us, alarmcallback callback,
                     void* cbarg);
    s32 remove(syswd_t alarm);

  private:
    struct Alarm {
        bool used = false;
        alarmcallback callback = nullptr;
        void* cbarg = nullptr;
        u64 period_us = 0;
        std::optional<Scheduler::Id> queued;
    };

    Alarm* find(syswd_t alarm);
    void arm(syswd_t alarm, u64 due_us);

    Clock& clock_;
    Scheduler& irq_;
    std::array<Alarm, kAlarms> alarms_{};
};

class ThreadQueues {
  public:
    static constexpr size_t kQueues = 16;

    s32 init(lwpq_t* queue);
    void close(lwpq_t queue);
    bool valid(lwpq_t queue) const;
    // The thread goes to sleep on queue; woken() tells when a signal has come.
    void sleep_on(lwpq_t queue) {
        sleeping_on_ = queue;
        woken_ = false;
    }
    void signal(lwpq_t queue);
    bool woken() const { return woken_; }
    void wake_up() { sleeping_on_ = 0; }

  private:
    std::array<bool, kQueues> used_{};
    lwpq_t sleeping_on_ = 0; // 0: the thread is awake
    bool woken_ = false;
};

} // namespace sim
