// bte: the stack's set-up, start, inquiry, and the one completion slot on which the main thread
// sleeps while a blocking call runs. Each call masks interrupts around its own work, so the
// receive context never sees the stack half-changed; the thread-queue sleep lets them in.
#include "bluetooth/stack.h"

#include "platform/alarm.h"
#include "platform/lwp.h"
#include "platform/processor.h"

#include <ctime>

namespace {

// At most this many answers are asked of the controller; more means no limit.
constexpr s32 INQUIRY_MAX_RESPONSES = 255;

bool initialised = false;
s32 open_result = ERR_CONN;
lwpq_t waiters = 0;
syswd_t timer = 0;

struct CompletionSlot {
    bool armed;
    bool done;
    BteWait op;
    s32 result;
};
CompletionSlot slot{};

void tick(syswd_t, void*) {
    l2cap_tick();
}

} // namespace

void bte_arm(BteWait op) {
    slot = {true, false, op, 0};
}

s32 bte_wait() {
    while (!slot.done) {
        if (LWP_ThreadSleep(waiters) < 0) {
            bte_abort(ERR_CONN); // no queue to sleep on: nothing could wake the thread
        }
    }
    slot.armed = false;
    return slot.result;
}

void bte_complete(BteWait op, s32 result) {
    if (slot.armed && slot.op == op) {
        bte_abort(result);
    }
}

void bte_abort(s32 result) {
    if (slot.armed && !slot.done) {
        slot.done = true;
        slot.result = result;
        LWP_ThreadSignal(waiters);
    }
}

void bte_init() {
    if (initialised) {
        return;
    }
    initialised = true;
    const u32 level = cpu_isr_disable();
    LWP_InitQueue(&waiters);
    open_result = hci_open();
    const timespec second{1, 0};
    if (SYS_CreateAlarm(&timer) == 0) {
        SYS_SetPeriodicAlarm(timer, &second, &second, tick, nullptr);
    }
    cpu_isr_restore(level);
}

s32 bte_start() {
    const u32 level = cpu_isr_disable();
    s32 result = 0;
    switch (hci_state()) {
    case HciState::Ready:
        break;
    case HciState::Closed:
        result = open_result < 0 ? open_result : ERR_CONN;
        break;
    case HciState::Down:
    case HciState::Starting: // a restart under way: its end is the start's
        bte_arm(BteWait::Start);
        hci_start();
        result = bte_wait();
        break;
    }
    cpu_isr_restore(level);
    return result;
}

s32 bte_inquiry(inquiry_entry* entries, s32 max, u8 fresh) {
    if (entries == nullptr || max <= 0) {
        return ERR_VAL;
    }
    const u32 level = cpu_isr_disable();
    // With fresh = 0 the last inquiry's answers serve, when there are any.
    s32 result = fresh ? 0 : hci_inquiry_results(entries, max);
    const HciState s = hci_state();
    if (result == 0 && s != HciState::Ready && s != HciState::Starting) {
        result = ERR_CONN;
    } else if (result == 0) {
        bte_arm(BteWait::Inquiry);
        const s32 sent = hci_inquiry(max > INQUIRY_MAX_RESPONSES ? 0 : static_cast<u8>(max));
        if (sent < 0) {
            bte_complete(BteWait::Inquiry, sent);
        }
        result = bte_wait();
        if (result > 0) {
            result = hci_inquiry_results(entries, max);
        }
    }
    cpu_isr_restore(level);
    return result;
}
