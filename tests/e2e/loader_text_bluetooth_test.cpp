// loader_text with the simulator's Bluetooth options: virtual Wii Remotes and other devices in
// range, the sync gesture during the search, and a search that never ends.
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kCard = DEMO_CARD;
const std::string kToTheKeyWait = "wait \"Press A to continue\" 2000\nquit\n";

bool has(const e2e::LoaderRun& run, const std::string& text) {
    return run.text.find(text) != std::string::npos;
}

TEST(LoaderTextBluetooth, TwoRemotesConnectAndOtherDevicesAreNotTaken) {
    // A phone (major class 0x02) that the controller's filter holds back, and a device of class
    // 0x002508 that passes it and is no Wii Remote.
    const auto run =
        e2e::run_loader(kCard, kToTheKeyWait,
                        {.simulator = {"--wiimotes", "2", "--bt-device", "00:11:22:33:44:55,5A020C",
                                       "--bt-device", "00:11:22:33:44:66,002508"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run, "[INFO] Found 3 bluetooth device(s).\n"));
    // Newest answer first: Wii Remote 2 (00:1F:32:B0:00:02) answered after Wii Remote 1.
    EXPECT_TRUE(has(run, "[INFO] Found wiimote (2:0:b0:32:1f:0) [id 1].\n"));
    EXPECT_TRUE(has(run, "[INFO] Found wiimote (1:0:b0:32:1f:0) [id 2].\n"));
    EXPECT_TRUE(has(run, "[INFO] Connected to wiimote [id 2].\n"));
    EXPECT_FALSE(has(run, "44:33:22:11"));
    // The first record's remote lights LED 1; both links are up.
    int lit = 0;
    for (const auto& [index, e] : run.of("wiimote")) {
        if (e.value("connected", false) && e.value("leds", 0) == 1) {
            lit = e["id"].get<int>();
        }
    }
    EXPECT_EQ(lit, 2);
}

TEST(LoaderTextBluetooth, SyncDuringTheSearchIsFoundByTheNextInquiry) {
    // Switched off before it answers: the first 5.12-second inquiry finds nothing and the
    // search repeats it; the sync at 5.5 s makes the second one find it.
    const auto run =
        e2e::run_loader(kCard, "wiimote 1 off\nframes 330\nwiimote 1 sync\n" + kToTheKeyWait);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto inquiries = run.of("ios_reply");
    int completes = 0;
    for (const auto& [index, e] : inquiries) {
        completes += e["decoded"].value("event", "") == "Inquiry Complete";
    }
    EXPECT_EQ(completes, 2);
    EXPECT_TRUE(has(run, "[INFO] Connected to wiimote [id 1].\n"));
}

TEST(LoaderTextBluetooth, SearchThatNeverEndsStillEndsTheRun) {
    // No Wii Remote in range: the program searches for ever; the idle rule counts the frames
    // that pass while it waits and ends the run after 600.
    const auto run = e2e::run_loader(kCard, "", {.simulator = {"--wiimotes", "0"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(has(run, "Press A to continue"));
    ASSERT_FALSE(run.trace.empty());
    EXPECT_EQ(run.trace.back()["ev"], "end");
    EXPECT_EQ(run.trace.back()["frame"], 600);
}

TEST(LoaderTextBluetooth, BadBluetoothOptionsAreRefusedInALine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--wiimotes", "5"},
        {"--bt-device", "00:11:22:33:44,002504"},
        {"--bt-device", "00:11:22:33:44:55"},
        {"--bt-device", "00:11:22:33:44:55,1000000"},
        {"--bt-fault", "refuse-everything"},
        {"--bt-fault", "no-buffers:2"},
        {"--bt-fault", "refuse-control:0"},
        {"--bt-fault", "hardware-error=XYZ"},
        {"--bt-fault", "hardware-error:2"},
        {"--bt-fault", "drop-command"},
        {"--bt-fault", "drop-command=10000"},
        {"--bt-fault", "acl-size=0"},
        {"--bt-fault", "acl-size=1022"},
        {"--bt-fault", "acl-packets=256"},
        {"--bt-fault", "absent=1"},
    };
    for (const auto& options : cases) {
        const auto run = e2e::run_loader(kCard, kToTheKeyWait, {.simulator = options});
        EXPECT_EQ(run.status, 2) << options[1];
        EXPECT_NE(run.err.find(options[0] == "--wiimotes" ? "--wiimotes" : options[1]),
                  std::string::npos)
            << run.err;
    }
}

} // namespace
