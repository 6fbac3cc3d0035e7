#include "sim/runtime/terminal.h"

#include "platform/pad.h"
#include "sim/fault.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace sim::runtime {

namespace {

constexpr u64 kKeyFrames = 8;
constexpr u64 kResetFrames = 30;
// The terminal's own descriptors: stdout and stderr are the console's while the machine runs.
constexpr int kIn = 0;
constexpr int kOut = 1;

constexpr const char* kHelp = "arrows: pad   a/Enter: A   s: Start   z: Z   r: Reset   q: quit";

} // namespace

Terminal::Terminal() {
    if (!isatty(kIn) || !isatty(kOut) || tcgetattr(kIn, &saved_) != 0) {
        return;
    }
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(kIn, TCSANOW, &raw) != 0) {
        return;
    }
    ok_ = true;
    put("\x1b[?1049h\x1b[?25l\x1b[2J");
    due_ = std::chrono::steady_clock::now();
}

Terminal::~Terminal() {
    if (ok_) {
        put("\x1b[?25h\x1b[?1049l");
        tcsetattr(kIn, TCSANOW, &saved_);
    }
}

void Terminal::put(const std::string& text) const {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(kOut, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Terminal::key(u16 button) {
    for (auto& [b, until] : held_) {
        if (b == button) {
            until = frame_ + kKeyFrames;
            return;
        }
    }
    held_.emplace_back(button, frame_ + kKeyFrames);
}

u16 Terminal::buttons() const {
    u16 mask = 0;
    for (const auto& [b, until] : held_) {
        mask |= until > frame_ ? b : 0;
    }
    return mask;
}

void Terminal::poll(u64 frame) {
    frame_ = frame;
    char buf[64];
    ssize_t n;
    while ((n = read(kIn, buf, sizeof buf)) > 0) {
        pending_.append(buf, static_cast<size_t>(n));
    }
    size_t i = 0;
    while (i < pending_.size()) {
        const char c = pending_[i];
        if (c == '\x1b') {
            // Arrow keys: escape, '[' or 'O', then A-D. An escape before anything else (a
            // lone escape key, an Alt combination) is dropped.
            if (i + 1 == pending_.size()) {
                break;
            }
            if (pending_[i + 1] != '[' && pending_[i + 1] != 'O') {
                ++i;
                continue;
            }
            if (i + 2 == pending_.size()) {
                break;
            }
            switch (pending_[i + 2]) {
            case 'A':
                key(PAD_BUTTON_UP);
                break;
            case 'B':
                key(PAD_BUTTON_DOWN);
                break;
            case 'C':
                key(PAD_BUTTON_RIGHT);
                break;
            case 'D':
                key(PAD_BUTTON_LEFT);
                break;
            default:
                break;
            }
            i += 3;
            continue;
        }
        switch (c) {
        case 'a':
        case '\r':
        case '\n':
            key(PAD_BUTTON_A);
            break;
        case 's':
            key(PAD_BUTTON_START);
            break;
        case 'z':
            key(PAD_TRIGGER_Z);
            break;
        case 'r':
            reset_until_ = frame_ + kResetFrames;
            break;
        case 'q':
        case '\x03': // Ctrl-C: the terminal is raw, so it arrives as a key
            throw RunEnd{0};
        default:
            break;
        }
        ++i;
    }
    pending_.erase(0, i);
}

void Terminal::present(Machine& machine, u64 frame_us) {
    // As much of the screen as the terminal holds, above the line of keys (and, once a started
    // program has written debug output, the status line with its last line): the rows up to
    // the cursor's when not all fit, each cut at the terminal's width.
    winsize size{};
    if (ioctl(kOut, TIOCGWINSZ, &size) != 0 || size.ws_row < 2 || size.ws_col == 0) {
        size.ws_row = 25;
        size.ws_col = 80;
    }
    const std::string& status = machine.debug_line;
    const int below = status.empty() ? 1 : 2;
    std::vector<std::string> lines;
    if (const Console* console = machine.console()) {
        const int shown = std::min(console->rows(), std::max(size.ws_row - below, 0));
        const int first = std::clamp(console->cursor_row() + 1 - shown, 0, console->rows() - shown);
        for (int r = first; r < first + shown; ++r) {
            std::string_view row = console->row_text(r).substr(0, size.ws_col);
            row = row.substr(0, row.find_last_not_of(' ') + 1);
            lines.push_back(latin1_to_utf8(row));
        }
    }
    if (lines != drawn_ || status != drawn_status_) {
        std::string out = "\x1b[H";
        for (const std::string& line : lines) {
            out += line + "\x1b[K\r\n";
        }
        if (!status.empty()) {
            out += "\x1b[7m" + ("program: " + status).substr(0, size.ws_col) + "\x1b[0m\x1b[K\r\n";
        }
        out += std::string("\x1b[7m") + std::string(kHelp).substr(0, size.ws_col) +
               "\x1b[0m\x1b[K\x1b[J";
        put(out);
        drawn_ = std::move(lines);
        drawn_status_ = status;
    }
    // Real time follows virtual time; after a stall (the terminal suspended) it catches up
    // instead of rushing through the frames it missed.
    const auto now = std::chrono::steady_clock::now();
    due_ += std::chrono::microseconds(frame_us);
    if (now - due_ > std::chrono::milliseconds(250)) {
        due_ = now;
    }
    std::this_thread::sleep_until(due_);
}

} // namespace sim::runtime
