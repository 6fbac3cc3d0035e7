// loader_text's start-up, title screen and key wait, run on the simulated console.
#include "loader_text/main.h"

#include "platform/memory.h"
#include "platform/pad.h"
#include "platform/video.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "tests/support/console_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The driver's main, renamed for the host build.
int console_main();

namespace {

sim::MachineConfig tv(u32 code) {
    sim::MachineConfig c;
    c.tv_mode = code;
    return c;
}

// Runs the driver until the given number of retraces has passed.
void run_driver(sim::Machine& m, u64 frames) {
    m.on_retrace([&m, frames] {
        if (m.clock().frame() >= frames) {
            throw sim::RunEnd{0};
        }
    });
    EXPECT_THROW(console_main(), sim::RunEnd);
}

// A run of the driver on the test's machine, for the test's checks; at the end of its scope the
// Wii Remote session the run left under way ends too, while the machine is still on, so that the
// next test starts without one.
struct DriverRun {
    DriverRun(sim::Machine& m, u64 frames) { run_driver(m, frames); }
    ~DriverRun() { loader_text_test_reset(); }
    DriverRun(const DriverRun&) = delete;
    DriverRun& operator=(const DriverRun&) = delete;
};

// The trace up to the first text written: the start-up's calls, as "ev op" strings.
std::vector<std::string> start_up_calls(const sim::Trace& trace) {
    std::vector<std::string> calls;
    for (const auto& e : trace.events()) {
        if (e["ev"] == "console") {
            break;
        }
        calls.push_back(e["ev"].get<std::string>() +
                        (e.contains("op") ? " " + e["op"].get<std::string>() : ""));
    }
    return calls;
}

// The first video event of the given operation.
sim::json video_op(const sim::Trace& trace, const char* op) {
    for (const auto& e : trace.of("video")) {
        if (e["op"] == op) {
            return e;
        }
    }
    ADD_FAILURE() << "no video " << op;
    return sim::json::object();
}

struct Mode {
    u32 code;    // what the console reports
    u32 tv_mode; // the TV-mode word of the record chosen
    u16 height;  // its frame-buffer height
};

class TvModeTest : public testing::TestWithParam<Mode> {};

TEST_P(TvModeTest, SelectsTheRecordAndSetsUpTheConsoleOverIt) {
    const Mode mode = GetParam();
    sim::Machine m(tv(mode.code));
    sim::MachineScope scope(m);
    const DriverRun run(m, 2);

    const auto configure = video_op(m.trace(), "configure");
    EXPECT_EQ(configure["mode"]["tv_mode"], mode.tv_mode);
    EXPECT_EQ(configure["mode"]["width"], 640);
    EXPECT_EQ(configure["mode"]["xfb_height"], mode.height);

    // One frame buffer of 640 x height pixels, 2 bytes each; the console and the video
    // interface get its uncached view, the console the whole width, height and stride.
    const auto alloc = video_op(m.trace(), "allocate_framebuffer");
    const auto con = video_op(m.trace(), "con_init");
    EXPECT_EQ(alloc["size"], 640 * mode.height * 2);
    const u32 xfb = alloc["addr"].get<u32>() + UNCACHED_OFFSET;
    EXPECT_EQ(con["fb"], xfb);
    EXPECT_EQ(con["x"], 20);
    EXPECT_EQ(con["y"], 20);
    EXPECT_EQ(con["w"], 640);
    EXPECT_EQ(con["h"], mode.height);
    EXPECT_EQ(con["stride"], 1280);
    EXPECT_EQ(m.video().shown_framebuffer(), xfb);
    EXPECT_FALSE(m.video().shown_black());
    EXPECT_EQ(m.console()->rows(), mode.height / 16);

    // Exactly one retrace between the flush and the title: none of the records is
    // non-interlaced, so the second wait never happens.
    const auto calls = start_up_calls(m.trace());
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "video flush");
    EXPECT_EQ(calls.back(), "vsync");
}

// PAL and MPAL have records of their own; NTSC, EURGB60 and every other code get NTSC's.
INSTANTIATE_TEST_SUITE_P(Codes, TvModeTest,
                         testing::Values(Mode{VI_NTSC, 0, 480}, Mode{VI_PAL, 4, 528},
                                         Mode{VI_MPAL, 8, 480}, Mode{VI_EURGB60, 0, 480},
                                         Mode{3, 0, 480}, Mode{0xFFFFFFFF, 0, 480}),
                         [](const testing::TestParamInfo<Mode>& info) {
                             return "code" + std::to_string(info.param.code);
                         });

TEST(StartUp, CallsThePlatformInOrder) {
    sim::Machine m;
    sim::MachineScope scope(m);
    const DriverRun run(m, 2);
    // Video, pads, then audio silenced, before the frame buffer and console are set up and
    // shown; the audio calls get no stream buffer and no callback.
    const std::vector<std::string> expected = {
        "video init",
        "pad init",
        "audio AUDIO_Init",
        "audio DSP_Init",
        "audio AUDIO_StopDMA",
        "audio AUDIO_RegisterDMACallback",
        "video allocate_framebuffer",
        "video con_init",
        "video configure",
        "video set_next_framebuffer",
        "video set_black",
        "video flush",
        "vsync",
    };
    EXPECT_EQ(start_up_calls(m.trace()), expected);
    EXPECT_EQ(m.trace().of("audio").at(0)["stack"], false);
    EXPECT_EQ(m.trace().of("audio").at(3)["callback"], false);
}

TEST(TitleScreen, TitleOnTheThirdLineThenCreditsAndPrompts) {
    sim::Machine m;
    sim::MachineScope scope(m);
    const DriverRun run(m, 40); // the session's half second of rumble included
    const textcon::Console& con = *m.console();
    const auto row = [&](int r) {
        const std::string_view text = con.row_text(r);
        return std::string(text.substr(0, text.find_last_not_of(' ') + 1));
    };
    // puts("\n") writes two line feeds, so the title stands on row 2.
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "Pellowin");
    for (int r = 3; r < 7; ++r) {
        EXPECT_NE(row(r), "") << "credit line " << r - 2;
    }
    EXPECT_EQ(row(7), "Press 1 and 2 to sync wiimote");
    // Then the Wii Remote session's lines (here no device answers), and the key wait.
    int r = 8;
    while (r < con.rows() && row(r) != "Press A to continue") {
        EXPECT_NE(row(r), "");
        ++r;
    }
    EXPECT_EQ(con.cursor_row(), r + 1);
}

// The key wait on its own, with a guard that ends a wait that would never end.
struct KeyWaitTest : testing::Test {
    sim::Machine m;
    sim::MachineScope scope{m};
    KeyWaitTest() {
        PAD_Init();
        m.on_retrace([this] {
            if (m.clock().frame() > 100) {
                throw sim::RunEnd{1};
            }
        });
    }
    // Frames one wait took.
    u64 wait() {
        const u64 start = m.clock().frame();
        wait_for_a("Press A to continue");
        return m.clock().frame() - start;
    }
};

TEST_F(KeyWaitTest, PrintsThePromptAsOneLineAndEndsOnANewPressOnPortOne) {
    m.input().set_at(3, 0, PAD_BUTTON_A);
    EXPECT_EQ(wait(), 3u);
    EXPECT_EQ(support::console_text(m), "Press A to continue\n");
}

TEST_F(KeyWaitTest, APressOnPortsTwoToFourDoesNotCount) {
    for (int port = 1; port < 4; ++port) {
        m.input().set_at(1, port, PAD_BUTTON_A);
    }
    m.input().set_at(2, 0, PAD_BUTTON_B); // another button on port 1 does not count either
    m.input().set_at(6, 0, PAD_BUTTON_A | PAD_BUTTON_B);
    EXPECT_EQ(wait(), 6u);
}

TEST_F(KeyWaitTest, HeldADoesNotEndASecondWait) {
    m.input().set_at(1, 0, PAD_BUTTON_A);
    m.input().set_at(10, 0, 0);
    m.input().set_at(12, 0, PAD_BUTTON_A);
    EXPECT_EQ(wait(), 1u);
    // A stays down from frame 1 to 9: only its next press, at frame 12, is new.
    EXPECT_EQ(wait(), 11u);
}

TEST_F(KeyWaitTest, FlaggedWiiRemoteAEndsTheWaitAfterOneFrameAndActsOnce) {
    buttonA.store(1, std::memory_order_relaxed);
    // The retrace comes before the first poll. The press is taken: it does not end the next
    // wait as well (nor pick the menu's first name after "Press A to continue").
    EXPECT_EQ(wait(), 1u);
    EXPECT_EQ(buttonA.load(std::memory_order_relaxed), 0);
    m.input().set_at(5, 0, PAD_BUTTON_A);
    EXPECT_EQ(wait(), 4u);
}

TEST_F(KeyWaitTest, WaitsWhileNothingIsPressed) {
    // Without a press the wait goes on, one retrace per pass, until the guard ends it.
    EXPECT_THROW(wait(), sim::RunEnd);
    EXPECT_EQ(m.clock().frame(), 101u);
    EXPECT_EQ(m.trace().of("vsync").size(), 101u);
}

TEST(KeyFlags, StartAtZero) {
    // Zero at program start: no Wii Remote session has set them.
    EXPECT_EQ(buttonA.load(), 0);
    EXPECT_EQ(buttonUP.load(), 0);
    EXPECT_EQ(buttonDOWN.load(), 0);
}

} // namespace
