// Game controllers on the host (SDL's), as GameCube controller 1: the south face button is A,
// the east one B, the d-pad the control pad, Start Start and the right shoulder Z. Controllers
// come and go while the program runs.
#pragma once

#include "platform/gctypes.h"

#include <SDL.h>

#include <vector>

namespace sim::runtime {

class Gamepads {
  public:
    // SDL's game controller part must be initialised for as long as this lives.
    Gamepads() = default;
    ~Gamepads();
    Gamepads(const Gamepads&) = delete;
    Gamepads& operator=(const Gamepads&) = delete;

    // Opens a controller plugged in and closes one pulled out; other events are not its own.
    void handle(const SDL_Event& event);
    // The buttons held on all the open controllers together, as SDL's last event pump left
    // them.
    u16 buttons() const;
    size_t count() const { return open_.size(); }

  private:
    std::vector<SDL_GameController*> open_;
};

} // namespace sim::runtime
