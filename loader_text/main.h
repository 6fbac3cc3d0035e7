// loader_text's driver: the key wait shared by its phases and the Wii Remote key flags.
#pragma once

#include "platform/gctypes.h"

#include <atomic>

// Wii Remote key flags: 0 at program start, set to 1 by the Wii Remote event callback on a new
// press, read and cleared by the driver. Each access is one relaxed whole-word load or store.
extern std::atomic<s32> buttonA;
extern std::atomic<s32> buttonUP;
extern std::atomic<s32> buttonDOWN;

// Prints prompt as one line, then waits, one retrace per pass, until A is newly pressed on the
// controller in port 1 or buttonA is set. Lasts at least one frame; does not clear buttonA.
void wait_for_a(const char* prompt);
