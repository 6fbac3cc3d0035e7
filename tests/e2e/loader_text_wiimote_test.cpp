// loader_text driven by virtual Wii Remotes: the built program, headless, with the simulator's
// Bluetooth controller and its Wii Remotes, from power-on to the hand-over.
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Virtual Wii Remote 1 is 00:1F:32:B0:00:01; the inquiry gives its bytes least significant
// first, and the port writes each without a leading zero.
const std::string kFound = "[INFO] Found 1 bluetooth device(s).\n"
                           "[INFO] Found wiimote (1:0:b0:32:1f:0) [id 1].\n"
                           "[INFO] Connected to wiimote [id 1].\n"
                           "Press A to continue\n";

// The ACL packet length the controller reports: its own 339 bytes, where every frame goes in
// one packet, and 8 bytes, where the stack's frames go in pieces both ways.
class LoaderTextWiimote : public testing::TestWithParam<const char*> {};

TEST_P(LoaderTextWiimote, AVirtualWiiRemoteAloneDrivesItFromPowerOnToTheHandOver) {
    // MEM2.ELF, the third name of the demo card: A to go on, Down twice, A.
    const auto run = e2e::run_loader(DEMO_CARD,
                                     "wait \"Press A to continue\"\n"
                                     "wiimote 1 press A\n"
                                     "wait \">>MEM1.ELF\"\n"
                                     "wiimote 1 press DOWN\n"
                                     "wait \">>MEM1.DOL\"\n"
                                     "wiimote 1 press DOWN\n"
                                     "wait \">>MEM2.ELF\"\n"
                                     "wiimote 1 press A\n"
                                     "wait \"Jumping to ep now...\"\n",
                                     {.simulator = {"--bt-fault", GetParam()}});
    ASSERT_EQ(run.status, 0) << run.err << run.text;
    // The largest ACL packet the stack sent, and whether a frame went in pieces.
    u32 longest = 0;
    bool pieces = false;
    for (const auto& [i, e] : run.of("ios")) {
        if (e.value("path", "") == "/dev/usb/oh1/57e/305" && e["decoded"].contains("acl")) {
            const auto& acl = e["decoded"]["acl"];
            longest = std::max(longest, acl["length"].get<u32>());
            pieces = pieces || acl["boundary"] == 1;
        }
    }
    const u32 size = std::stoul(std::string(GetParam()).substr(std::string("acl-size=").size()));
    EXPECT_LE(longest, size);
    EXPECT_EQ(pieces, size < 339);
    EXPECT_NE(run.text.find("Press 1 and 2 to sync wiimote\n"), std::string::npos);
    EXPECT_NE(run.text.find(kFound), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("[INFO] wiiuse clean up...\nReading "), std::string::npos);
    EXPECT_EQ(run.of("handover").size(), 1u);
    // The remote showed LED 1 and rumbled for half a second of virtual time.
    const auto shown = run.of("wiimote");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().second["leds"], 1);
    std::vector<u64> changes;
    bool on = false;
    for (const auto& [i, e] : shown) {
        if (e["rumble"].get<bool>() != on) {
            on = !on;
            changes.push_back(e["us"].get<u64>());
        }
    }
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_GE(changes[1] - changes[0], 500000u);
}

INSTANTIATE_TEST_SUITE_P(AclSize, LoaderTextWiimote, testing::Values("acl-size=339", "acl-size=8"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return "Length" + std::string(info.param).substr(9);
                         });

TEST(LoaderTextWiimote, WithoutAWiiRemoteTheControllerDrivesIt) {
    const auto run = e2e::run_loader(
        DEMO_CARD,
        "wait \"Press A to continue\"\npress A\nwait \">>MEM1.ELF\"\npress A\n"
        "wait \"Jumping to ep now...\"\n",
        {.simulator = {"--wiimotes", "0", "--bt-device", "00:17:AB:12:34:56,002508"}});
    ASSERT_EQ(run.status, 0) << run.err << run.text;
    // The other device passes the controller's class filter and is counted, not taken.
    EXPECT_NE(run.text.find("[INFO] Found 1 bluetooth device(s).\nPress A to continue\n"),
              std::string::npos)
        << run.text;
    EXPECT_EQ(run.of("handover").size(), 1u);
}

TEST(LoaderTextWiimote, ARefusedControlChannelLeavesTheFirstAndConnectsTheSecond) {
    const auto run =
        e2e::run_loader(DEMO_CARD, "wait \"Press A to continue\"\nquit\n",
                        {.simulator = {"--wiimotes", "2", "--bt-fault", "refuse-control:1"}});
    ASSERT_EQ(run.status, 0) << run.err << run.text;
    EXPECT_NE(run.text.find("bte_connect() output sock: Connection refused\n"), std::string::npos)
        << run.text;
    EXPECT_EQ(run.text.find("Connected to wiimote [id 1]"), std::string::npos);
    EXPECT_NE(run.text.find("[INFO] Connected to wiimote [id 2].\nPress A to continue\n"),
              std::string::npos)
        << run.text;
    // The first record got neither LED nor rumble, so no remote shows LED 1.
    for (const auto& [i, e] : run.of("wiimote")) {
        EXPECT_EQ(e["leds"], 0) << e;
        EXPECT_FALSE(e["rumble"].get<bool>()) << e;
    }
}

// Each failure of the stack is reported with what went wrong.
TEST(LoaderTextWiimote, StackFailuresSayWhatHappened) {
    struct Case {
        std::vector<std::string> simulator;
        const char* line;
    };
    const Case cases[] = {
        {{"--bt-fault", "absent"}, "bte_inquiry: No such device\n"},
        {{"--bt-fault", "inquiry-fail"}, "bte_inquiry: Input/output error\n"},
        {{"--bt-fault", "refuse-interrupt:1"}, "bte_connect() input sock: Connection refused\n"},
        // Create Connection left unanswered: the command's time-out.
        {{"--bt-fault", "drop-command=0405:1"},
         "bte_connect() output sock: Connection timed out\n"},
    };
    for (const Case& c : cases) {
        // The search, then a connection that waits 5 s for an answer: longer than 600 frames.
        const auto run = e2e::run_loader(DEMO_CARD, "wait \"Press A to continue\" 2000\nquit\n",
                                         {.simulator = c.simulator});
        EXPECT_EQ(run.status, 0) << c.simulator[1] << run.err;
        EXPECT_NE(run.text.find(c.line), std::string::npos) << c.simulator[1] << "\n" << run.text;
    }
}

} // namespace
