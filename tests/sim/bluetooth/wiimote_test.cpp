// A virtual Wii Remote as a host meets it over the simulated controller: its L2CAP channels,
// its answers to each output report and its data reports.
#include "sim/bluetooth/wiimote.h"

#include "platform/processor.h"
#include "tests/sim/ios/bt_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>

namespace {

using bt_peer::Bytes;
using namespace sim::bluetooth::wiimote;

constexpr u16 kControlCid = 0x40; // the host's ends of the two channels
constexpr u16 kInterruptCid = 0x41;

Bytes signalling(u8 code, u8 id, const Bytes& data) {
    Bytes f{static_cast<u8>(data.size() + 4), 0, 1, 0, code, id, static_cast<u8>(data.size()), 0};
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

struct WiimoteTest : testing::Test, bt_peer::Console {
    u16 handle = 0;
    u16 remote_control = 0; // the remote's ends
    u16 remote_interrupt = 0;
    u8 next_id = 1; // of the host's next signalling request: each one a new identifier

    // Powers on with the Wii Remotes in range and links with Wii Remote 1.
    void power_on(const std::vector<std::string>& faults = {}, int wiimotes = 1) {
        next_id = 1;
        sim::MachineConfig config;
        config.bluetooth.wiimotes = wiimotes;
        Console::power_on(config, faults);
        Bytes cc{0x01, 0x00, 0xB0, 0x32, 0x1F, 0x00, 0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01};
        host->ask(0x0405, cc);
        const Bytes e = host->event();
        ASSERT_EQ(e[0], 0x03);
        handle = load_le16(&e[3]);
    }
    sim::bluetooth::Wiimote& remote() { return *machine->wiimotes().at(0); }

    // The next L2CAP frame from the remote (its ACL header taken off).
    Bytes frame() {
        const Bytes p = host->acl();
        return Bytes(p.begin() + 4, p.end());
    }
    // Connection Request for psm: the remote's Connection Response result, and on success
    // configuration both ways.
    u16 open(u16 psm, u16 cid, u16& remote_cid) {
        host->send_acl(handle, signalling(0x02, next_id++,
                                          {static_cast<u8>(psm), 0, static_cast<u8>(cid), 0}));
        const Bytes response = frame();
        EXPECT_EQ(response[4], 0x03);
        const u16 result = load_le16(&response[12]);
        if (result != 0) {
            return result;
        }
        remote_cid = load_le16(&response[8]);
        const Bytes request = frame(); // the remote's own Configuration Request: its MTU
        EXPECT_EQ(request[4], 0x04);
        EXPECT_EQ(load_le16(&request[8]), cid);
        EXPECT_EQ(load_le16(&request[14]), kMtu);
        host->send_acl(handle, signalling(0x05, request[5], {static_cast<u8>(cid), 0, 0, 0, 0, 0}));
        host->send_acl(
            handle,
            signalling(0x04, next_id++, {static_cast<u8>(remote_cid), 0, 0, 0, 0x01, 2, 0xB9, 0}));
        const Bytes answer = frame();
        EXPECT_EQ(answer[4], 0x05);
        EXPECT_EQ(load_le16(&answer[12]), 0); // success
        return 0;
    }
    void connect_channels() {
        ASSERT_EQ(open(kControlPsm, kControlCid, remote_control), 0);
        ASSERT_EQ(open(kInterruptPsm, kInterruptCid, remote_interrupt), 0);
        ASSERT_TRUE(remote().connected());
    }
    // An output report on the control channel, as SET_REPORT.
    void send(u8 id, const Bytes& payload) {
        Bytes f{static_cast<u8>(payload.size() + 2),
                0,
                static_cast<u8>(remote_control),
                0,
                kSetReportOutput,
                id};
        f.insert(f.end(), payload.begin(), payload.end());
        ASSERT_GT(host->send_acl(handle, f), 0);
    }
    // The next input report: report id, then its payload.
    Bytes report() {
        const Bytes f = frame();
        EXPECT_EQ(load_le16(&f[2]), kInterruptCid);
        EXPECT_EQ(f[4], kDataInput);
        return Bytes(f.begin() + 5, f.end());
    }
};

TEST_F(WiimoteTest, ChannelsOpenWithConfigurationBothWaysAndRefusalsOnRequest) {
    power_on();
    u16 cid = 0;
    EXPECT_EQ(open(0x0001, 0x50, cid), 2); // SDP: PSM not supported
    connect_channels();
    power_on({"refuse-control:1"});
    EXPECT_EQ(open(kControlPsm, kControlCid, cid), 4); // no resources, once
    EXPECT_EQ(open(kControlPsm, kControlCid, cid), 0);
    power_on({"refuse-interrupt"});
    EXPECT_EQ(open(kControlPsm, kControlCid, cid), 0);
    EXPECT_EQ(open(kInterruptPsm, kInterruptCid, cid), 4);
    EXPECT_EQ(open(kInterruptPsm, kInterruptCid, cid), 4);
}

// Each request of the host carries a new identifier; one still in use is refused with Command
// Reject, as its answer could not be told from the other's.
TEST_F(WiimoteTest, ARequestReusingAnIdentifierIsRefused) {
    power_on();
    host->send_acl(handle, signalling(0x0A, 7, {2, 0})); // Information Request
    EXPECT_EQ(frame()[4], 0x0B);
    for (const u8 id : {u8{7}, u8{0}}) {
        host->send_acl(handle, signalling(0x08, id, {0xAB})); // Echo Request
        const Bytes refused = frame();
        EXPECT_EQ(refused[4], 0x01) << int{id}; // Command Reject
        EXPECT_EQ(refused[5], id);
    }
    host->send_acl(handle, signalling(0x08, 8, {0xAB}));
    EXPECT_EQ(frame()[4], 0x09); // Echo Response
}

TEST_F(WiimoteTest, AnswersEachOutputReportAsARealOne) {
    power_on();
    connect_channels();
    // LEDs 1 and 4 with the acknowledgement bit: 0x22 for report 0x11, result 0.
    send(Leds, {0x92});
    EXPECT_EQ(report(), (Bytes{Acknowledge, 0, 0, Leds, 0}));
    EXPECT_EQ(remote().leds(), 0x9);
    EXPECT_FALSE(remote().rumble());
    // Status: LED flags, battery level in byte 5; the rumble bit of any report switches it.
    send(StatusRequest, {0x01});
    EXPECT_EQ(report(), (Bytes{Status, 0, 0, 0x90, 0, 0, 0xC0}));
    EXPECT_TRUE(remote().rumble());
    // The accelerometer calibration and its checksum: the sum of nine bytes plus 0x55.
    send(ReadMemory, {0x00, 0x00, 0x00, 0x16, 0x00, 0x0A});
    const Bytes cal = report();
    ASSERT_EQ(cal.size(), 22u);
    EXPECT_EQ(cal[0], ReadData);
    EXPECT_EQ(cal[3], 0x90); // ten bytes, no error
    EXPECT_EQ(load_be16(&cal[4]), 0x0016);
    EXPECT_EQ(cal[15], static_cast<u8>(std::accumulate(cal.begin() + 6, cal.begin() + 15, 0x55)));
    // A read of 20 bytes comes in two replies, 16 and 4.
    send(ReadMemory, {0x00, 0x00, 0x00, 0x16, 0x00, 0x14});
    EXPECT_EQ(report()[3], 0xF0);
    const Bytes second = report();
    EXPECT_EQ(second[3], 0x30);
    EXPECT_EQ(load_be16(&second[4]), 0x0026);
    // Past the EEPROM: error 8; the extension's registers with none plugged in: error 7.
    send(ReadMemory, {0x00, 0x00, 0x16, 0xFF, 0x00, 0x02});
    EXPECT_EQ(report()[3], 0x08);
    send(ReadMemory, {0x04, 0xA4, 0x00, 0xFA, 0x00, 0x06});
    EXPECT_EQ(report()[3], 0x07);
    // Write memory is always acknowledged.
    Bytes write{0x00, 0x00, 0x0F, 0xCA, 2, 0xAB, 0xCD};
    write.resize(21);
    send(WriteMemory, write);
    EXPECT_EQ(report(), (Bytes{Acknowledge, 0, 0, WriteMemory, 0}));
    write[4] = 20; // more than the 16 bytes the report holds
    send(WriteMemory, write);
    EXPECT_EQ(report(), (Bytes{Acknowledge, 0, 0, WriteMemory, ack::kError}));
    // The whole EEPROM: 368 replies, one after the other on the air, none lost.
    send(ReadMemory, {0x00, 0x00, 0x00, 0x00, 0x17, 0x00});
    for (u32 offset = 0; offset < memory::kEepromSize; offset += 16) {
        const Bytes r = report();
        ASSERT_EQ(r[0], ReadData);
        ASSERT_EQ(load_be16(&r[4]), offset);
        if (offset == 0x0FC0) { // the two bytes written at 0x0FCA read back
            EXPECT_EQ(r[6 + 0xA], 0xAB);
            EXPECT_EQ(r[6 + 0xB], 0xCD);
        }
    }
}

TEST_F(WiimoteTest, DataReportsByModeOnlyWhenButtonsChange) {
    power_on();
    connect_channels();
    struct Case {
        u8 mode;
        size_t size;
    } const cases[] = {{0x30, 2},  {0x31, 5},  {0x32, 10}, {0x33, 17},
                       {0x34, 21}, {0x35, 21}, {0x36, 21}, {0x37, 21}};
    u16 buttons = 0;
    for (const Case& c : cases) {
        send(ReportMode, {0x00, c.mode});
        usleep(10'000); // the report reaches the remote
        buttons ^= A;
        remote().set_buttons(buttons);
        const Bytes r = report();
        ASSERT_EQ(r[0], c.mode);
        EXPECT_EQ(r.size(), 1 + c.size) << std::hex << int{c.mode};
        EXPECT_EQ(load_be16(&r[1]) & kButtonsMask, buttons);
        // The accelerometer's low bits ride in 0x6060 of the buttons word in its reports.
        EXPECT_EQ((load_be16(&r[1]) & 0x6060) != 0, data_layout(c.mode)->accel);
    }
    // The same buttons again send nothing: the next report is that of the next change.
    remote().set_buttons(buttons);
    remote().set_buttons(buttons | B);
    const Bytes r = report();
    EXPECT_EQ(load_be16(&r[1]) & kButtonsMask, buttons | B);
    // An unknown mode is refused; the mode stays.
    send(ReportMode, {0x02, 0x3E});
    EXPECT_EQ(report(),
              (Bytes{Acknowledge, 0, static_cast<u8>(buttons | B), ReportMode, ack::kError}));
    EXPECT_EQ(remote().report_mode(), 0x37);
}

TEST_F(WiimoteTest, ContinuousReportingSendsEveryTenMilliseconds) {
    power_on();
    connect_channels();
    remote().set_buttons(Plus); // before the mode: a report in the default mode 0x30
    EXPECT_EQ(report(), (Bytes{0x30, 0x10, 0x00}));
    send(ReportMode, {kContinuousBit, 0x31});
    const u64 start = machine->clock().now_us();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(report()[0], 0x31); // the same buttons, again and again
    }
    EXPECT_GE(machine->clock().now_us() - start, 20'000u);
    EXPECT_LT(machine->clock().now_us() - start, 40'000u);
}

TEST_F(WiimoteTest, ExtensionsPlugInWithAStatusReportAndTheirIdentifier) {
    power_on();
    connect_channels();
    remote().attach(Extension::Nunchuk);
    const Bytes status = report(); // unasked, with the extension flag
    EXPECT_EQ(status[0], Status);
    EXPECT_EQ(status[3] & status::Extension, status::Extension);
    // No data reports until the mode is set again.
    remote().set_buttons(A);
    send(ReportMode, {0x00, 0x32});
    Bytes init1{0x04, 0xA4, 0x00, 0xF0, 1, 0x55};
    init1.resize(21);
    Bytes init2{0x04, 0xA4, 0x00, 0xFB, 1, 0x00};
    init2.resize(21);
    send(WriteMemory, init1);
    EXPECT_EQ(report()[3], WriteMemory);
    send(WriteMemory, init2);
    EXPECT_EQ(report()[3], WriteMemory);
    send(ReadMemory, {0x04, 0xA4, 0x00, 0xFA, 0x00, 0x06});
    const Bytes id = report();
    EXPECT_EQ(id[3], 0x50);
    EXPECT_EQ(Bytes(id.begin() + 6, id.begin() + 12), Bytes(kNunchukId.begin(), kNunchukId.end()));
    // Its bytes in the report: stick centred, C and Z up.
    remote().set_buttons(0);
    const Bytes data = report();
    EXPECT_EQ(data[0], 0x32);
    EXPECT_EQ(Bytes(data.begin() + 3, data.begin() + 9),
              (Bytes{0x80, 0x80, 0x80, 0x80, 0xB3, 0x03}));
    remote().detach();
    EXPECT_EQ(report()[3] & status::Extension, 0);
}

TEST_F(WiimoteTest, SyncMakesItDiscoverableForTwentySecondsAndPowerOffDropsTheLink) {
    power_on({}, 2);
    // Wii Remote 2, in sync mode from power-on: found for 20 seconds.
    const sim::bluetooth::Wiimote& two = *machine->wiimotes().at(1);
    EXPECT_EQ(two.discoverable_since(19'999'999), 0u);
    EXPECT_FALSE(two.discoverable_since(20'000'000));
    EXPECT_FALSE(remote().discoverable_since(100)); // linked: not to be found
    remote().power_off();
    const Bytes e = host->event();
    EXPECT_EQ(e, (Bytes{0x05, 0x04, 0x00, static_cast<u8>(handle), 0x00, 0x15}));
    EXPECT_FALSE(remote().connectable(machine->clock().now_us()));
    remote().set_buttons(One | Two); // the sync gesture turns it on again
    EXPECT_TRUE(remote().connectable(machine->clock().now_us()));
    EXPECT_TRUE(remote().discoverable_since(machine->clock().now_us()));
}

} // namespace
