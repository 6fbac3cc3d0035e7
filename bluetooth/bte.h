// The Bluetooth host stack: HCI and L2CAP over the console's Bluetooth controller, reached through
// IOS's USB device "/dev/usb/oh1/57e/305".
//
// Blocking calls (bte_start, bte_inquiry, bte_connect) put the main thread to sleep on one
// completion slot: only one of them may be outstanding at a time. Received frames are handed to a
// channel's receive function in the receive context. Every call is safe against that context.
#pragma once

#include "platform/gctypes.h"

// One device that answered an inquiry: its address and class of device, least significant byte
// first, as the controller delivers them.
struct inquiry_entry {
    u8 address[6];
    u8 cod[3];
};
static_assert(sizeof(inquiry_entry) == 9);

// The stack's record of one L2CAP channel, from a pool of 14.
struct bte_pcb;

// Receive function of a channel: arg is the value given to bte_arg, buffer and len one frame.
using bte_recv_fn = s32 (*)(void* arg, void* buffer, u16 len);

// Errors of the stack's calls. A failed call also sets errno to what went wrong: ENODEV without
// a controller, ETIMEDOUT for a page, signalling or command time-out, ECONNREFUSED for a refused
// channel, EIO for another failure of the controller or its transfers, ENOMEM or ENOBUFS without
// memory or a record, ENOTCONN for a channel not open, EALREADY for a record in use, EINVAL for
// a bad argument.
constexpr s32 ERR_MEM = -1;  // no memory (no packet buffer)
constexpr s32 ERR_CONN = -6; // channel not open, refused or failed
constexpr s32 ERR_VAL = -7;  // no channel record

// Sets the stack up: pools, the controller's device, its event and data reads, the one-second
// timer. Called once.
void bte_init();
// Resets the controller and runs the start-up sequence: 0, 0 at once when already started, or a
// negative value when a command failed.
s32 bte_start();
// With fresh = 1 a new inquiry, repeated while no device answers (with fresh = 0 the last one's
// answers, when it had any); fills at most max entries, the most recent answer first: the number
// of devices found, ERR_VAL without entries or room for one, ERR_CONN when the stack is not
// started or the controller failed the inquiry.
s32 bte_inquiry(inquiry_entry* entries, s32 max, u8 fresh);
// A zeroed channel record from the pool, or null when it is empty.
bte_pcb* bte_new();
// Sets the value handed back as the first argument of the channel's receive function.
void bte_arg(bte_pcb* pcb, void* arg);
// Opens an L2CAP channel with psm to the device at address (6 bytes, least significant first),
// creating the baseband link first if there is none: 0 once open, ERR_VAL without a record,
// ERR_MEM without a link record or a packet buffer for the request, ERR_CONN when the record is in
// use, the stack not started, or the channel refused or failed (a channel refused or unanswered
// on a link that is up also restarts the controller, which drops every link). receive may be
// null: frames dropped.
s32 bte_connect(bte_pcb* pcb, const u8* address, u8 psm, bte_recv_fn receive);
// Sends len bytes as one L2CAP frame on the channel: 0 once queued for the controller (it goes
// when the controller has room), ERR_MEM without enough free packet buffers or for a frame longer
// than the device takes (its MTU), ERR_CONN when the channel is not open.
s32 bte_sendmessage(bte_pcb* pcb, const void* message, u16 len);

// Tests only: forgets everything the stack holds (pools, controller state, the completion slot)
// so that the next bte_init sets it up afresh on a new machine.
void bte_test_reset();
