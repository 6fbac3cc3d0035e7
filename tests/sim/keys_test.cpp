// The front ends' keyboard: which key works which control, and how long a press holds it.
#include "sim/runtime/keys.h"

#include "platform/pad.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "sim/runtime/front_end.h"

#include <gtest/gtest.h>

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
        {'A', 0},
        {'r', 0},
    };
    for (const Case& c : cases) {
        Keys keys(2);
        keys.down(c.key, 10);
        EXPECT_EQ(keys.buttons(10), c.button) << c.key;
        // Only r works the Reset button.
        EXPECT_EQ(keys.reset(10), c.key == 'r') << c.key;
    }
}

TEST(Keys, QAndCtrlCQuit) {
    for (const int key : {'q', '\x03'}) {
        Keys keys(2);
        EXPECT_THROW(keys.down(key, 1), sim::RunEnd) << key;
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
    Keys keys(8);
    keys.tap('a', 100);
    keys.tap('r', 100);
    EXPECT_EQ(keys.buttons(107), PAD_BUTTON_A);
    EXPECT_EQ(keys.buttons(108), 0);
    EXPECT_TRUE(keys.reset(100 + Keys::kResetFrames - 1));
    EXPECT_FALSE(keys.reset(100 + Keys::kResetFrames));
    // The terminal's own repeat taps again before the press is over: the button stays down.
    keys.tap('a', 106);
    EXPECT_EQ(keys.buttons(113), PAD_BUTTON_A);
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

} // namespace
