#include "sim/alarms.h"

namespace sim {

// Alarms and queues are numbered from 1, so that 0 never names one.
s32 Alarms::create(syswd_t* alarm) {
    for (size_t i = 0; i < alarms_.size(); ++i) {
        if (!alarms_[i].used) {
            alarms_[i] = Alarm{};
            alarms_[i].used = true;
            *alarm = static_cast<syswd_t>(i + 1);
            return 0;
        }
    }
    return -1;
}

Alarms::Alarm* Alarms::find(syswd_t alarm) {
    if (alarm == 0 || alarm > alarms_.size() || !alarms_[alarm - 1].used) {
        return nullptr;
    }
    return &alarms_[alarm - 1];
}

s32 Alarms::set_periodic(syswd_t alarm, u64 start_us, u64 period_us, alarmcallback callback,
                         void* cbarg) {
    Alarm* a = find(alarm);
    if (a == nullptr || callback == nullptr) {
        return -1;
    }
    if (a->queued) {
        irq_.cancel(*a->queued);
    }
    a->callback = callback;
    a->cbarg = cbarg;
    a->period_us = period_us;
    arm(alarm, clock_.now_us() + start_us);
    return 0;
}

void Alarms::arm(syswd_t alarm, u64 due_us) {
    alarms_[alarm - 1].queued = irq_.at(due_us, [this, alarm, due_us] {
        Alarm& a = alarms_[alarm - 1];
        a.queued.reset();
        // The next run is set before this one, so that the callback may stop or re-set its
        // alarm. Periods missed while interrupts were off are not made up for: one run, then
        // the next period from now.
        if (a.period_us != 0) {
            const u64 next = due_us + a.period_us;
            arm(alarm, next > clock_.now_us() ? next : clock_.now_us() + a.period_us);
        }
        a.callback(alarm, a.cbarg);
    });
}

s32 Alarms::remove(syswd_t alarm) {
    Alarm* a = find(alarm);
    if (a == nullptr) {
        return -1;
    }
    if (a->queued) {
        irq_.cancel(*a->queued);
    }
    *a = Alarm{};
    return 0;
}

s32 ThreadQueues::init(lwpq_t* queue) {
    for (size_t i = 0; i < used_.size(); ++i) {
        if (!used_[i]) {
            used_[i] = true;
            *queue = static_cast<lwpq_t>(i + 1);
            return 0;
        }
    }
    return -1;
}

bool ThreadQueues::valid(lwpq_t queue) const {
    return queue != 0 && queue <= used_.size() && used_[queue - 1];
}

void ThreadQueues::close(lwpq_t queue) {
    if (valid(queue)) {
        used_[queue - 1] = false;
    }
}

void ThreadQueues::signal(lwpq_t queue) {
    if (valid(queue) && sleeping_on_ == queue) {
        woken_ = true;
    }
}

} // namespace sim
