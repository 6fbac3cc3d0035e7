// Thread queues: the main thread sleeps on one while the console's idle thread takes what the
// machine has for the program (wait.cpp), until a callback in the receive context signals it.
#include "platform/lwp.h"
#include "console/hardware.h"

namespace {

constexpr u32 kQueues = 8;
struct Queue {
    bool used;
    bool sleeping;
    bool woken;
};
Queue queues[kQueues];

} // namespace

s32 LWP_InitQueue(lwpq_t* queue) {
    for (u32 i = 0; i < kQueues; ++i) {
        if (!queues[i].used) {
            queues[i] = Queue{true, false, false};
            *queue = i;
            return 0;
        }
    }
    return -1;
}

void LWP_CloseQueue(lwpq_t queue) {
    if (queue < kQueues) {
        queues[queue] = Queue{};
    }
}

// The console's idle thread runs while the main thread sleeps: replies and alarms are delivered
// whatever the sleeper's machine state word says.
s32 LWP_ThreadSleep(lwpq_t queue) {
    if (queue >= kQueues || !queues[queue].used) {
        return -1;
    }
    Queue& q = queues[queue];
    q.sleeping = true;
    while (!q.woken) {
        console::idle();
    }
    q.sleeping = false;
    q.woken = false;
    return 0;
}

void LWP_ThreadSignal(lwpq_t queue) {
    if (queue < kQueues && queues[queue].sleeping) {
        queues[queue].woken = true;
    }
}
