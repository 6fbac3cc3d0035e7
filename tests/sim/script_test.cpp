/*
 * Checks that script text becomes the right list of commands, and that a player carries those
 * commands out frame by frame. The parse tests look only at the returned commands and error
 * string. The player tests hand a parsed list to a player tied to a machine, call step with frame
 * numbers counting up from 1, and read the buttons, reset and done state after a step. A wait that
 * times out and a quit both leave step as a sim::RunEnd exception.
 */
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
    // Both checks are ASSERTs because the indexing below would run past the end of a shorter list.
    // Thirteen lines, less the comment and the blank one, leave eleven commands.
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
    // For a hold the frame count comes before the port: "20 2" is 20 frames on index 1.
    EXPECT_EQ(c[3].op, Op::Hold);
    EXPECT_EQ(c[3].buttons, PAD_BUTTON_DOWN);
    EXPECT_EQ(c[3].frames, 20u);
    EXPECT_EQ(c[3].port, 1);
    EXPECT_EQ(c[4].op, Op::Reset);
    EXPECT_EQ(c[4].frames, 90u);
    EXPECT_EQ(c[5].op, Op::Wait);
    EXPECT_EQ(c[5].text, "Press A to \"go\"");
    EXPECT_EQ(c[5].frames, 30u);
    // A wait without a number gets the default time-out already in the parser.
    EXPECT_EQ(c[6].frames, sim::runtime::ScriptPlayer::kWaitFrames);
    EXPECT_EQ(c[7].op, Op::Eject);
    EXPECT_EQ(c[8].text, "card.img"); // a bare insert puts the --sd card back
    EXPECT_EQ(c[9].text, "other.img");
    EXPECT_EQ(c[10].op, Op::Quit);
}

TEST(ScriptParse, RefusesMalformedLines) {
    // Each line is wrong in one way; the error names the line.
    const char* const bad[] = {
        "jump 3",       "frames",    "frames -1", "frames 2x",  "press",
        "press Q",      "press A 5", "press A 0", "hold A",     "hold A 0",
        "reset",        "reset 0",   "wait",      "wait \"\"",  "wait \"open",
        "wait \"x\" 0", "quit now",  "eject 1",   "insert a b", "frames 1 2",
    };
    for (const char* line : bad) {
        const auto s = sim::runtime::parse_script(std::string("frames 1\n") + line, "c.img");
        EXPECT_TRUE(s.error.starts_with("line 2: ")) << line << " -> " << s.error;
    }
    EXPECT_NE(sim::runtime::parse_script("insert", "").error, "");
}

struct PlayerTest : testing::Test {
    sim::Machine m;
    // Declared after m, so it is destroyed first and never outlives its machine.
    sim::MachineScope scope{m};

    sim::runtime::ScriptPlayer player(const char* text) {
        auto s = sim::runtime::parse_script(text, "");
        // EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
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
    // Begun at frame 1 for 2 frames, the button is up again at frame 3.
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
    // The wanted text sits inside a longer, indented row, so the wait matches part of a row.
    m.console_write("\n  Ready now!");
    p.step(2);
    // The first wait saw its text; the second began at the same frame and times out 2 later.
    p.step(3);
    try {
        // The wait began at frame 2, so 2 + 2 = 4. Step 3 stays outside the try: a time-out one
        // frame early would fail the test.
        p.step(4);
        FAIL() << "the wait did not time out";
    } catch (const sim::RunEnd& end) {
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(p.message(), "script line 2: \"never\" not on the screen after 2 frames");
    }
}

TEST_F(PlayerTest, QuitEndsTheRunDone) {
    auto p = player("frames 2\nquit\n");
    p.step(1);
    p.step(2);
    // The two frames fill steps 1 and 2, so quit is reached at step 3.
    EXPECT_THROW(p.step(3), sim::RunEnd);
}

} // namespace
