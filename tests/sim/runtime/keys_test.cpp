// The front ends' keyboard: which key works which control, and how long a press holds it.
#include "sim/runtime/keys.h"
#include "sim/runtime/run.h"

#include "platform/memory.h"
#include "platform/pad.h"
#include "platform/video.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "sim/runtime/front_end.h"
#include "sim/runtime/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using sim::runtime::Keys;

TEST(Keys, EachKeyWorksItsControl) {
    struct Case {
        int key;
        u16 button;
    };
    const Case cases[] = {
        {sim::runtime::kKeyUp, PAD_BUTTON_UP},
        {sim::runtime::kKeyDown, PAD_BUTTON_DOWN},
        {sim::runtime::kKeyLeft, PAD_BUTTON_LEFT},
        {sim::runtime::kKeyRight, PAD_BUTTON_RIGHT},
        {'a', PAD_BUTTON_A},
        {'\r', PAD_BUTTON_A},
        {'\n', PAD_BUTTON_A},
        {'z', PAD_TRIGGER_Z},
        {'x', 0},
        {'r', 0},
        // Letters in either case (Caps Lock, Shift).
        {'A', PAD_BUTTON_A},
        {'Z', PAD_TRIGGER_Z},
        {'R', 0},
    };
    for (const Case& c : cases) {
        Keys keys(2);
        keys.down(c.key, 10);
        EXPECT_EQ(keys.buttons(10), c.button) << c.key;
        // Only r works the Reset button.
        EXPECT_EQ(keys.reset(10), c.key == 'r' || c.key == 'R') << c.key;
    }
}

TEST(Keys, QQuitsAndCtrlCInterrupts) {
    const std::pair<int, int> cases[] = {
        {'q', sim::script::kDone}, {'Q', sim::script::kDone}, {'\x03', 130}};
    for (const auto& [key, status] : cases) {
        Keys keys(2);
        try {
            keys.down(key, 1);
            ADD_FAILURE() << key << " did not end the run";
        } catch (const sim::RunEnd& end) {
            EXPECT_EQ(end.status, status) << key;
        }
    }
}

TEST(Keys, AShortPressHoldsItsButtonForItsFramesAndALongOneUntilTheRelease) {
    Keys keys(2);
    // Down and up within one frame (a key typed faster than the program scans): held for the
    // two frames the program needs to see it newly down.
    keys.down('a', 5);
    keys.up('a', 5);
    EXPECT_EQ(keys.buttons(5), PAD_BUTTON_A);
    EXPECT_EQ(keys.buttons(6), PAD_BUTTON_A);
    EXPECT_EQ(keys.buttons(7), 0);
    // Held longer: until the frame it is released at, another button alongside.
    keys.down(sim::runtime::kKeyDown, 10);
    keys.down('z', 11);
    EXPECT_EQ(keys.buttons(40), PAD_BUTTON_DOWN | PAD_TRIGGER_Z);
    keys.up(sim::runtime::kKeyDown, 41);
    EXPECT_EQ(keys.buttons(41), PAD_TRIGGER_Z);
}

TEST(Keys, ATapHoldsItsPressAndTheResetButtonItsOwnLength) {
    // The terminal sees no release: each key it reads is a tap.
    Keys keys(8, 3);
    keys.tap('a', 100);
    keys.tap('r', 100);
    EXPECT_EQ(keys.buttons(107), PAD_BUTTON_A);
    EXPECT_EQ(keys.buttons(108), 0);
    EXPECT_TRUE(keys.reset(100 + Keys::kResetTapFrames - 1));
    EXPECT_FALSE(keys.reset(100 + Keys::kResetTapFrames));
    // The terminal's own repeat taps again before the press is over: the button stays down.
    keys.tap('a', 102);
    for (u64 frame = 100; frame < 110; ++frame) {
        EXPECT_EQ(keys.buttons(frame), PAD_BUTTON_A) << frame;
    }
    EXPECT_EQ(keys.buttons(110), 0);
}

// Plays taps of key, one at each of the frames taps, frame by frame as a front end does, and
// returns the frames at which button goes down (a program that scans once a frame sees a newly
// pressed button at each); button 0 is the Reset button.
std::vector<u64> presses(Keys& keys, int key, u16 button, const std::vector<u64>& taps) {
    std::vector<u64> at;
    bool was = false;
    for (u64 frame = 0; frame < 200; ++frame) {
        if (std::find(taps.begin(), taps.end(), frame) != taps.end()) {
            keys.tap(key, frame);
        }
        const bool is = button != 0 ? (keys.buttons(frame) & button) != 0 : keys.reset(frame);
        if (is && !was) {
            at.push_back(frame);
        }
        was = is;
    }
    return at;
}

TEST(Keys, EveryPressIsOneTheProgramSeesAndTheTerminalsRepeatKeepsItHeld) {
    using Frames = std::vector<u64>;
    struct Case {
        const char* what;
        u64 press_frames;
        u64 repeat_frames;
        int key;
        u16 button; // 0: the Reset button
        Frames taps;
        Frames seen;
    };
    const Case cases[] = {
        // Four taps 100 ms apart, closer than a press's 8 frames: four presses, each after a
        // frame of release.
        {"terminal taps",
         8,
         3,
         sim::runtime::kKeyDown,
         PAD_BUTTON_DOWN,
         {10, 16, 22, 28},
         {10, 17, 23, 29}},
        // The terminal's repeat (a key every 2 frames, after its delay): one long press.
        {"terminal repeat", 8, 3, 'a', PAD_BUTTON_A, {10, 40, 42, 44, 46, 48, 50}, {10, 40}},
        // Holding r in the terminal: the Reset button stays down through the repeat's delay,
        // a long press.
        {"terminal reset", 8, 3, 'r', 0, {10, 35, 37, 39, 41}, {10}},
        // Taps of r are presses of their own: one during the first's hold is told from the
        // repeat by the pause after it, and released for a frame 4 frames later.
        {"terminal reset taps", 8, 3, 'r', 0, {10, 50, 130}, {10, 55, 130}},
        // In the window each key event is a press: a second one within the first's two
        // frames, the Reset button's too.
        {"window taps", 2, 0, 'z', PAD_TRIGGER_Z, {10, 11, 30}, {10, 12, 30}},
        {"window reset taps", 2, 0, 'r', 0, {10, 20}, {10, 21}},
    };
    for (const Case& c : cases) {
        Keys keys(c.press_frames, c.repeat_frames);
        EXPECT_EQ(presses(keys, c.key, c.button, c.taps), c.seen) << c.what;
    }
}

// A terminal's key repeat: a key at frame `at`, again after delay_s, then 25 times a second
// until held_s have passed, as frames of a 59.94 Hz console.
std::vector<u64> repeat(u64 at, double delay_s, double held_s) {
    constexpr double kFrame = 1 / 59.94;
    std::vector<u64> taps{at};
    for (double t = delay_s; t <= held_s; t += 1 / 25.0) {
        taps.push_back(at + static_cast<u64>(t / kFrame));
    }
    return taps;
}

TEST(Keys, HoldingRInTheTerminalIsOneLongPressWhateverTheRepeatDelay) {
    for (const double delay : {0.25, 0.5, 0.66, 1.0}) {
        // Held for 2 s: down from the first press without a frame's release, and up soon after
        // the last repeat.
        const std::vector<u64> taps = repeat(10, delay, 2.0);
        Keys keys(8, 3);
        u64 first_up = 0;
        for (u64 frame = 10; frame < 400 && first_up == 0; ++frame) {
            if (std::find(taps.begin(), taps.end(), frame) != taps.end()) {
                keys.tap('r', frame);
            }
            first_up = keys.reset(frame) ? 0 : frame;
        }
        EXPECT_GT(first_up, taps.back()) << delay;
        EXPECT_LE(first_up, taps.back() + Keys::kResetFrames) << delay;
    }
}

TEST(Keys, WiiRemoteOneHasKeysOfItsOwn) {
    namespace wm = sim::bluetooth::wiimote;
    const std::pair<int, u16> cases[] = {
        {'i', wm::Up},   {'k', wm::Down}, {'j', wm::Left}, {'l', wm::Right}, {'x', wm::A},
        {'c', wm::B},    {'1', wm::One},  {'2', wm::Two},  {'+', wm::Plus},  {'-', wm::Minus},
        {'h', wm::Home}, {'a', 0},        {'s', 0},
    };
    for (const auto& [key, button] : cases) {
        Keys keys(2);
        keys.tap(key, 1);
        EXPECT_EQ(keys.wiimote_buttons(1), button) << key;
        EXPECT_EQ(keys.take_sync(), key == 's') << key; // its sync button
        EXPECT_FALSE(keys.take_sync());
    }
}

TEST(FrontEnd, LinesOfEntriesFitTheWidth) {
    using Lines = std::vector<std::string>;
    const std::string_view entries[] = {"one", "two", "three", "a-long-entry"};
    EXPECT_EQ(sim::runtime::lay_out(entries, 80, "   "),
              (Lines{"one   two   three   a-long-entry"}));
    EXPECT_EQ(sim::runtime::lay_out(entries, 13, "   "),
              (Lines{"one   two", "three", "a-long-entry"}));
    EXPECT_EQ(sim::runtime::lay_out(entries, 5, " "), (Lines{"one", "two", "three", "a-lon"}));
    EXPECT_EQ(sim::runtime::words("  a  bc d "), (std::vector<std::string_view>{"a", "bc", "d"}));
    // Every key shows whole in an 80-column terminal.
    const std::vector<std::string_view> help = sim::runtime::key_help(sim::runtime::kAllControls);
    const Lines keys = sim::runtime::lay_out(help, 80, "   ");
    EXPECT_EQ(keys.size(), 2u);
    std::string all;
    for (const std::string& line : keys) {
        EXPECT_LE(line.size(), 80u) << line;
        all += line + "\n";
    }
    for (const std::string_view entry : help) {
        EXPECT_NE(all.find(entry), std::string::npos) << entry;
    }
}

TEST(FrontEnd, EachProgramsKeysAreItsOwn) {
    using Help = std::vector<std::string_view>;
    const Help common = {"arrows: pad", "a/Enter: A", "space: Start", "q: quit"};
    const auto with = [&](std::initializer_list<std::string_view> more) {
        Help h = common;
        h.insert(h.end(), more);
        std::sort(h.begin(), h.end());
        return h;
    };
    const auto help = [](unsigned controls) {
        Help h = sim::runtime::key_help(controls);
        std::sort(h.begin(), h.end());
        return h;
    };
    constexpr std::string_view kRemote =
        "Wii Remote 1: ijkl pad, x A, c B, 1 2, + -, h HOME, s sync";
    // loader_text reads Wii Remote 1, not Z or the Reset button; loader_gfx the other way.
    EXPECT_EQ(help(sim::runtime::kWiimote), with({kRemote}));
    EXPECT_EQ(help(sim::runtime::kZAndReset), with({"z: Z", "r: Reset"}));
    EXPECT_EQ(help(sim::runtime::kAllControls), with({kRemote, "z: Z", "r: Reset"}));
    // Without Wii Remotes no line says what they show.
    sim::MachineConfig config;
    const sim::Machine m(config);
    EXPECT_EQ(sim::runtime::status_lines(m, sim::runtime::kWiimote),
              std::vector<std::string>{"Wii Remote 1: not connected"});
    EXPECT_EQ(sim::runtime::status_lines(m, sim::runtime::kZAndReset), std::vector<std::string>{});
}

TEST(FrontEnd, StatusLineShowsWhatEachWiiRemoteShows) {
    sim::MachineConfig config;
    config.bluetooth.wiimotes = 0;
    EXPECT_EQ(sim::runtime::wiimote_status(sim::Machine(config)), ""); // none: no line
    config.bluetooth.wiimotes = 2;
    const sim::Machine m(config);
    EXPECT_EQ(sim::runtime::wiimote_status(m), "Wii Remote 1: not connected   2: not connected");
    m.wiimotes()[1]->power_off();
    EXPECT_EQ(sim::runtime::wiimote_status(m), "Wii Remote 1: not connected   2: off");
}

// A machine whose console shows a line of text in NTSC's 30 rows of 80 columns.
struct TerminalScreen : testing::Test {
    sim::MachineConfig config = [] {
        sim::MachineConfig c;
        c.bluetooth.wiimotes = 0;
        return c;
    }();
    sim::Machine m{config};
    sim::MachineScope scope{m};
    sim::runtime::Picture picture; // the terminal's, from one look to the next
    u32 fb = 0;
    TerminalScreen() {
        fb = SYS_AllocateFramebuffer(&TVNtsc480IntDf);
        CON_Init(fb, 0, 0, 640, 480, 1280);
        VIDEO_Configure(&TVNtsc480IntDf);
        VIDEO_SetNextFramebuffer(fb);
        VIDEO_SetBlack(false);
        VIDEO_Flush();
        std::fputs("Hello\n", stdout);
        std::fflush(stdout);
    }
};

TEST_F(TerminalScreen, ShowsEveryRowThenTheKeysOrSaysTheTerminalIsTooSmall) {
    // The console's 30 rows, room for the three lines a started program can add (its state, its
    // last report, the picture's line: no Wii Remotes here), and two lines of keys.
    const auto screen =
        sim::runtime::terminal_screen(m, 35, 80, picture, sim::runtime::kAllControls);
    ASSERT_EQ(screen.lines.size(), 32u);
    EXPECT_EQ(screen.lines[0], "Hello");
    EXPECT_EQ(screen.keys, 2u);
    EXPECT_EQ(screen.lines[30].rfind("arrows: pad", 0), 0u) << screen.lines[30];
    EXPECT_EQ(screen.lines[31].rfind("Wii Remote 1:", 0), 0u) << screen.lines[31];
    // One row short (though nothing shows under the screen yet: the size is asked for once, not
    // again when a program starts), or too narrow: no row cut off, a message instead, in lines
    // that fit.
    for (const auto& [rows, cols] : {std::pair{34, 80}, std::pair{40, 60}}) {
        const auto small =
            sim::runtime::terminal_screen(m, rows, cols, picture, sim::runtime::kAllControls);
        std::string text;
        for (size_t i = 0; i + small.keys < small.lines.size(); ++i) {
            EXPECT_LE(small.lines[i].size(), static_cast<size_t>(cols));
            text += small.lines[i] + " ";
        }
        EXPECT_EQ(text, "The console's screen needs a terminal of 80 columns and " +
                            std::to_string(30 + 3 + small.keys) + " rows; this one has " +
                            std::to_string(cols) + " and " + std::to_string(rows) + ". ")
            << rows << "x" << cols;
        EXPECT_EQ(text.find("Hello"), std::string::npos);
    }
}

TEST_F(TerminalScreen, SaysWhenAPictureIsUpAndWhatBecameOfAStartedProgram) {
    const auto below = [&] {
        const auto screen =
            sim::runtime::terminal_screen(m, 40, 80, picture, sim::runtime::kAllControls);
        return std::vector<std::string>(screen.lines.begin() + 30,
                                        screen.lines.end() - static_cast<long>(screen.keys));
    };
    EXPECT_FALSE(sim::runtime::shows_picture(m, picture)); // white text on black
    EXPECT_EQ(below(), std::vector<std::string>{});
    // One word of colour: a picture.
    store_be32(mem_ptr(fb + 640 * 100 + 200, 4), 0x51 << 24 | 0x5A << 16 | 0x51 << 8 | 0xF0);
    EXPECT_TRUE(sim::runtime::shows_picture(m, picture));
    EXPECT_EQ(below(), std::vector<std::string>{"the screen shows a picture: --window shows it, "
                                                "--screenshot FILE.png writes it"});
    m.entered = 0x80004000;
    EXPECT_EQ(below().front(), "started program at 0x80004000");
    m.program_returned = true;
    EXPECT_EQ(below().front(), "started program at 0x80004000 returned to the loader");
    // Shown black: no picture.
    VIDEO_SetBlack(true);
    VIDEO_Flush();
    EXPECT_FALSE(sim::runtime::shows_picture(m, picture));
    // A program that programs the video interface itself shows the frame buffer through its
    // registers, whatever the mode records say.
    const u32 top = fb & 0x3FFFFFFF;
    m.video().set_scan_out({.top = top,
                            .bottom = top + 1280,
                            .width = 640,
                            .stride = 2560,
                            .lines = 240,
                            .interlaced = true,
                            .enabled = true,
                            .format = 0});
    EXPECT_TRUE(sim::runtime::shows_picture(m, picture));
}

} // namespace
