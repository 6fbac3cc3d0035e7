// loader_gfx's input: the GameCube controller in port 1 and the console's Reset button, sampled
// once per pass of the menu, with a hold timer for key repeat on Up and Down and the Reset
// button's hold time and release. The menu's key events derive from this state.
#pragma once

#include "platform/gctypes.h"

// Controller port 1 buttons newly pressed at the last scan (the menu adds A to them for Z).
extern u32 buttons;
// Controller port 1 buttons held at the last scan.
extern u32 buttons_held;
// 1 while Up or Down was held at the previous scan.
extern u8 lastbuttonpressed;
// Scans since Up or Down started being held; wraps at 65536.
extern u16 downtime;
// 1 if the Reset button was down at the previous scan.
extern u16 reset_held;
// Scans the Reset button has stayed down since the scan that first saw it down; wraps.
extern u16 reset_timepressed;
// 1 only for the scan at which the Reset button came up.
extern u16 reset_released;
// The way a Reset-button tap moves the cursor: 0 down the list, 1 up. The menu owns it.
extern u8 reset_direction;

// Whether the Reset button is down now: one read of the processor interface's register, whose
// bit 16 is clear while the button is pressed.
bool reset_button_down();

// Samples port 1 and the Reset button into the state above. The caller calls PAD_ScanPads()
// right before it.
void Scan_Pad_Tolvane();

// The menu's key events from the last scan. Choose: A newly pressed, or the Reset button held
// past 90 scans. Move down or up: the button newly pressed; or held while the hold timer is a
// multiple of 5 above 20; or a Reset-button release in that direction.
bool choose_requested();
bool move_down_requested();
bool move_up_requested();

// Tests only: every scan state as at power-on (reset_direction included).
void pad_test_reset();
