// GameCube controllers over the serial interface: the interface polls the four ports once a
// field by itself; a scan reads the latest answers.
#include "platform/pad.h"
#include "console/hardware.h"

namespace {

// Serial interface: per channel (12 bytes apart) the output word and the input words; the poll
// register and the status register.
constexpr u32 SI_BASE = 0xCC006400;
constexpr u32 SI_CHANNEL_STRIDE = 0x0C;
constexpr u32 SI_OUT = 0x00;
constexpr u32 SI_IN_HIGH = 0x04;
constexpr u32 SI_POLL = 0xCC006430;
constexpr u32 SI_STATUS = 0xCC006438;
// The command a standard controller answers with its buttons and sticks: 0x40, mode 3, no
// rumble.
constexpr u32 kPollCommand = 0x00400300;
// Poll register: every 7 lines (X), once a field (Y), all four channels enabled.
constexpr u32 kPoll = 7u << 16 | 1u << 8 | 0xF0;
// Status register: copies the output words to the channels.
constexpr u32 SI_STATUS_WRITE = 0x80000000;
// Input high word: error bits at the top, then the button word (bit 0x0080 always set).
constexpr u32 IN_ERROR = 0x80000000;
constexpr u32 IN_ALWAYS_SET = 0x00800000;
constexpr u16 kButtons = 0x1F7F;

constexpr int kChannels = 4;
u16 held[kChannels];
u16 previous[kChannels];

} // namespace

void PAD_Init() {
    for (int chan = 0; chan < kChannels; ++chan) {
        console::write32(SI_BASE + chan * SI_CHANNEL_STRIDE + SI_OUT, kPollCommand);
    }
    console::write32(SI_POLL, kPoll);
    console::write32(SI_STATUS, SI_STATUS_WRITE);
}

void PAD_ScanPads() {
    for (int chan = 0; chan < kChannels; ++chan) {
        const u32 in = console::read32(SI_BASE + chan * SI_CHANNEL_STRIDE + SI_IN_HIGH);
        previous[chan] = held[chan];
        // No controller, or none answering: nothing is held.
        held[chan] = (in & (IN_ERROR | IN_ALWAYS_SET)) == IN_ALWAYS_SET ? (in >> 16) & kButtons : 0;
    }
}

u16 PAD_ButtonsDown(int chan) {
    return chan >= 0 && chan < kChannels ? held[chan] & ~previous[chan] : 0;
}

u16 PAD_ButtonsHeld(int chan) {
    return chan >= 0 && chan < kChannels ? held[chan] : 0;
}
