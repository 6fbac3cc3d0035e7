/*
 * Turns one sample per scan of the controller and the Reset button into the menu's choose, down
 * and up events. Scan_Pad_Tolvane() updates the shared state, and the three query functions only
 * read it, so hold times count scans rather than clock time.
 */
#include "loader_gfx/pad.h"

#include "platform/pad.h"
#include "platform/processor.h"

u32 buttons = 0;
u32 buttons_held = 0;
u8 lastbuttonpressed = 0;
u16 downtime = 0;
u16 reset_held = 0;
u16 reset_timepressed = 0;
u16 reset_released = 0;
u8 reset_direction = 0;

namespace {

// Scans of the Reset button's hold after which it chooses.
constexpr u16 kLongPress = 90;
// A held Up or Down repeats at every kRepeatEvery-th scan of the hold timer above kRepeatAfter.
constexpr u16 kRepeatAfter = 20;
constexpr u16 kRepeatEvery = 5;

// Up and Down share one timer, so switching between them without a gap keeps the count. It is 0 on
// the first held scan and 20 fails the strict comparison, so repeats come at 25, 30, 35.
bool repeats(u16 bit) {
    return (buttons_held & bit) && downtime % kRepeatEvery == 0 && downtime > kRepeatAfter;
}

} // namespace

bool reset_button_down() {
    return (hw_read32(PI_INTSR) & PI_RESET_RELEASED) == 0;
}

void Scan_Pad_Tolvane() {
    buttons_held = PAD_ButtonsHeld(0);
    buttons = PAD_ButtonsDown(0);
    reset_released = 0;
    // reset_held still describes the previous scan here. The first scan that sees the button down
    // leaves the count at 0, so it takes 92 such scans in a row to exceed 90.
    if (reset_held != 0) {
        if (!reset_button_down()) {
            reset_timepressed = 0;
            reset_released = 1;
        } else {
            ++reset_timepressed;
        }
    }
    reset_held = reset_button_down() ? 1 : 0;
    if (buttons_held & (PAD_BUTTON_UP | PAD_BUTTON_DOWN)) {
        if (lastbuttonpressed == 1) {
            ++downtime;
        } else {
            lastbuttonpressed = 1;
            downtime = 0;
        }
    } else {
        lastbuttonpressed = 0;
        downtime = 0;
    }
}

bool choose_requested() {
    return (buttons & PAD_BUTTON_A) || reset_timepressed > kLongPress;
}

bool move_down_requested() {
    return (buttons & PAD_BUTTON_DOWN) || repeats(PAD_BUTTON_DOWN) ||
           (reset_released == 1 && reset_direction == 0);
}

bool move_up_requested() {
    return (buttons & PAD_BUTTON_UP) || repeats(PAD_BUTTON_UP) ||
           (reset_released == 1 && reset_direction == 1);
}

void pad_test_reset() {
    buttons = 0;
    buttons_held = 0;
    lastbuttonpressed = 0;
    downtime = 0;
    reset_held = 0;
    reset_timepressed = 0;
    reset_released = 0;
    reset_direction = 0;
}
