// loader_text's Wii Remote session over the stand-in Bluetooth stack: the start after the title,
// the first remote's LED and rumble, and the key flags that wiimote_event sets from reports.
#include "loader_text/main.h"

#include "fat/fat.h"
#include "storage/sdio.h"

#include "platform/memory.h"
#include "platform/pad.h"
#include "platform/processor.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "tests/loader_text/driver_run.h"
#include "tests/wiiuse/fake_stack.h"
#include "wiiuse/wiiuse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using loader_text_test::console_text;
using loader_text_test::count_of;
using loader_text_test::pad_press;
using Frame = std::vector<u8>;
using testing::Contains;
using testing::Not;

std::array<u8, 6> address(u8 n) {
    return {n, 0x11, 0x22, 0x33, 0x44, 0x55};
}

Frame buttons(u16 word) {
    return {0xA1, 0x30, static_cast<u8>(word >> 8), static_cast<u8>(word)};
}

void clear_flags() {
    buttonA.store(0);
    buttonUP.store(0);
    buttonDOWN.store(0);
}

std::vector<s32> flags() {
    return {buttonA.load(), buttonUP.load(), buttonDOWN.load()};
}

struct SessionTest : testing::Test {
    sim::Machine m;
    sim::MachineScope scope{m};
    SessionTest() {
        fake_bte::reset();
        // The modules' state as at power-on: the last test's machine is gone.
        wiiuse_test_reset();
        sd_test_reset();
        fat_test_reset();
        clear_flags();
    }
    // The session a run left under way ends while a machine is on.
    ~SessionTest() override { loader_text_test_reset(); }

    // Devices answering the search: n Wii Remotes, after the other devices given.
    void devices(int wiimotes, std::vector<inquiry_entry> others = {}) {
        auto& d = fake_bte::stack().devices;
        d = std::move(others);
        for (int i = 1; i <= wiimotes; ++i) {
            d.push_back(fake_bte::device(address(static_cast<u8>(i)), 0x002504));
        }
    }
    // Runs the driver until `until` frames after the key wait's prompt is first on the screen;
    // at[k] runs in the retrace k frames after it, as frames arriving from a remote are handed
    // over at the machine's interrupt points. (The session before the prompt takes frames of its
    // own: the half second of rumble.)
    void run(u64 until, std::map<u64, std::function<void()>> at = {}) {
        m.on_retrace([this, until, at, base = u64{0}]() mutable {
            const u64 frame = m.clock().frame();
            if (base == 0) {
                if (prompts() == 0) {
                    return;
                }
                base = frame;
            }
            if (const auto it = at.find(frame - base); it != at.end()) {
                it->second();
            }
            if (frame - base >= until) {
                throw sim::RunEnd{0};
            }
        });
        EXPECT_THROW(console_main(), sim::RunEnd);
    }
    std::string text() { return console_text(m); }
    size_t prompts() { return count_of(text(), "Press A to continue"); }
    // The channels of the n-th remote connected (from 0): control, then interrupt.
    static bte_pcb& control(int n) { return fake_bte::stack().pool[2 * n]; }
    static bte_pcb& interrupt(int n) { return fake_bte::stack().pool[2 * n + 1]; }
    static std::function<void()> send(int n, std::vector<Frame> frames) {
        return [n, frames] {
            for (const Frame& f : frames) {
                fake_bte::deliver(&interrupt(n), f);
            }
        };
    }
};

TEST_F(SessionTest, StartsAfterTheTitleAndLightsAndRumblesTheFirstRemoteOnly) {
    devices(2);
    run(0);
    const std::string t = text();
    const size_t prompt = t.find("Press 1 and 2 to sync wiimote\n");
    ASSERT_NE(prompt, std::string::npos);
    const size_t found = t.find("[INFO] Found 2 bluetooth device(s).\n"
                                "[INFO] Found wiimote (1:11:22:33:44:55) [id 1].\n"
                                "[INFO] Found wiimote (2:11:22:33:44:55) [id 2].\n"
                                "[INFO] Connected to wiimote [id 1].\n"
                                "[INFO] Connected to wiimote [id 2].\n");
    EXPECT_GT(found, prompt);
    EXPECT_GT(t.find("Press A to continue"), found); // no key wait in between

    // The sensor bar's bit set through the register, before the stack starts.
    const auto writes = m.trace().of("hw_write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["addr"], HW_GPIO_OUT);
    EXPECT_EQ(writes[0]["value"].get<u32>() & GPIO_SENSOR_BAR, GPIO_SENSOR_BAR);

    // LED 1, rumble on, half a second, rumble off: the first remote only.
    const auto& first = control(0).sent;
    const auto led = std::find(first.begin(), first.end(), Frame{0x52, 0x11, 0x10});
    ASSERT_NE(led, first.end());
    EXPECT_EQ(*(led + 1), (Frame{0x52, 0x13, 0x01}));
    EXPECT_EQ(*(led + 2), (Frame{0x52, 0x13, 0x00}));
    // One sleep: the trace stamps it with the virtual time once it is over.
    const auto& events = m.trace().events();
    const auto sleep = std::find_if(events.begin() + 1, events.end(),
                                    [](const auto& e) { return e["ev"] == "sleep"; });
    ASSERT_NE(sleep, events.end());
    auto before = sleep - 1; // the last event before the sleep began (retraces pass in it)
    while ((*before)["ev"] == "vsync") {
        --before;
    }
    EXPECT_EQ((*sleep)["us"].get<u64>() - (*before)["us"].get<u64>(), 500000u);
    EXPECT_EQ(m.trace().of("sleep").size(), 1u);
    EXPECT_THAT(control(1).sent, Not(Contains(Frame{0x52, 0x11, 0x10})));
    EXPECT_THAT(control(1).sent, Not(Contains(Frame{0x52, 0x13, 0x01})));
}

TEST_F(SessionTest, WithoutAWiiRemoteStartUpGoesOnWithTheController) {
    devices(0, {fake_bte::device(address(9), 0x002508)});
    run(6, {{2, [this] { pad_press(m, m.clock().frame() + 1, PAD_BUTTON_A); }}});
    EXPECT_NE(text().find("[INFO] Found 1 bluetooth device(s).\nPress A to continue"),
              std::string::npos);
    EXPECT_EQ(fake_bte::stack().used, 0u); // no channel, nothing sent
    EXPECT_EQ(prompts(), 2u);              // the controller's A ended the first wait
}

class EitherRemoteTest : public SessionTest, public testing::WithParamInterface<int> {};

TEST_P(EitherRemoteTest, ANewPressOfAEndsTheKeyWait) {
    devices(2);
    run(6, {{3, send(GetParam(), {buttons(WIIMOTE_BUTTON_A)})}});
    // The flag ends the wait and is taken: the wait after the failed mount (no card) stays.
    EXPECT_EQ(buttonA.load(), 0);
    EXPECT_EQ(prompts(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Remotes, EitherRemoteTest, testing::Values(0, 1));

TEST_F(SessionTest, APressAndReleaseBetweenTwoPollsAreLost) {
    devices(1);
    run(6, {{3, send(0, {buttons(WIIMOTE_BUTTON_A), buttons(0)})}});
    EXPECT_EQ(prompts(), 1u);
    EXPECT_EQ(flags(), (std::vector<s32>{0, 0, 0}));
}

struct EventCase {
    const char* name;
    std::vector<u16> words; // reports, in order, each a change of state
    std::vector<s32> flags; // A, Up, Down after the last
};

class WiimoteEventTest : public SessionTest, public testing::WithParamInterface<EventCase> {};

// Through the library's own handling, as the receive context runs it.
TEST_P(WiimoteEventTest, SetsTheFlagsOfNewPressesOnly) {
    wiimote_record** records = wiiuse_init(1, wiimote_event);
    for (const u16 w : GetParam().words) {
        Frame f = buttons(w);
        wiiuse_recv(records[0], f.data(), static_cast<u16>(f.size()));
    }
    EXPECT_EQ(flags(), GetParam().flags);
    wiiuse_cleanup(records, 1);
}

constexpr u16 A = WIIMOTE_BUTTON_A, UP = WIIMOTE_BUTTON_UP, DOWN = WIIMOTE_BUTTON_DOWN;
INSTANTIATE_TEST_SUITE_P(
    Reports, WiimoteEventTest,
    testing::Values(EventCase{"a", {A}, {1, 0, 0}}, EventCase{"up", {UP}, {0, 1, 0}},
                    EventCase{"a_and_down_at_once", {A | DOWN}, {1, 0, 1}},
                    EventCase{"release_clears", {A, 0}, {0, 0, 0}},
                    // held A: the next change (Up) clears A's flag and does not set it again
                    EventCase{"held_acts_once", {A, A | UP}, {0, 1, 0}},
                    EventCase{"other_buttons_clear", {DOWN, WIIMOTE_BUTTON_B}, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, CodesOtherThanAChangeLeaveTheFlags) {
    wiimote_record r{};
    r.current_buttons = A | UP | DOWN;
    for (const s32 code : {0, 2, 6, 7, 8, 9, 10, 11, 12}) {
        buttonA.store(1);
        buttonUP.store(0);
        buttonDOWN.store(1);
        wiimote_event(&r, code);
        EXPECT_EQ(flags(), (std::vector<s32>{1, 0, 1})) << "code " << code;
    }
    wiimote_event(&r, WIIUSE_EVENT); // all three newly down
    EXPECT_EQ(flags(), (std::vector<s32>{1, 1, 1}));
}

#ifdef DEMO_CARD
// From power-on to a failed read and a second selection on the demo card, the Wii Remote
// driving the menu until the session ends at the first selection.
struct SessionEndTest : SessionTest, loader_text_test::StepRun {
    static sim::MachineConfig demo_card() {
        sim::MachineConfig c;
        c.sd.image = DEMO_CARD;
        return c;
    }
    sim::Machine card_machine{demo_card()};
    sim::MachineScope card_scope{card_machine};

    std::string card_text() { return console_text(card_machine); }
    // A press of the remote's button in frame at, let go two frames later.
    void remote_press(u64 at, u16 button, bte_pcb* channel) {
        later[at] = [channel, button] { fake_bte::deliver(channel, buttons(button)); };
        later[at + 2] = [channel] { fake_bte::deliver(channel, buttons(0)); };
    }
};

TEST_F(SessionEndTest, AfterTheFirstSelectionOnlyTheControllerCounts) {
    devices(1);
    bte_pcb* remote = &interrupt(0);
    // README.TXT is the eleventh name: ten Downs, then A, all on the Wii Remote.
    const auto to_readme = [&](u64 f) {
        for (int i = 0; i < 10; ++i) {
            remote_press(f + 1 + 4 * i, WIIMOTE_BUTTON_DOWN, remote);
        }
        remote_press(f + 41, WIIMOTE_BUTTON_A, remote);
    };
    size_t cleanup_lines = 0;
    const bool done = run_steps(
        card_machine,
        // The Wii Remote's A at the key wait acts once: the menu that follows at once (the mount
        // and the list take no frame here) does not take it for a pick.
        {{"Press A to continue", [&](u64 f) { remote_press(f + 1, WIIMOTE_BUTTON_A, remote); }},
         {">>MEM1.ELF", to_readme},
         {"Press A..\n",
          [&](u64 f) {
              // The records are gone: the remote's frames reach nothing now.
              remote_press(f + 1, WIIMOTE_BUTTON_A, remote);
              later[f + 20] = [&] {
                  EXPECT_EQ(card_text().find("\x1b[2J", card_text().rfind("Press A..")),
                            std::string::npos);
                  EXPECT_EQ(buttonA.load(), 0);
              };
              pad_press(card_machine, f + 30, PAD_BUTTON_A);
          }},
         {">>MEM1.ELF",
          [&](u64 f) {
              for (int i = 0; i < 10; ++i) {
                  pad_press(card_machine, f + 1 + 4 * i, PAD_BUTTON_DOWN);
              }
              pad_press(card_machine, f + 41, PAD_BUTTON_A);
          }},
         {"Press A..\n",
          [&](u64) { cleanup_lines = count_of(card_text(), "[INFO] wiiuse clean up..."); }}},
        600);
    EXPECT_TRUE(done) << card_text();
    // One release, at the first selection, before the read; none at the second.
    EXPECT_EQ(cleanup_lines, 1u);
    const std::string t = card_text();
    EXPECT_LT(t.find(">>README.TXT"), t.find("[INFO] wiiuse clean up...\nReading "));
    EXPECT_EQ(remote->arg, nullptr);
}
#endif

} // namespace
