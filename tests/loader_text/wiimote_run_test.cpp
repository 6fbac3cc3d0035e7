// loader_text on the demo card with the real Bluetooth stack, the simulated controller and
// virtual Wii Remotes: from power-on to the hand-over, driven by the Wii Remotes' buttons.
#include "loader_text/main.h"

#include "bluetooth/bte.h"
#include "fat/fat.h"
#include "storage/sdio.h"

#include "platform/pad.h"
#include "sim/bluetooth/wiimote.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "tests/loader_text/driver_run.h"
#include "wiiuse/wiiuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using loader_text_test::console_text;
using loader_text_test::pad_press;

struct WiimoteRun : testing::Test, loader_text_test::StepRun {
    // The modules' state as at power-on: the last test's machine is gone.
    WiimoteRun() {
        bte_test_reset();
        wiiuse_test_reset();
        sd_test_reset();
        fat_test_reset();
    }
    static sim::MachineConfig config(int wiimotes) {
        sim::MachineConfig c;
        c.sd.image = DEMO_CARD;
        c.bluetooth.wiimotes = wiimotes;
        return c;
    }

    // The Wii Remote's button down in frame at and up again two frames later.
    void press(sim::bluetooth::Wiimote* w, u64 at, u16 button) {
        later[at] = [w, button] { w->set_buttons(button); };
        later[at + 2] = [w] { w->set_buttons(0); };
    }

    // Runs the driver on m: A on the Wii Remote w once the title asks for it, at_menu once the
    // menu shows its first name, then the steps of after, within 2000 frames; true if every step
    // was reached.
    bool from_title(sim::Machine& m, sim::bluetooth::Wiimote* w, std::function<void(u64)> at_menu,
                    const std::vector<loader_text_test::Step>& after = {}) {
        std::vector<loader_text_test::Step> steps = {
            {"Press A to continue", [this, w](u64 f) { press(w, f + 1, WIIMOTE_BUTTON_A); }},
            {">>MEM1.ELF", std::move(at_menu)}};
        steps.insert(steps.end(), after.begin(), after.end());
        return run_steps(m, std::move(steps), 2000);
    }
};

TEST_F(WiimoteRun, OneWiiRemoteDrivesTheLoaderFromPowerOnToTheHandOver) {
    sim::Machine m(config(1));
    sim::MachineScope scope(m);
    sim::bluetooth::Wiimote* w = m.wiimotes().at(0);
    // MEM2.ELF is the third name: A to continue, two Downs, A.
    const bool done = from_title(m, w, [&](u64 f) {
        press(w, f + 5, WIIMOTE_BUTTON_DOWN);
        press(w, f + 10, WIIMOTE_BUTTON_DOWN);
        press(w, f + 15, WIIMOTE_BUTTON_A);
    });
    EXPECT_TRUE(done) << console_text(m);
    const std::string t = console_text(m);
    EXPECT_NE(t.find("[INFO] Connected to wiimote [id 1].\n"), std::string::npos);
    EXPECT_NE(t.find(">>MEM2.ELF\n"), std::string::npos);
    EXPECT_NE(t.find("[INFO] wiiuse clean up...\nReading "), std::string::npos);
    ASSERT_TRUE(m.entered.has_value()) << t;
    // The Wii Remote showed LED 1, and rumbled for half a second: the replies to the handshake
    // that came in meanwhile did not stop it.
    EXPECT_EQ(w->leds(), 0x1);
    EXPECT_FALSE(w->rumble());
    std::vector<u64> changes; // virtual times at which the rumble went on and off
    bool on = false;
    for (const auto& e : m.trace().of("wiimote")) {
        if (e["rumble"].get<bool>() != on) {
            on = !on;
            changes.push_back(e["us"].get<u64>());
        }
    }
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_GE(changes[1] - changes[0], 500000u);
    EXPECT_LT(changes[1] - changes[0], 510000u);
}

TEST_F(WiimoteRun, TwoWiiRemotesOnlyTheFirstLitAndRumblingEitherDrivingTheMenu) {
    sim::Machine m(config(2));
    sim::MachineScope scope(m);
    sim::bluetooth::Wiimote* one = m.wiimotes().at(0);
    sim::bluetooth::Wiimote* two = m.wiimotes().at(1);
    const bool done = from_title(m, two, [&](u64 f) {
        press(two, f + 5, WIIMOTE_BUTTON_DOWN);
        press(one, f + 10, WIIMOTE_BUTTON_DOWN);
        press(two, f + 15, WIIMOTE_BUTTON_UP);
        press(one, f + 20, WIIMOTE_BUTTON_A);
    });
    EXPECT_TRUE(done) << console_text(m);
    const std::string t = console_text(m);
    EXPECT_NE(t.find("[INFO] Connected to wiimote [id 1].\n[INFO] Connected to wiimote [id 2].\n"),
              std::string::npos);
    EXPECT_NE(t.find(">>MEM1.DOL\nMEM2.ELF"), std::string::npos); // down, down, up
    EXPECT_NE(t.find("[INFO] wiiuse clean up...\nReading "), std::string::npos);
    EXPECT_TRUE(m.entered.has_value());
    // The first record holds the Wii Remote the search listed first (the latest to answer): that
    // one alone lit LED 1 and rumbled, as the trace of what each showed tells.
    std::map<int, bool> lit, rumbled;
    for (const auto& e : m.trace().of("wiimote")) {
        const int n = e["id"].get<int>();
        lit[n] = lit[n] || e["leds"].get<int>() != 0;
        rumbled[n] = rumbled[n] || e["rumble"].get<bool>();
    }
    const int first = one->leds() == 0x1 ? 1 : 2;
    const int other = 3 - first;
    EXPECT_EQ(m.wiimotes().at(first - 1)->leds(), 0x1);
    EXPECT_TRUE(rumbled[first]);
    EXPECT_FALSE(lit[other]);
    EXPECT_FALSE(rumbled[other]);
}

TEST_F(WiimoteRun, WithoutAWiiRemoteTheControllerDrivesTheMenu) {
    sim::MachineConfig c = config(0);
    c.bluetooth.devices.push_back({0x0017AB5A1E01, 0x002508});
    sim::Machine m(c);
    sim::MachineScope scope(m);
    const bool done =
        run_steps(m,
                  {{"Press A to continue", [&](u64 f) { pad_press(m, f + 1, PAD_BUTTON_A); }},
                   {">>MEM1.ELF", [&](u64 f) { pad_press(m, f + 5, PAD_BUTTON_A); }}},
                  2000);
    EXPECT_TRUE(done) << console_text(m);
    const std::string t = console_text(m);
    EXPECT_NE(t.find("[INFO] Found 1 bluetooth device(s).\nPress A to continue"),
              std::string::npos);
    EXPECT_EQ(t.find("wiimote ("), std::string::npos);
    EXPECT_TRUE(m.entered.has_value());
}

TEST_F(WiimoteRun, AfterTheFirstSelectionTheWiiRemoteChangesNothing) {
    sim::Machine m(config(1));
    sim::MachineScope scope(m);
    sim::bluetooth::Wiimote* w = m.wiimotes().at(0);
    // README.TXT, the eleventh name, fails to load; at "Press A.." the Wii Remote's A does
    // nothing, the controller's A brings the menu back.
    const bool done = from_title(m, w,
                                 [&](u64 f) {
                                     for (u64 i = 0; i < 10; ++i) {
                                         press(w, f + 5 + 5 * i, WIIMOTE_BUTTON_DOWN);
                                     }
                                     press(w, f + 60, WIIMOTE_BUTTON_A);
                                 },
                                 {{"Press A..\n", [&](u64 f) {
                                       press(w, f + 5, WIIMOTE_BUTTON_A);
                                       press(w, f + 10, WIIMOTE_BUTTON_DOWN);
                                       later[f + 30] = [] { throw sim::RunEnd{0}; };
                                   }}});
    EXPECT_TRUE(done);
    const std::string t = console_text(m);
    const size_t failed = t.find("Press A..\n");
    ASSERT_NE(failed, std::string::npos);
    EXPECT_EQ(t.find("\x1b[2J", failed), std::string::npos) << t.substr(failed);
    EXPECT_EQ(t.find("[INFO] wiiuse clean up..."), t.rfind("[INFO] wiiuse clean up..."));
    EXPECT_FALSE(m.entered.has_value());
}

} // namespace
