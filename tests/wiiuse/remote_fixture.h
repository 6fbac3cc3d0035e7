// A simulated console with the stand-in stack, Wii Remote records over it, frames as a remote
// sends them, and the console text the library printed.
#pragma once

#include "sim/machine.h"
#include "tests/support/console_text.h"
#include "tests/wiiuse/fake_stack.h"
#include "wiiuse/wiiuse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace wiiuse_test {

using Frame = std::vector<u8>;

// Every callback: the record's id and the event code.
inline std::vector<std::pair<s32, s32>> events;
inline void on_event(wiimote_record* record, s32 code) {
    events.emplace_back(record->id, code);
}

// A Wii Remote at address {n, 0x11, 0x22, 0x33, 0x44, 0x55} (least significant byte first).
inline std::array<u8, 6> remote_address(u8 n) {
    return {n, 0x11, 0x22, 0x33, 0x44, 0x55};
}
constexpr u32 kWiimoteClass = 0x002504;

// A data report with only the button word.
inline Frame buttons(u16 word, u8 report = 0x30) {
    return {0xA1, report, static_cast<u8>(word >> 8), static_cast<u8>(word)};
}

inline Frame status(u8 flags, u8 battery, u16 word = 0) {
    return {0xA1, 0x20, static_cast<u8>(word >> 8), static_cast<u8>(word), flags, 0, 0, battery};
}

// One read reply: size bytes of data (1 to 16) for the address whose low 16 bits are offset.
inline Frame read_reply(u16 offset, const std::vector<u8>& data, u8 err = 0) {
    Frame f(23, 0);
    f[0] = 0xA1;
    f[1] = 0x21;
    f[4] = static_cast<u8>((data.empty() ? 0 : data.size() - 1) << 4 | err);
    f[5] = static_cast<u8>(offset >> 8);
    f[6] = static_cast<u8>(offset);
    std::copy(data.begin(), data.end(), f.begin() + 7);
    return f;
}

// A calibration copy of the remote's memory: zero points, their low bits, 1 g values, their low
// bits, one more byte, and the checksum (or a wrong one).
inline std::vector<u8> calibration_block(u8 zero, u8 g, bool good = true) {
    std::vector<u8> b = {zero, zero, zero, 0, g, g, g, 0, 0};
    u8 sum = 0x55;
    for (u8 v : b) {
        sum = static_cast<u8>(sum + v);
    }
    b.push_back(good ? sum : static_cast<u8>(sum + 1));
    return b;
}

class RemoteTest : public testing::Test {
  protected:
    RemoteTest() {
        fake_bte::reset();
        wiiuse_test_reset();
        events.clear();
    }
    ~RemoteTest() override { wiiuse_cleanup(records, 4); }

    // Four records, with the given devices answering the search; finds and connects them.
    void connect(const std::vector<inquiry_entry>& devices) {
        fake_bte::stack().devices = devices;
        records = wiiuse_init(4, on_event);
        wiiuse_find(records, 4, 5);
        wiiuse_connect(records, 4);
    }
    // One Wii Remote, connected, its handshake not yet answered.
    wiimote_record* connect_one() {
        connect({fake_bte::device(remote_address(1), kWiimoteClass)});
        return records[0];
    }
    // Frames the record sent, in order, from the index given on.
    static std::vector<Frame> sent(const wiimote_record* r, size_t from = 0) {
        const auto& all = r->output_channel->sent;
        return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
    }
    static void deliver(wiimote_record* r, const Frame& f) {
        ASSERT_TRUE(fake_bte::deliver(r->input_channel, f));
    }
    // Answers the handshake: both calibration copies (the first with zero 0x80, 1 g 0x9A), then
    // the status report it asks for.
    static void complete_handshake(wiimote_record* r, u8 status_flags = 0) {
        std::vector<u8> both = calibration_block(0x80, 0x9A);
        const std::vector<u8> backup = calibration_block(0x80, 0x9A);
        both.insert(both.end(), backup.begin(), backup.end());
        deliver(r, read_reply(0x0016, {both.begin(), both.begin() + 16}));
        deliver(r, read_reply(0x0026, {both.begin() + 16, both.end()}));
        deliver(r, status(status_flags, 0xC8));
    }
    // Everything written to standard output and error.
    std::string text() { return support::console_text(m); }

    sim::Machine m;
    sim::MachineScope scope{m};
    wiimote_record** records = nullptr;
};

} // namespace wiiuse_test
