// bte: the stack's set-up, start, inquiry, and the one completion slot on which the main thread
// sleeps while a blocking call runs. Each call masks interrupts around its own work, so the
// receive context never sees the stack half-changed; the thread-queue sleep lets them in.
#include "bluetooth/stack.h"

#include "platform/alarm.h"
#include "platform/ios.h"
#include "platform/lwp.h"
#include "platform/processor.h"

#include <cerrno>
#include <ctime>

namespace {

// At most this many answers are asked of the controller; more means no limit.
constexpr s32 INQUIRY_MAX_RESPONSES = 255;

bool initialised = false;
lwpq_t waiters = 0;
syswd_t timer = 0;

struct CompletionSlot {
    bool armed;
    bool done;
    BteWait op;
    s32 result;
    int error;
};
CompletionSlot slot{};

void tick(syswd_t, void*) {
    hci_tick();
    l2cap_tick();
}

// Opens the controller again when it is closed (a failed transfer, or no device at set-up), then
// runs the start-up unless it is done: 0, or the failure.
s32 start_controller() {
    if (hci_state() == HciState::Closed) {
        const s32 opened = hci_open();
        if (opened < 0) {
            return bte_fail(opened, opened == IPC_EIO ? EIO : ENODEV);
        }
    }
    if (hci_state() == HciState::Ready) {
        return 0;
    }
    bte_arm(BteWait::Start);
    hci_start();
    return bte_wait();
}

} // namespace

void bte_arm(BteWait op) {
    slot = {true, false, op, 0, 0};
}

s32 bte_wait() {
    while (!slot.done) {
        if (LWP_ThreadSleep(waiters) < 0) {
            bte_abort(ERR_CONN, EIO); // no queue to sleep on: nothing could wake the thread
        }
    }
    slot.armed = false;
    if (slot.result < 0) {
        errno = slot.error;
    }
    return slot.result;
}

void bte_complete(BteWait op, s32 result, int error) {
    if (slot.armed && slot.op == op) {
        bte_abort(result, error);
    }
}

void bte_abort(s32 result, int error) {
    if (slot.armed && !slot.done) {
        slot.done = true;
        slot.result = result;
        slot.error = error;
        LWP_ThreadSignal(waiters);
    }
}

s32 bte_fail(s32 result, int error) {
    errno = error;
    return result;
}

void bte_init() {
    if (initialised) {
        return;
    }
    initialised = true;
    const u32 level = cpu_isr_disable();
    LWP_InitQueue(&waiters);
    hci_open();
    const timespec second{1, 0};
    if (SYS_CreateAlarm(&timer) == 0) {
        SYS_SetPeriodicAlarm(timer, &second, &second, tick, nullptr);
    }
    cpu_isr_restore(level);
}

s32 bte_start() {
    const u32 level = cpu_isr_disable();
    const s32 result = start_controller();
    cpu_isr_restore(level);
    return result;
}

s32 bte_inquiry(inquiry_entry* entries, s32 max, u8 fresh) {
    if (entries == nullptr || max <= 0) {
        return bte_fail(ERR_VAL, EINVAL);
    }
    const u32 level = cpu_isr_disable();
    // With fresh = 0 the last inquiry's answers serve, when there are any.
    s32 result = fresh ? 0 : hci_inquiry_results(entries, max);
    // After a failed transfer the controller is opened and started afresh first.
    if (result == 0 && hci_state() == HciState::Closed && start_controller() < 0) {
        result = ERR_CONN; // errno says why
    }
    if (result == 0 && hci_state() == HciState::Down) {
        result = bte_fail(ERR_CONN, ENOTCONN);
    } else if (result == 0) {
        bte_arm(BteWait::Inquiry);
        const s32 sent = hci_inquiry(max > INQUIRY_MAX_RESPONSES ? 0 : static_cast<u8>(max));
        if (sent < 0) {
            bte_complete(BteWait::Inquiry, sent, ENOMEM);
        }
        result = bte_wait();
        if (result > 0) {
            result = hci_inquiry_results(entries, max);
        }
    }
    cpu_isr_restore(level);
    return result;
}

void bte_test_reset() {
    initialised = false;
    waiters = 0;
    timer = 0;
    slot = {};
    hci_test_reset();
    l2cap_test_reset();
}
