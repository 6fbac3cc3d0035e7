// The Bluetooth controller's reset request: one USB control transfer to the controller's IOS
// device that carries the HCI command Reset (opcode 0x0C03, no parameters). The request is fixed
// data: a vector table of six input vectors and one input/output vector, each pointing at a
// global of its own, all in console memory on 32-byte boundaries, never written by the program.
// The I/O processor gives the table back unchanged, so the same table serves every reset.
#pragma once

#include "platform/gctypes.h"
#include "platform/ios.h"

#include <array>

// The controller's device: USB host controller oh1, vendor 0x057E, product 0x0305.
extern const char* const usb_path;
// Access mode of the open.
constexpr u32 BT_RESET_OPEN_MODE = 2;
// The device's request number for a USB control message, and the shape of its vector table.
constexpr s32 USB_IOCTL_CTRLMSG = 0;
constexpr s32 BT_RESET_VECTORS_IN = 6;
constexpr s32 BT_RESET_VECTORS_IO = 1;

// The vector table and the seven fields it points at: bmRequestType, bRequest, wValue, wIndex,
// wLength (16-bit fields least significant byte first, in USB order), one extra byte of the
// request, and the data stage, the HCI command packet.
extern IoBuffer<std::array<ioctlv, 7>> bluetoothReset;
extern IoBuffer<u8[1]> bluetoothResetData1;
extern IoBuffer<u8[1]> bluetoothResetData2;
extern IoBuffer<u8[2]> bluetoothResetData3;
extern IoBuffer<u8[2]> bluetoothResetData4;
extern IoBuffer<u8[2]> bluetoothResetData5;
extern IoBuffer<u8[1]> bluetoothResetData6;
extern IoBuffer<u8[3]> bluetoothResetData7;

// The console address of the vector table, for IOS_Ioctlv. The first call puts the request's
// bytes in place, as the program image carries them; no later call writes anything.
u32 bluetooth_reset_request();

// Tests only: the request is not in place, as in a program image not yet loaded; the next call
// puts it in a new machine's memory.
void bluetooth_reset_test_reset();
