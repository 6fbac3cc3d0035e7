// The stack with the simulator's virtual Wii Remotes: what a program on it does to find them,
// open their channels and talk HID with them.
#include "bluetooth/bte.h"

#include "sim/bluetooth/wiimote.h"
#include "tests/bluetooth/bte_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace bte_test {
namespace {

using sim::bluetooth::kWiimoteClass;
using Lines = std::vector<std::string>;

// What a program on the stack does with Wii Remotes: it finds two of them among a device of
// another class, which it leaves alone, opens both channels of each and talks HID with them. The
// trace shows the exchange decoded: HCI commands and events, L2CAP signalling, the reports.
TEST_F(BteTest, FindsConnectsAndTalksToTwoWiiRemotesIgnoringAnotherClass) {
    start(
        [](sim::bluetooth::WorldConfig& w) {
            w.wiimotes = 2;
            ASSERT_EQ(w.add_device("00:11:22:33:44:55,002508"), "");
        },
        0);
    const size_t from = mark();
    std::vector<inquiry_entry> wiimotes;
    for (const inquiry_entry& e : inquire()) {
        if (class_of(e) == kWiimoteClass) {
            wiimotes.push_back(e);
        }
    }
    ASSERT_EQ(wiimotes.size(), 2u);
    Remote remotes[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(connect(wiimotes[i], remotes[i]), 0) << i;
    }
    EXPECT_EQ(machine->bt().links(), 2u);
    // A status request (0x15) on the control channel: each remote answers with its status
    // report (0x20) on the interrupt channel, an input report (0xA1).
    for (Remote& r : remotes) {
        ASSERT_EQ(bte_sendmessage(r.control, "\x52\x15\x00", 3), 0);
    }
    for (Remote& r : remotes) {
        ASSERT_TRUE(run_until([&] {
            return std::any_of(r.received.frames.begin(), r.received.frames.end(),
                               [](const Bytes& f) { return f.size() >= 2 && f[1] == 0x20; });
        }));
        for (const Bytes& f : r.received.frames) {
            ASSERT_GE(f.size(), 2u);
            EXPECT_EQ(f[0], 0xA1);
        }
        // Each frame came in the receive context, with interrupts off.
        EXPECT_EQ(r.received.out_of_context, 0);
    }
    // LED 1 on the first, LED 2 on the second: the remotes show them.
    ASSERT_EQ(bte_sendmessage(remotes[0].control, "\x52\x11\x10", 3), 0);
    ASSERT_EQ(bte_sendmessage(remotes[1].control, "\x52\x11\x20", 3), 0);
    usleep(100'000);
    for (int i = 0; i < 2; ++i) {
        const auto* w = dynamic_cast<const sim::bluetooth::Wiimote*>(
            machine->world().find(address_of(wiimotes[i])));
        ASSERT_NE(w, nullptr) << i;
        EXPECT_TRUE(w->connected()) << i;
        EXPECT_EQ(w->leds(), 1 << i) << i;
    }

    const Lines lines = traffic(from);
    EXPECT_EQ(count(lines, "> HCI_Inquiry"), 1);
    EXPECT_EQ(count(lines, "< Inquiry Result"), 3);
    EXPECT_EQ(count(lines, "> HCI_Create_Connection"), 2);
    EXPECT_EQ(count(lines, "< Connection Complete"), 2);
    EXPECT_EQ(count(lines, "> L2CAP Connection Request"), 4);
    EXPECT_EQ(count(lines, "< L2CAP Connection Response"), 4);
    int reports_out = 0;
    for (const sim::json& e : bt_events(from)) {
        const sim::json& d = e["decoded"];
        EXPECT_FALSE(d.contains("error")) << e.dump();
        // The device of another class is never paged.
        if (d.value("command", "") == "HCI_Create_Connection" && e["ev"] == "ios") {
            EXPECT_NE(d["address"], "00:11:22:33:44:55");
        }
        if (e["ev"] == "ios" && d.contains("acl") && d["acl"].contains("l2cap") &&
            d["acl"]["l2cap"].value("payload", "").rfind("52", 0) == 0) {
            ++reports_out;
        }
    }
    EXPECT_EQ(reports_out, 4);
}

// A remote switched off ends its link: its channels close and sends to it fail, while the other
// remote's buttons still come through as data reports.
TEST_F(BteTest, ARemoteSwitchedOffLosesOnlyItsOwnChannels) {
    start([](sim::bluetooth::WorldConfig& w) { w.wiimotes = 2; }, 0);
    std::vector<inquiry_entry> entries = inquire();
    ASSERT_EQ(entries.size(), 2u);
    Remote remotes[2];
    sim::bluetooth::Wiimote* w[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(connect(entries[i], remotes[i]), 0) << i;
        w[i] =
            dynamic_cast<sim::bluetooth::Wiimote*>(machine->world().find(address_of(entries[i])));
        ASSERT_NE(w[i], nullptr);
    }
    w[0]->power_off();
    ASSERT_TRUE(run_until([&] { return machine->bt().links() == 1; }));
    usleep(10'000);
    const size_t gone = remotes[0].received.frames.size();
    EXPECT_EQ(bte_sendmessage(remotes[0].control, "\x52\x15\x00", 3), ERR_CONN);
    EXPECT_EQ(bte_sendmessage(remotes[1].control, "\x52\x15\x00", 3), 0);

    // A held on the second remote: a buttons report (0x30) with the A bit (0x0008).
    remotes[1].received.frames.clear();
    w[1]->set_buttons(0x0008);
    ASSERT_TRUE(run_until([&] {
        for (const Bytes& f : remotes[1].received.frames) {
            if (f.size() >= 4 && f[1] == 0x30 && (f[3] & 0x08) != 0) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(remotes[0].received.frames.size(), gone); // nothing from a link that is gone
}

} // namespace
} // namespace bte_test
