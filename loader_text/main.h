// loader_text's driver: the key wait shared by its phases, the Wii Remote key flags and the
// Wii Remote event callback that sets them.
#pragma once

#include "platform/gctypes.h"

#include <atomic>

// Wii Remote key flags: 0 at program start, set to 1 by the Wii Remote event callback on a new
// press, read and cleared by the driver. Each access is one relaxed whole-word load or store.
extern std::atomic<s32> buttonA;
extern std::atomic<s32> buttonUP;
extern std::atomic<s32> buttonDOWN;

struct wiimote_record;

// The event callback of every Wii Remote record, in the Bluetooth stack's receive context: on a
// state change (code 1) it clears the three flags, then sets each whose button is newly down in
// the record (down now, not held since the previous report). Other codes leave the flags.
void wiimote_event(wiimote_record* record, s32 event_code);

// Prints prompt as one line, then waits, one retrace per pass, until A is newly pressed on the
// controller in port 1 or buttonA is set, and clears buttonA: a press acts once. Lasts at least
// one frame.
void wait_for_a(const char* prompt);

// Tests only, with the machine of the run still on: ends the Wii Remote session a run left
// under way (its records released, as at the session's end), forgets the network receiver and
// clears the key flags.
void loader_text_test_reset();
