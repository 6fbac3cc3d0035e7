// The Bluetooth stack's inner interfaces: hci (the controller, its links and their ACL data),
// l2cap (the channel records and their signalling) and the completion slot through which the
// blocking calls wait. Everything here runs with interrupts off: in the receive context, or in
// a call of the main thread that has masked them.
#pragma once

#include "bluetooth/bte.h"
#include "platform/gctypes.h"

// --- hci ---

// Baseband links the stack keeps at once: the seven active devices of a piconet.
constexpr int HCI_MAX_LINKS = 7;
// The largest L2CAP payload the stack takes in (its MTU, L2CAP's default) and the basic header.
constexpr u16 L2CAP_MTU = 672;
constexpr u32 L2CAP_HEADER = 4;

// The controller as the stack drives it.
enum class HciState {
    Closed,   // the device is not open, or its reads failed
    Down,     // open, the start-up sequence not run (or failed)
    Starting, // Reset and the start-up sequence under way
    Ready,    // started: inquiries and links may be asked for
};

// Opens the controller's device (closing the one a failed transfer left first) and keeps its
// event and data reads outstanding: 0, the negative IOS error of the open, or IPC_EIO when the
// reads could not be handed over.
s32 hci_open();
HciState hci_state();
// Sends Reset and the start-up sequence (Down to Starting).
void hci_start();
// Drops every link and channel and starts the controller afresh: Reset and the start-up
// sequence again, ahead of every command queued before.
void hci_restart();
// Starts an inquiry of at most max_responses answers (0: no limit), repeated while none comes:
// 0, or ERR_MEM when the command queue is full.
s32 hci_inquiry(u8 max_responses);
// Copies the answers of the last inquiry, the most recent first, into at most max entries: how
// many were copied.
int hci_inquiry_results(inquiry_entry* entries, int max);
// The link to the device at address (6 bytes, least significant first), asked of the controller
// when there is none: its index, or -1 when no link record or command slot is free.
int hci_link_open(const u8* address);
bool hci_link_up(int link);
// The stack's one-second timer: the time-out of the command the controller has not answered.
void hci_tick();
// Writes one L2CAP frame (basic header for cid, then len bytes) on the link, in as many ACL
// packets as the controller's packet length needs; they are held until the controller has room.
// 0, ERR_MEM without enough free packet buffers, ERR_CONN when the link is not up.
s32 hci_send_frame(int link, u16 cid, const u8* data, u16 len);

// --- l2cap ---

// One whole L2CAP frame (basic header included) arrived on the link.
void l2cap_input(int link, u8* frame, u16 len);
// The link is up: channels waiting for it go on.
void l2cap_link_up(int link);
// The link failed or was dropped: its channels close, a connection waiting for one of them
// failing with error (an errno value).
void l2cap_link_down(int link, int error);
// The stack's one-second timer: signalling time-outs.
void l2cap_tick();

// --- the completion slot (bte) ---

// The blocking operation the main thread waits for.
enum class BteWait { Start, Inquiry, Connect };

// Makes op the operation the slot waits for; bte_wait() then sleeps until it completes.
void bte_arm(BteWait op);
// Sleeps until the armed operation completes: its result.
s32 bte_wait();
// Completes the armed operation with result, if it is op; a negative result carries error (an
// errno value), which bte_wait leaves in errno.
void bte_complete(BteWait op, s32 result, int error = 0);
// Completes whatever operation is armed with result and error.
void bte_abort(s32 result, int error);
// Fails a call that did not wait: sets errno to error and gives result.
s32 bte_fail(s32 result, int error);

// --- test-only resets: the module state as at power-on, for a test's fresh machine ---

void hci_test_reset();
void l2cap_test_reset();
