#include "sim/runtime/script.h"

#include "platform/pad.h"
#include "platform/video.h"
#include "sim/fault.h"

#include <gtest/gtest.h>

namespace {

using sim::runtime::Op;

TEST(ScriptParse, ReadsEveryCommand) {
    const auto s = sim::runtime::parse_script("# a comment\n"
                                              "\n"
                                              "frames 5\n"
                                              "press a\n"
                                              "press START 3\r\n"
                                              "hold DOWN 20 2\n"
                                              "reset 90\n"
                                              "  wait \"Press A to \\\"go\\\"\" 30\n"
                                              "wait Ready\n"
                                              "eject\n"
                                              "insert\n"
                                              "insert other.img\n"
                                              "quit\n",
                                              "card.img");
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.commands.size(), 11u);
    const auto& c = s.commands;
    EXPECT_EQ(c[0].op, Op::Frames);
    EXPECT_EQ(c[0].frames, 5u);
    EXPECT_EQ(c[0].line, 3); // lines count from 1, comments and blanks included
    EXPECT_EQ(c[1].op, Op::Press);
    EXPECT_EQ(c[1].buttons, PAD_BUTTON_A); // button names in either case
    EXPECT_EQ(c[1].port, 0);
    EXPECT_EQ(c[2].buttons, PAD_BUTTON_START);
    EXPECT_EQ(c[2].port, 2); // PORT 3 is the third port, index 2
    EXPECT_EQ(c[3].op, Op::Hold);
    EXPECT_EQ(c[3].buttons, PAD_BUTTON_DOWN);
    EXPECT_EQ(c[3].frames, 20u);
    EXPECT_EQ(c[3].port, 1);
    EXPECT_EQ(c[4].op, Op::Reset);
    EXPECT_EQ(c[4].frames, 90u);
    EXPECT_EQ(c[5].op, Op::Wait);
    EXPECT_EQ(c[5].text, "Press A to \"go\"");
    EXPECT_EQ(c[5].frames, 30u);
    EXPECT_EQ(c[6].frames, 0u); // none given: the player's own time-out
    EXPECT_EQ(c[7].op, Op::Eject);
    EXPECT_EQ(c[8].text, "card.img"); // a bare insert puts the --sd card back
    EXPECT_EQ(c[9].text, "other.img");
    EXPECT_EQ(c[10].op, Op::Quit);
}

TEST(ScriptParse, RefusesMalformedLines) {
    // Each line is wrong in one way; the error names the line.
    const char* const bad[] = {
        "jump 3",
        "frames",
        "frames -1",
        "frames 2x",
        "press",
        "press Q",
        "press A 5",
        "press A 0",
        "press A+",
        "press +A",
        "press A+Q",
        "hold A",
        "hold A 0",
        "reset",
        "reset 0",
        "wait",
        "wait \"\"",
        "wait \"open",
        "wait \"x\" 0",
        "quit now",
        "eject 1",
        "insert a b",
        "frames 1 2",
        "wiimote",
        "wiimote 0 sync",
        "wiimote 5 sync",
        "wiimote 1",
        "wiimote 1 jump",
        "wiimote 1 press",
        "wiimote 1 press X",
        "wiimote 1 hold A",
        "wiimote 1 hold A 0",
        "wiimote 1 sync now",
        "wiimote 1 attach",
        "wiimote 1 attach zapper",
        "wiimote 1 off 2",
    };
    for (const char* line : bad) {
        const auto s = sim::runtime::parse_script(std::string("frames 1\n") + line, "c.img");
        EXPECT_TRUE(s.error.starts_with("line 2: ")) << line << " -> " << s.error;
    }
    EXPECT_NE(sim::runtime::parse_script("insert", "").error, "");
}

TEST(ScriptParse, ButtonsJoinedByPlusArePressedTogether) {
    const auto s = sim::runtime::parse_script(
        "press a+Z\nhold UP+down 3\nwiimote 1 press ONE+two\n", "card.img");
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.commands.size(), 3u);
    EXPECT_EQ(s.commands[0].buttons, PAD_BUTTON_A | PAD_TRIGGER_Z);
    EXPECT_EQ(s.commands[1].buttons, PAD_BUTTON_UP | PAD_BUTTON_DOWN);
    EXPECT_EQ(s.commands[2].buttons, sim::bluetooth::wiimote::One | sim::bluetooth::wiimote::Two);
}

TEST(ScriptParse, ReadsWiimoteLines) {
    const auto s = sim::runtime::parse_script("wiimote 1 sync\n"
                                              "wiimote 2 press one\n"
                                              "wiimote 3 hold HOME 40\n"
                                              "wiimote 4 attach classic\n"
                                              "wiimote 1 detach\n"
                                              "wiimote 1 off\n",
                                              "");
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.commands.size(), 6u);
    const auto& c = s.commands;
    EXPECT_EQ(c[0].op, Op::WiimoteSync);
    EXPECT_EQ(c[0].port, 0);
    EXPECT_EQ(c[1].op, Op::WiimotePress);
    EXPECT_EQ(c[1].buttons, sim::bluetooth::wiimote::One); // the Wii Remote's own bits
    EXPECT_EQ(c[1].port, 1);
    EXPECT_EQ(c[2].op, Op::WiimoteHold);
    EXPECT_EQ(c[2].buttons, sim::bluetooth::wiimote::Home);
    EXPECT_EQ(c[2].frames, 40u);
    EXPECT_EQ(c[3].op, Op::WiimoteAttach);
    EXPECT_EQ(c[3].text, "classic");
    EXPECT_EQ(c[4].op, Op::WiimoteDetach);
    EXPECT_EQ(c[5].op, Op::WiimoteOff);
}

struct PlayerTest : testing::Test {
    sim::Machine m;
    sim::MachineScope scope{m};

    sim::runtime::ScriptPlayer player(const char* text) {
        auto s = sim::runtime::parse_script(text, "");
        EXPECT_EQ(s.error, "");
        return {m, std::move(s.commands)};
    }
};

TEST_F(PlayerTest, PressIsTwoFramesDownThenTwoUp) {
    auto p = player("press A\nhold B 3 2\n");
    const u16 a_on_1[] = {PAD_BUTTON_A, PAD_BUTTON_A, 0, 0};
    for (u64 f = 1; f <= 4; ++f) {
        p.step(f);
        EXPECT_EQ(p.buttons()[0], a_on_1[f - 1]) << "frame " << f;
    }
    // The hold begins at the frame the press ends and lasts its three frames on port 2.
    for (u64 f = 5; f <= 7; ++f) {
        p.step(f);
        EXPECT_EQ(p.buttons()[1], PAD_BUTTON_B) << "frame " << f;
    }
    EXPECT_FALSE(p.done());
    p.step(8);
    EXPECT_EQ(p.buttons()[1], 0);
    EXPECT_TRUE(p.done());
}

TEST_F(PlayerTest, ResetHoldsTheButtonForItsFrames) {
    auto p = player("reset 2\n");
    p.step(1);
    EXPECT_TRUE(p.reset());
    p.step(2);
    EXPECT_TRUE(p.reset());
    p.step(3);
    EXPECT_FALSE(p.reset());
    EXPECT_TRUE(p.done());
}

TEST_F(PlayerTest, WaitEndsWhenTheTextShowsAndFailsAtItsTimeOut) {
    const u32 fb = SYS_AllocateFramebuffer(&TVNtsc480IntDf);
    CON_Init(fb, 0, 0, 640, 480, 1280);
    auto p = player("wait \"Ready now\" 3\nwait \"never\" 2\n");
    p.step(1);
    EXPECT_TRUE(p.waiting());
    m.console_write("\n  Ready now!");
    p.step(2);
    // The first wait saw its text; the second began at the same frame and times out 2 later.
    p.step(3);
    try {
        p.step(4);
        FAIL() << "the wait did not time out";
    } catch (const sim::RunEnd& end) {
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(p.message(), "script line 2: \"never\" not on the screen after 2 frames");
    }
}

// A program started directly reports lines on its text channel: a wait ends at one that holds
// its text though no screen shows it, and the next wait looks only at the lines after it.
TEST_F(PlayerTest, WaitEndsAtAReportedLineAfterThoseThePreviousWaitSaw) {
    auto p = player("wait \"Jumping\" 3\nwait \"done\" 3\nwait \"Jumping\" 2\n");
    m.reports = {"entry point: 0x80004000", "Jumping to ep now...", "done"};
    p.step(1);
    // Both reported lines ended their waits at once; the third finds no Jumping after done.
    EXPECT_TRUE(p.waiting());
    p.step(2);
    m.reports.push_back("Jumping back");
    p.step(3);
    EXPECT_TRUE(p.done());
    auto q = player("wait \"entry\" 1\nwait \"entry\" 1\n");
    q.step(1);
    try {
        q.step(2);
        FAIL() << "the second wait saw the line the first had seen";
    } catch (const sim::RunEnd& end) {
        EXPECT_EQ(end.status, 1);
    }
    // A wait that ends on the screen passes no reported line: the next still sees them.
    const u32 fb = SYS_AllocateFramebuffer(&TVNtsc480IntDf);
    CON_Init(fb, 0, 0, 640, 480, 1280);
    m.console_write("\nReady");
    m.reports = {"MEM1: running"};
    auto r = player("wait \"Ready\" 1\nwait \"running\" 1\n");
    r.step(1);
    EXPECT_TRUE(r.done());
}

TEST_F(PlayerTest, AWaitWithoutFramesTimesOutAtTheDefault) {
    auto p = player("wait \"never\"\n");
    p.step(1);
    p.step(sim::runtime::ScriptPlayer::kWaitFrames);
    try {
        p.step(1 + sim::runtime::ScriptPlayer::kWaitFrames);
        FAIL() << "the wait did not time out";
    } catch (const sim::RunEnd& end) {
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(p.message(), "script line 1: \"never\" not on the screen after 600 frames");
    }
}

TEST_F(PlayerTest, WiimoteLinesWorkTheRemotes) {
    // One Wii Remote, as --wiimotes gives by default.
    auto p = player("wiimote 1 press A\nwiimote 1 off\nwiimote 1 attach nunchuk\nwiimote 2 sync\n");
    sim::bluetooth::Wiimote& w = *m.wiimotes().at(0);
    p.step(1);
    EXPECT_EQ(p.wiimote_buttons()[0], sim::bluetooth::wiimote::A);
    EXPECT_EQ(p.buttons()[0], 0); // not the controller's
    p.step(3);
    EXPECT_EQ(p.wiimote_buttons()[0], 0);
    // The press is over at frame 5; the next three lines take no frame of their own.
    try {
        p.step(5);
        FAIL() << "a second Wii Remote was found";
    } catch (const sim::RunEnd& end) {
        EXPECT_EQ(end.status, 2);
        EXPECT_EQ(p.message(),
                  "script line 4: there is no Wii Remote 2: the console has 1 (--wiimotes)");
    }
    EXPECT_FALSE(w.on());
}

TEST_F(PlayerTest, QuitEndsTheRunDone) {
    auto p = player("frames 2\nquit\n");
    p.step(1);
    p.step(2);
    EXPECT_THROW(p.step(3), sim::RunEnd);
}

} // namespace
