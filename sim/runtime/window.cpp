#include "sim/runtime/window.h"

#include "sim/fault.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace sim::runtime {

namespace {

// A key press, however short, holds its button for two scans, so a program that looks for a
// newly pressed button sees it.
constexpr u64 kPressFrames = 2;
// The picture's size before the program sets a mode.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

const char* tv_name(u32 tv_mode) {
    switch (tv_mode) {
    case VI_PAL:
        return "PAL";
    case VI_MPAL:
        return "MPAL";
    case VI_EURGB60:
        return "EURGB60";
    default:
        return "NTSC";
    }
}

// Opens SDL's video part on a display: the one SDL_VIDEODRIVER names, or the first of the
// desktop's and the console's own that answers. SDL would otherwise fall back to drawing
// nowhere (its offscreen and dummy drivers), and the window would never be seen.
bool open_display() {
    if (SDL_getenv("SDL_VIDEODRIVER") != nullptr) {
        return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    for (const char* driver : {"x11", "wayland", "KMSDRM"}) {
        // The Wayland client library finds its socket under XDG_RUNTIME_DIR and complains on
        // stderr without one.
        if (std::string_view(driver) == "wayland" && SDL_getenv("XDG_RUNTIME_DIR") == nullptr) {
            continue;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            return true;
        }
    }
    SDL_SetError("none was found");
    return false;
}

} // namespace

Window::Window(std::string program, int scale, unsigned controls)
    : program_(std::move(program)), scale_(scale), controls_(controls), keys_(kPressFrames) {
    if (!open_display()) {
        error_ = std::string("the window needs a display: ") + SDL_GetError() +
                 "; use --headless, or leave --window out for the terminal";
        return;
    }
    // Without the controller part the keyboard still works: no controller is ever added.
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    window_.reset(SDL_CreateWindow(program_.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                   SDL_WINDOWPOS_UNDEFINED, kWidth * scale_, kHeight * scale_,
                                   SDL_WINDOW_RESIZABLE));
    if (window_) {
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    }
    if (!renderer_) {
        error_ = std::string("cannot open a window: ") + SDL_GetError();
    }
}

Window::~Window() = default;

std::optional<int> Window::key_of(const SDL_Keysym& key) {
    switch (key.sym) {
    case SDLK_UP:
        return kKeyUp;
    case SDLK_DOWN:
        return kKeyDown;
    case SDLK_RIGHT:
        return kKeyRight;
    case SDLK_LEFT:
        return kKeyLeft;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return '\r';
    case SDLK_c:
        return (key.mod & KMOD_CTRL) != 0 ? '\x03' : 'c';
    default:
        // Printable keys are their own characters.
        if (key.sym >= ' ' && key.sym <= '~') {
            return key.sym;
        }
        return std::nullopt;
    }
}

void Window::poll(u64 frame) {
    frame_ = frame;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
        case SDL_QUIT:
            throw RunEnd{0};
        case SDL_KEYDOWN:
            if (const auto key = key_of(event.key.keysym); key && event.key.repeat == 0) {
                keys_.down(*key, frame);
            }
            break;
        case SDL_KEYUP:
            if (const auto key = key_of(event.key.keysym)) {
                keys_.up(*key, frame);
            }
            break;
        case SDL_WINDOWEVENT:
            // Uncovered, resized, moved to another screen: the window system wants it drawn.
            redraw_ = true;
            break;
        default:
            gamepads_.handle(event);
            break;
        }
    }
}

void Window::present(Machine& machine, u64 frame_us) {
    // A program that scans its controllers waits for the user; one that has not scanned them
    // for a few frames is busy. A menu's frame loop can miss a frame now and then (a longer
    // step of its own, a network poll): the title does not flicker for that.
    constexpr u32 kBusyFrames = 6;
    const u64 scans = machine.input().scans();
    scanless_ = scans != scans_ ? 0 : scanless_ + 1;
    scans_ = scans;
    show(machine, scanless_ < kBusyFrames ? Activity::Menu : Activity::Loading);
    pacer_.wait(frame_us);
}

void Window::show(Machine& machine, Activity activity) {
    // The picture is drawn again only when it changed or the window system asks for it: a
    // still screen costs the host nothing but its conversion.
    std::swap(picture_, last_);
    shown_picture(machine, picture_);
    if (!texture_ || picture_.width != last_.width || picture_.height != last_.height) {
        // A new mode: the window takes its size, scaled.
        const int w = static_cast<int>(picture_.width);
        const int h = static_cast<int>(picture_.height);
        texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB24,
                                         SDL_TEXTUREACCESS_STREAMING, w, h));
        SDL_SetWindowSize(window_.get(), w * scale_, h * scale_);
        last_.rgb.clear();
    }
    if (picture_.rgb != last_.rgb) {
        SDL_UpdateTexture(texture_.get(), nullptr, picture_.rgb.data(),
                          static_cast<int>(picture_.width * 3));
        redraw_ = true;
    }
    if (redraw_) {
        draw();
        redraw_ = false;
    }

    // After the hand-over the console runs the started program, whatever it scans, until it
    // returns to the loader or faults.
    std::string state = program_state(machine);
    constexpr const char* kNames[] = {"menu", "loading", "stopped", "returned"};
    if (activity == Activity::Fault) {
        state = state.empty() ? "fault" : state + " faulted";
    } else if (state.empty()) {
        state = kNames[static_cast<int>(activity)];
    } else if (activity == Activity::Stopped || activity == Activity::Returned) {
        state += std::string(", ") + kNames[static_cast<int>(activity)];
    }
    char title[256];
    std::snprintf(title, sizeof title, "%s - %s %ux%u - %s", program_.c_str(),
                  tv_name(machine.config().tv_mode), picture_.width, picture_.height,
                  state.c_str());
    // Then the status lines that the terminal shows under its screen.
    std::string text = title;
    for (const std::string& line : status_lines(machine, controls_)) {
        text += " - " + line;
    }
    if (text != title_) {
        SDL_SetWindowTitle(window_.get(), text.c_str());
        title_ = text;
    }
}

void Window::draw() {
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer_.get(), &width, &height);
    const Placement at =
        place(static_cast<int>(picture_.width), static_cast<int>(picture_.height), width, height);
    SDL_SetTextureScaleMode(texture_.get(), at.smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer_.get());
    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &at.rect);
    SDL_RenderPresent(renderer_.get());
}

Window::Placement Window::place(int picture_w, int picture_h, int window_w, int window_h) {
    // Whole multiples keep every console pixel the same size: a row of a letter is never dropped
    // or doubled where its neighbours are not. Only a window smaller than the picture itself
    // scales it down, smoothly, so that rows blend rather than vanish.
    const int whole = std::min(window_w / picture_w, window_h / picture_h);
    int w = picture_w * whole;
    int h = picture_h * whole;
    if (whole == 0) {
        const double s = std::min(static_cast<double>(window_w) / picture_w,
                                  static_cast<double>(window_h) / picture_h);
        w = std::max(1, static_cast<int>(picture_w * s));
        h = std::max(1, static_cast<int>(picture_h * s));
    }
    return {{(window_w - w) / 2, (window_h - h) / 2, w, h}, whole == 0};
}

void Window::hold_end(Machine& machine, Activity end) {
    // The picture as the end left it: the program may have written to it since the last frame.
    show(machine, end);
    SDL_Event event;
    while (SDL_WaitEvent(&event) != 0) {
        if (event.type == SDL_QUIT) {
            return;
        }
        if (event.type == SDL_KEYDOWN) {
            try {
                if (const auto key = key_of(event.key.keysym)) {
                    keys_.down(*key, frame_);
                }
            } catch (const RunEnd&) {
                return;
            }
        }
        if (event.type == SDL_WINDOWEVENT) {
            draw();
        }
    }
}

} // namespace sim::runtime
