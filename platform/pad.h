// GameCube controllers.
#pragma once

#include "platform/gctypes.h"

constexpr u16 PAD_BUTTON_LEFT = 0x0001;
constexpr u16 PAD_BUTTON_RIGHT = 0x0002;
constexpr u16 PAD_BUTTON_DOWN = 0x0004;
constexpr u16 PAD_BUTTON_UP = 0x0008;
constexpr u16 PAD_TRIGGER_Z = 0x0010;
constexpr u16 PAD_BUTTON_A = 0x0100;
constexpr u16 PAD_BUTTON_B = 0x0200;
constexpr u16 PAD_BUTTON_X = 0x0400;
constexpr u16 PAD_BUTTON_Y = 0x0800;
constexpr u16 PAD_BUTTON_START = 0x1000;

void PAD_Init();
// Samples all four ports; the masks below describe the last two samples.
void PAD_ScanPads();
// Buttons of port chan (0-3) down at the last scan but not at the one before; 0 without a
// controller.
u16 PAD_ButtonsDown(int chan);
// Buttons of port chan down at the last scan; 0 without a controller.
u16 PAD_ButtonsHeld(int chan);
