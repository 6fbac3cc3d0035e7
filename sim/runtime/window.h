// The window front end (SDL): the console's picture as the TV shows it, at the mode's aspect,
// scaled by whole multiples and letterboxed in a resizable window; the keyboard as in the terminal
// (sim/runtime/keys.h) and the host's game controllers as controller 1 (sim/runtime/gamepads.h).
// The title bar names the program, the TV mode and what the console is doing.
#pragma once

#include "platform/gctypes.h"
#include "sim/machine.h"
#include "sim/runtime/front_end.h"
#include "sim/runtime/gamepads.h"
#include "sim/runtime/keys.h"
#include "sim/runtime/screen.h"

#include <SDL.h>

#include <memory>
#include <optional>
#include <string>

namespace sim::runtime {

class Window final : public FrontEnd {
  public:
    // Opens a window for program, the picture scaled by scale; controls: the program's
    // (sim/runtime/keys.h), whose status its title shows. error() tells why it could not.
    Window(std::string program, int scale, unsigned controls);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Empty once the window is open; otherwise the reason, in a line.
    const std::string& error() const { return error_; }

    // Takes in the keys, the controllers plugged in or out, and the window being closed.
    void poll(u64 frame) override;
    u16 buttons() const override { return keys_.buttons(frame_) | gamepads_.buttons(); }
    bool reset() const override { return keys_.reset(frame_); }
    u16 wiimote_buttons() const override { return keys_.wiimote_buttons(frame_); }
    bool take_sync() override { return keys_.take_sync(); }
    // Shows the frame the TV shows now.
    void present(Machine& machine, u64 frame_us) override;

    // What the console is doing, as the title says it: waiting at a menu, busy, or the run
    // over by itself (the program stopped at the hand-over, returned, or faulted).
    enum class Activity { Menu, Loading, Stopped, Returned, Fault };

    // The run is over by itself (end: Stopped, Returned or Fault): the window keeps the last
    // picture, says so in its title and stays until the user closes it or presses q.
    void hold_end(Machine& machine, Activity end);

    // Where a picture of picture_w x picture_h pixels shows in a window of window_w x window_h,
    // centred with black bars around it: at the largest whole multiple of its size that fits,
    // or, in a window smaller than the picture, shrunk at its aspect and smoothly (smooth).
    struct Placement {
        SDL_Rect rect;
        bool smooth;
    };
    static Placement place(int picture_w, int picture_h, int window_w, int window_h);

  private:
    struct Sdl {
        ~Sdl() { SDL_Quit(); }
    };
    struct Deleter {
        void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
        void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
        void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
    };

    // The key as the shared key map names it; nullopt for a key it does not know.
    static std::optional<int> key_of(const SDL_Keysym& key);
    // Shows the picture of the frame buffer shown now, and the title.
    void show(Machine& machine, Activity activity);
    void draw();

    std::string program_;
    int scale_;
    unsigned controls_;
    std::string error_;
    Sdl sdl_; // before the parts below, so SDL is shut down after them
    std::unique_ptr<SDL_Window, Deleter> window_;
    std::unique_ptr<SDL_Renderer, Deleter> renderer_;
    std::unique_ptr<SDL_Texture, Deleter> texture_;
    Gamepads gamepads_;
    Keys keys_;
    Pacer pacer_;
    Picture picture_; // shown now
    Picture last_;    // shown at the frame before
    bool redraw_ = false;
    u64 frame_ = 0;
    u64 scans_ = 0;    // the controller scans seen at the last frame
    u32 scanless_ = 0; // frames since the last one with a scan
    std::string title_;
};

} // namespace sim::runtime
