// Host game controllers as GameCube controller 1, with SDL's virtual controllers standing in
// for ones plugged into the host (no display is needed for them).
#include "sim/runtime/gamepads.h"

#include "platform/pad.h"

#include <gtest/gtest.h>

namespace {

struct GamepadsTest : testing::Test {
    GamepadsTest() { EXPECT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
    ~GamepadsTest() override { SDL_Quit(); }

    // Plugs a controller with every standard button in; its device index.
    static int plug() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "test controller";
        return SDL_JoystickAttachVirtualEx(&desc);
    }

    // Hands the events since the last call to the controllers, as the window does.
    void pump() {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            pads.handle(event);
        }
    }

    static void press(int device, SDL_GameControllerButton button, bool down) {
        SDL_Joystick* joystick =
            SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(device));
        ASSERT_NE(joystick, nullptr);
        SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0);
        SDL_JoystickUpdate();
    }

    sim::runtime::Gamepads pads;
};

TEST_F(GamepadsTest, ButtonsMapToControllerOne) {
    struct Case {
        SDL_GameControllerButton button;
        u16 pad;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_A, PAD_BUTTON_A}, // south
        {SDL_CONTROLLER_BUTTON_B, PAD_BUTTON_B}, // east
        {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_BUTTON_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_BUTTON_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_BUTTON_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_BUTTON_RIGHT},
        {SDL_CONTROLLER_BUTTON_START, PAD_BUTTON_START},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_TRIGGER_Z},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0},
        {SDL_CONTROLLER_BUTTON_X, 0},
        {SDL_CONTROLLER_BUTTON_BACK, 0},
    };
    const int device = plug();
    ASSERT_GE(device, 0) << SDL_GetError();
    pump();
    ASSERT_EQ(pads.count(), 1u);
    for (const Case& c : cases) {
        press(device, c.button, true);
        pump();
        EXPECT_EQ(pads.buttons(), c.pad) << SDL_GameControllerGetStringForButton(c.button);
        press(device, c.button, false);
        pump();
        EXPECT_EQ(pads.buttons(), 0);
    }
}

TEST_F(GamepadsTest, ControllersComeAndGoWhileTheProgramRuns) {
    const int first = plug();
    const int second = plug();
    ASSERT_GE(second, 0) << SDL_GetError();
    pump();
    EXPECT_EQ(pads.count(), 2u);
    // Both work controller 1 together.
    press(first, SDL_CONTROLLER_BUTTON_A, true);
    press(second, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    pump();
    EXPECT_EQ(pads.buttons(), PAD_BUTTON_A | PAD_BUTTON_DOWN);
    // Pulled out with A held: A is up with it, the other controller still holds Down.
    ASSERT_EQ(SDL_JoystickDetachVirtual(first), 0);
    pump();
    EXPECT_EQ(pads.count(), 1u);
    EXPECT_EQ(pads.buttons(), PAD_BUTTON_DOWN);
    // Plugged in again: it works from its first event on.
    const int again = plug();
    pump();
    EXPECT_EQ(pads.count(), 2u);
    press(again, SDL_CONTROLLER_BUTTON_START, true);
    pump();
    EXPECT_EQ(pads.buttons(), PAD_BUTTON_DOWN | PAD_BUTTON_START);
}

} // namespace
