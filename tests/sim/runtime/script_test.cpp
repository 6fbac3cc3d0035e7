#include "sim/script/script.h"

#include "platform/pad.h"
#include "platform/video.h"
#include "sim/fault.h"
#include "sim/runtime/script_player.h"

#include <gtest/gtest.h>

#include <span>

namespace {

using sim::script::Op;
namespace wiimote = sim::bluetooth::wiimote;

// A script's line and the command it reads as.
struct LineCase {
    const char* line;
    Op op;
    u64 frames;
    u16 buttons;
    int port;
    const char* text;
};

// Reads the lines of cases as one script, after a comment and a blank line, and expects each
// line's command, numbered as the line is: lines count from 1, comments and blanks included.
void expect_commands(std::span<const LineCase> cases) {
    std::string text = "# a comment\n\n";
    for (const LineCase& c : cases) {
        text += std::string(c.line) + "\n";
    }
    const auto s = sim::script::parse_script(text, "card.img");
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.commands.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const LineCase& want = cases[i];
        const sim::script::Command& got = s.commands[i];
        SCOPED_TRACE(want.line);
        EXPECT_EQ(got.op, want.op);
        EXPECT_EQ(got.line, static_cast<int>(i) + 3);
        EXPECT_EQ(got.frames, want.frames);
        EXPECT_EQ(got.buttons, want.buttons);
        EXPECT_EQ(got.port, want.port);
        EXPECT_EQ(got.text, want.text);
    }
}

TEST(ScriptParse, ReadsEveryCommand) {
    const LineCase cases[] = {
        {"frames 5", Op::Frames, 5, 0, 0, ""},
        {"press a", Op::Press, 0, PAD_BUTTON_A, 0, ""}, // button names in either case
        // PORT 3 is the third port, index 2; the line ends in CR LF.
        {"press START 3\r", Op::Press, 0, PAD_BUTTON_START, 2, ""},
        {"hold DOWN 20 2", Op::Hold, 20, PAD_BUTTON_DOWN, 1, ""},
        {"reset 90", Op::Reset, 90, 0, 0, ""},
        {"  wait \"Press A to \\\"go\\\"\" 30", Op::Wait, 30, 0, 0, "Press A to \"go\""},
        {"wait Ready", Op::Wait, 0, 0, 0, "Ready"}, // no FRAMES: the player's own time-out
        {"eject", Op::Eject, 0, 0, 0, ""},
        {"insert", Op::Insert, 0, 0, 0, "card.img"}, // a bare insert puts the --sd card back
        {"insert other.img", Op::Insert, 0, 0, 0, "other.img"},
        {"quit", Op::Quit, 0, 0, 0, ""},
    };
    expect_commands(cases);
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
        const auto s = sim::script::parse_script(std::string("frames 1\n") + line, "c.img");
        EXPECT_TRUE(s.error.starts_with("line 2: ")) << line << " -> " << s.error;
    }
    EXPECT_NE(sim::script::parse_script("insert", "").error, "");
}

TEST(ScriptParse, ButtonsJoinedByPlusArePressedTogether) {
    const LineCase cases[] = {
        {"press a+Z", Op::Press, 0, PAD_BUTTON_A | PAD_TRIGGER_Z, 0, ""},
        {"hold UP+down 3", Op::Hold, 3, PAD_BUTTON_UP | PAD_BUTTON_DOWN, 0, ""},
        {"wiimote 1 press ONE+two", Op::WiimotePress, 0, wiimote::One | wiimote::Two, 0, ""},
    };
    expect_commands(cases);
}

TEST(ScriptParse, ReadsWiimoteLines) {
    // K counts from 1, the port from 0; the buttons are the Wii Remote's own bits.
    const LineCase cases[] = {
        {"wiimote 1 sync", Op::WiimoteSync, 0, 0, 0, ""},
        {"wiimote 2 press one", Op::WiimotePress, 0, wiimote::One, 1, ""},
        {"wiimote 3 hold HOME 40", Op::WiimoteHold, 40, wiimote::Home, 2, ""},
        {"wiimote 4 attach classic", Op::WiimoteAttach, 0, 0, 3, "classic"},
        {"wiimote 1 detach", Op::WiimoteDetach, 0, 0, 0, ""},
        {"wiimote 1 off", Op::WiimoteOff, 0, 0, 0, ""},
    };
    expect_commands(cases);
}

struct PlayerTest : testing::Test {
    sim::Machine m;
    sim::MachineScope scope{m};

    sim::runtime::ScriptPlayer player(const char* text) {
        auto s = sim::script::parse_script(text, "");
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
