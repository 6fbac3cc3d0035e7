/*
 * Merges the host's open controllers into one mask of console buttons. The event handler keeps the
 * list of open handles in step with SDL's device events, and the button query polls each handle on
 * that list through the mapping table. Each handle is closed once, on removal or in the
 * destructor.
 */
#include "sim/runtime/gamepads.h"

#include "platform/pad.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sim::runtime {

namespace {

constexpr std::array<std::pair<SDL_GameControllerButton, u16>, 8> kMapping{{
    {SDL_CONTROLLER_BUTTON_A, PAD_BUTTON_A}, // south
    {SDL_CONTROLLER_BUTTON_B, PAD_BUTTON_B}, // east
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_BUTTON_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_BUTTON_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_BUTTON_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_BUTTON_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, PAD_BUTTON_START},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_TRIGGER_Z},
}};

SDL_JoystickID instance(SDL_GameController* c) {
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
}

} // namespace

Gamepads::~Gamepads() {
    for (SDL_GameController* c : open_) {
        SDL_GameControllerClose(c);
    }
}

void Gamepads::handle(const SDL_Event& event) {
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
        // The event comes for every controller there at start-up too, and may come again for
        // one already open.
        if (SDL_GameControllerFromInstanceID(
                SDL_JoystickGetDeviceInstanceID(event.cdevice.which)) == nullptr) {
            // SDL may fail to open the device; the list then stays as it was, so it holds no null
            // handles.
            if (SDL_GameController* c = SDL_GameControllerOpen(event.cdevice.which)) {
                open_.push_back(c);
            }
        }
    } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
        const auto gone = std::find_if(open_.begin(), open_.end(), [&](SDL_GameController* c) {
            // A removal event carries the instance ID, whereas the added event carries a device
            // index, so the two can't be compared with each other.
            return instance(c) == event.cdevice.which;
        });
        if (gone != open_.end()) {
            SDL_GameControllerClose(*gone);
            open_.erase(gone);
        }
    }
}

u16 Gamepads::buttons() const {
    u16 mask = 0;
    for (SDL_GameController* c : open_) {
        for (const auto& [button, bit] : kMapping) {
            // ORed together, so a button stays held until it is released on every controller.
            mask |= SDL_GameControllerGetButton(c, button) != 0 ? bit : 0;
        }
    }
    return mask;
}

} // namespace sim::runtime
