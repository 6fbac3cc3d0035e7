// What the library's modules share among themselves: report numbers and layouts, the expansion
// handshakes and the motion arithmetic. Not for the port or the application.
#pragma once

#include "platform/memory.h" // byte-order loaders and storers
#include "wiiuse/wiiuse.h"

// Byte 0 of every frame sent to a remote: HID set-report, output.
constexpr u8 WM_SET_REPORT = 0x52;

// Output reports.
constexpr u8 WM_CMD_LED = 0x11;
constexpr u8 WM_CMD_REPORT_TYPE = 0x12;
constexpr u8 WM_CMD_IR = 0x13;
constexpr u8 WM_CMD_CTRL_STATUS = 0x15;
constexpr u8 WM_CMD_WRITE_DATA = 0x16;
constexpr u8 WM_CMD_READ_DATA = 0x17;

// Input reports.
constexpr u8 WM_RPT_CTRL_STATUS = 0x20;
constexpr u8 WM_RPT_READ = 0x21;
constexpr u8 WM_RPT_WRITE = 0x22;
constexpr u8 WM_RPT_BTN = 0x30;
constexpr u8 WM_RPT_BTN_ACC = 0x31;
constexpr u8 WM_RPT_BTN_ACC_IR = 0x33;
constexpr u8 WM_RPT_BTN_EXP = 0x34;
constexpr u8 WM_RPT_BTN_ACC_EXP = 0x35;
constexpr u8 WM_RPT_BTN_IR_EXP = 0x36;
constexpr u8 WM_RPT_BTN_ACC_IR_EXP = 0x37;

// Payload bits of the report-mode and IR requests.
constexpr u8 WM_CONTINUOUS = 0x04;
constexpr u8 WM_IR_ENABLE = 0x04;
// Rumble bit of an output report's first payload byte.
constexpr u8 WM_RUMBLE = 0x01;
// Status report flag: an expansion is plugged in.
constexpr u8 WM_STATUS_EXPANSION = 0x02;

// Offsets in an input frame: HID header, report id, then the button word.
constexpr size_t RPT_ID = 1;
constexpr size_t RPT_BUTTONS = 2;

// Remote memory: the accelerometer calibration (and its backup 10 bytes on), the expansion's
// registers.
constexpr u32 WM_MEM_CALIBRATION = 0x0016;
constexpr u16 WM_CALIBRATION_BLOCK = 10;
constexpr u32 WM_EXP_CALIBRATION = 0x04A40020;
constexpr u32 WM_EXP_INIT1 = 0x04A400F0; // written 0x55: the expansion talks unencrypted
constexpr u32 WM_EXP_INIT2 = 0x04A400FB; // written 0x00
constexpr u32 WM_EXP_ID = 0x04A400FA;    // 6-byte identifier
constexpr u16 WM_EXP_ID_LEN = 6;
constexpr u16 WM_EXP_CALIBRATION_LEN = 16;

// Bytes of expansion data every data report with expansion carries at least.
constexpr size_t EXP_DATA_LEN = 6;

// Starts identifying the expansion that a status report says is plugged in.
void expansion_handshake(wiimote_record* record);
// Forgets the expansion: its removal event code, or WIIUSE_NONE when none was known yet.
s32 expansion_removed(wiimote_record* record);
// Reads the expansion's EXP_DATA_LEN bytes of a data report into the record.
void expansion_parse(wiimote_record* record, const u8* bytes);

// The calibration used when the remote's own cannot be read.
accel_calibration accel_default_calibration();
// Takes the raw x, y, z readings into accel: forces by cal, orientation, and with smoothing the
// smoothed angles one step on.
void accel_update(accel_state& accel, const accel_calibration& cal, const u8* raw, bool smooth,
                  float alpha);
// One smoothing step of angle type (1 roll, 2 pitch) of accel.
void accel_smooth(accel_state& accel, s32 type, float alpha);

// Sends the oldest read that is neither sent nor finished, if any.
void send_next_read(wiimote_record* record);
// Changes state bits from the main thread, safe against the receive context.
void state_update(wiimote_record* record, u32 set, u32 clear);
