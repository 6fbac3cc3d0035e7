// OSReport: debug text to a USB Gecko adapter on the expansion interface's channel 1, device 0
// (memory card slot B). Without an adapter the first byte goes untaken and the report is
// dropped; the adapter is not asked again.
#include "console/hardware.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Expansion interface channel 1: parameter (device select, clock), control, data.
constexpr u32 EXI1_PARAMETER = 0xCC006814;
constexpr u32 EXI1_CONTROL = 0xCC006820;
constexpr u32 EXI1_DATA = 0xCC006824;
// Device 0 selected at 32 MHz.
constexpr u32 kSelect = 0x80 | 5 << 4;
// Control: start a 4-byte read/write immediate transfer; the start bit clears when done.
constexpr u32 kTransfer = 0x39;
constexpr u32 kStart = 0x1;
// Data: the adapter's "send a byte" command with the byte in bits 27-20; bit 26 reads back set
// when the byte was taken.
constexpr u32 kSendByte = 0xB0000000;
constexpr u32 kTaken = 0x04000000;
constexpr int kTries = 16;

bool absent = false;

bool send_byte(u8 byte) {
    for (int i = 0; i < kTries; ++i) {
        console::write32(EXI1_PARAMETER, kSelect);
        console::write32(EXI1_DATA, kSendByte | u32{byte} << 20);
        console::write32(EXI1_CONTROL, kTransfer);
        while (console::read32(EXI1_CONTROL) & kStart) {
        }
        const u32 answer = console::read32(EXI1_DATA);
        console::write32(EXI1_PARAMETER, 0);
        if (answer & kTaken) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" __attribute__((noinline, noclone, used)) void OSReport(const char* format, ...) {
    if (absent) {
        return;
    }
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    for (const char* p = text; *p != '\0'; ++p) {
        if (!send_byte(static_cast<u8>(*p))) {
            absent = true;
            return;
        }
    }
}
