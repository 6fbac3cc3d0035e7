// Platform calls: thread queues, on which the program's one thread waits for the receive
// context.
#include "platform/lwp.h"

#include "sim/machine.h"

s32 LWP_InitQueue(lwpq_t* queue) {
    return sim::machine().queues().init(queue);
}

void LWP_CloseQueue(lwpq_t queue) {
    sim::machine().queues().close(queue);
}

s32 LWP_ThreadSleep(lwpq_t queue) {
    sim::Machine& m = sim::machine();
    sim::ThreadQueues& queues = m.queues();
    if (!queues.valid(queue)) {
        return -1;
    }
    if (m.trace().active()) {
        m.trace().add({{"ev", "thread_sleep"}, {"queue", queue}});
    }
    queues.sleep_on(queue);
    // Awake again however the sleep ends (a fault, the end of the run).
    struct Awake {
        sim::ThreadQueues& q;
        ~Awake() { q.wake_up(); }
    } awake{queues};
    m.sleep_until([&queues] { return queues.woken(); });
    if (m.trace().active()) {
        m.trace().add({{"ev", "thread_wake"}, {"queue", queue}});
    }
    return 0;
}

void LWP_ThreadSignal(lwpq_t queue) {
    sim::machine().queues().signal(queue);
}
