// Thread queues: how a blocking call of the main thread waits for the receive context.
//
// The main thread sleeps on a queue until a callback in the receive context signals it. While it
// sleeps the machine goes on with external interrupts enabled (the console runs its idle thread),
// so replies and alarms are delivered; the caller's machine state word is as it was when it
// wakes. A signal with no thread asleep on the queue is not kept: callers test their own
// completion flag, with interrupts off, before they sleep.
#pragma once

#include "platform/gctypes.h"

using lwpq_t = u32;

// A new, empty queue in *queue: 0, or a negative value when none is left.
s32 LWP_InitQueue(lwpq_t* queue);
void LWP_CloseQueue(lwpq_t queue);
// Sleeps until LWP_ThreadSignal(queue): 0 once woken, a negative value for no such queue.
s32 LWP_ThreadSleep(lwpq_t queue);
// Wakes the thread asleep on queue, if any.
void LWP_ThreadSignal(lwpq_t queue);
