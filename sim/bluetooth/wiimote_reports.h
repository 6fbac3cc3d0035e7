// The reports a Wii Remote speaks, in one place: HID headers, report ids, button bits, memory
// addresses and the layout of each report, for the virtual Wii Remotes and the trace's decoder.
// Offsets count from the first payload byte, right after the report id.
#pragma once

#include "platform/gctypes.h"
#include "sim/trace.h"

#include <array>
#include <span>

namespace sim::bluetooth::wiimote {

// HID transaction headers: SET_REPORT of an output report on the control channel, DATA output
// and input on the interrupt channel.
constexpr u8 kSetReportOutput = 0x52;
constexpr u8 kDataOutput = 0xA2;
constexpr u8 kDataInput = 0xA1;
// Header and report id before the payload.
constexpr size_t kReportHeader = 2;

// PSMs of the two HID channels.
constexpr u16 kControlPsm = 0x11;
constexpr u16 kInterruptPsm = 0x13;
// The L2CAP MTU the remote takes.
constexpr u16 kMtu = 185;

enum Output : u8 {
    Rumble = 0x10,
    Leds = 0x11,
    ReportMode = 0x12,
    IrEnable = 0x13,
    SpeakerEnable = 0x14,
    StatusRequest = 0x15,
    WriteMemory = 0x16,
    ReadMemory = 0x17,
    SpeakerData = 0x18,
    SpeakerMute = 0x19,
    IrEnable2 = 0x1A,
};
// Payload length of each output report, by id from 0x10.
constexpr std::array<u8, 11> kOutputLength = {1, 1, 2, 1, 1, 1, 21, 6, 21, 1, 1};
constexpr u8 kFirstOutput = Rumble;
constexpr u8 kLastOutput = IrEnable2;
static_assert(kOutputLength.size() == kLastOutput - kFirstOutput + 1);

enum Input : u8 {
    Status = 0x20,
    ReadData = 0x21,
    Acknowledge = 0x22,
    DataButtons = 0x30,
    DataLast = 0x37,
};

// Bits of the first payload byte of every output report.
constexpr u8 kRumbleBit = 0x01;
constexpr u8 kAcknowledgeBit = 0x02;
// Report 0x12: byte 0 carries the continuous flag, byte 1 the mode.
constexpr u8 kContinuousBit = 0x04;
// Report 0x11: LEDs 1-4 in the high nibble.
constexpr u8 kLedMask = 0xF0;

// The buttons word: the first two payload bytes of every input report but 0x3D, most
// significant first. Accelerometer low bits ride in 0x6060 in the reports that carry it.
enum Button : u16 {
    Two = 0x0001,
    One = 0x0002,
    B = 0x0004,
    A = 0x0008,
    Minus = 0x0010,
    Home = 0x0080,
    Left = 0x0100,
    Right = 0x0200,
    Down = 0x0400,
    Up = 0x0800,
    Plus = 0x1000,
};
constexpr u16 kButtonsMask = 0x1F9F;

// Status report 0x20: buttons, flags, two reserved bytes, battery level.
namespace status {
constexpr size_t kFlags = 2;
constexpr size_t kBattery = 5;
constexpr size_t kSize = 6;
enum Flag : u8 { BatteryLow = 0x01, Extension = 0x02, Speaker = 0x04, Ir = 0x08 };
} // namespace status
static_assert(status::kBattery < status::kSize);

// Read-data reply 0x21: buttons, size-1 (high nibble) and error (low nibble), the low 16 bits
// of the address, 16 data bytes.
namespace read_reply {
constexpr size_t kSizeError = 2;
constexpr size_t kOffset = 3;
constexpr size_t kData = 5;
constexpr size_t kChunk = 16;
constexpr size_t kSize = kData + kChunk;
constexpr u8 kOk = 0;
constexpr u8 kWriteOnly = 7;     // write-only register, or nothing there (no extension)
constexpr u8 kNoSuchAddress = 8; // past the EEPROM
} // namespace read_reply
static_assert(read_reply::kSize == 21);

// Acknowledgement 0x22: buttons, the output report's id, its result.
namespace ack {
constexpr size_t kReport = 2;
constexpr size_t kResult = 3;
constexpr size_t kSize = 4;
constexpr u8 kOk = 0;
constexpr u8 kError = 3;
} // namespace ack

// Memory requests 0x16 and 0x17: a 4-byte address whose first byte selects the space (bit
// 0x04: registers), then for 0x17 a 2-byte size and for 0x16 a 1-byte size and 16 data bytes.
namespace memory {
constexpr size_t kAddress = 0;
constexpr size_t kReadSize = 4;
constexpr size_t kWriteSize = 4;
constexpr size_t kWriteData = 5;
constexpr size_t kWriteMax = 16;
constexpr u8 kRegisterSpace = 0x04;
constexpr u32 kEepromSize = 0x1700;
// Accelerometer calibration: zero points X, Y, Z, their low bits, the 1 g points, their low
// bits, one more byte, and a checksum (the sum of the nine before it plus 0x55).
constexpr u32 kCalibration = 0x0016;
constexpr u32 kCalibrationBackup = 0x0020;
constexpr size_t kCalibrationSize = 10;
constexpr u8 kChecksumSeed = 0x55;
// Register blocks by their address bits 23-16.
constexpr u32 kSpeaker = 0xA2;
constexpr u32 kExtension = 0xA4;
constexpr u32 kCamera = 0xB0;
// Extension registers: initialised by 0x55 at 0xF0, then 0x00 at 0xFB; the identifier at 0xFA,
// the calibration at 0x20, the data from 0x00.
constexpr u8 kExtInit1 = 0xF0;
constexpr u8 kExtInit1Value = 0x55;
constexpr u8 kExtInit2 = 0xFB;
constexpr u8 kExtInit2Value = 0x00;
constexpr u8 kExtId = 0xFA;
constexpr u8 kExtCalibration = 0x20;
} // namespace memory

// Extension controllers and their identifiers.
enum class Extension { None, Nunchuk, Classic, Guitar };
using ExtensionId = std::array<u8, 6>;
constexpr ExtensionId kNunchukId = {0x00, 0x00, 0xA4, 0x20, 0x00, 0x00};
constexpr ExtensionId kClassicId = {0x00, 0x00, 0xA4, 0x20, 0x01, 0x01};
constexpr ExtensionId kGuitarId = {0x00, 0x00, 0xA4, 0x20, 0x01, 0x03};

// Data reports 0x30-0x37: where each part lies and how long the payload is.
struct DataLayout {
    u8 id;
    bool accel; // 3 bytes at 2
    u8 ir;      // IR bytes at 2 + 3 * accel
    u8 ext;     // extension bytes after the IR bytes
    u8 size;
};
constexpr DataLayout kDataLayouts[] = {
    {0x30, false, 0, 0, 2},   {0x31, true, 0, 0, 5},    {0x32, false, 0, 8, 10},
    {0x33, true, 12, 0, 17},  {0x34, false, 0, 19, 21}, {0x35, true, 0, 16, 21},
    {0x36, false, 10, 9, 21}, {0x37, true, 10, 6, 21},
};
constexpr size_t kAccel = 2;
constexpr u8 kLongestData = 21;
static_assert(kDataLayouts[7].size == 2 + 3 + kDataLayouts[7].ir + kDataLayouts[7].ext);
constexpr const DataLayout* data_layout(u8 id) {
    for (const DataLayout& l : kDataLayouts) {
        if (l.id == id) {
            return &l;
        }
    }
    return nullptr;
}

// A HID frame to or from the remote, decoded for the trace; null when it is not one.
json describe(std::span<const u8> frame);

} // namespace sim::bluetooth::wiimote
