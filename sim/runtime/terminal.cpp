#include "sim/runtime/terminal.h"

#include "sim/latin1.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim::runtime {

namespace {

// Keys have no release in a terminal: a key holds its button for a few frames, and the
// terminal's own repeat keeps it held.
constexpr u64 kKeyFrames = 8;
// The terminal's own descriptors: stdout and stderr are the console's while the machine runs.
constexpr int kIn = 0;
constexpr int kOut = 1;

} // namespace

Terminal::Terminal() : keys_(kKeyFrames) {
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
            // A to D, as the arrow keys are numbered.
            if (const char arrow = pending_[i + 2]; arrow >= 'A' && arrow <= 'D') {
                keys_.tap(kKeyUp + (arrow - 'A'), frame);
            }
            i += 3;
            continue;
        }
        keys_.tap(c, frame);
        ++i;
    }
    pending_.erase(0, i);
}

void Terminal::present(Machine& machine, u64 frame_us) {
    // As much of the screen as the terminal holds, above the status lines and the line of keys:
    // the rows up to the cursor's when not all fit, each cut at the terminal's width.
    winsize size{};
    if (ioctl(kOut, TIOCGWINSZ, &size) != 0 || size.ws_row < 2 || size.ws_col == 0) {
        size.ws_row = 25;
        size.ws_col = 80;
    }
    // Under the screen, the status lines, then the keys.
    const std::vector<std::string> status = status_lines(machine);
    const int below = 1 + static_cast<int>(status.size());
    std::vector<std::string> lines;
    if (const textcon::Console* console = machine.console()) {
        const int shown = std::max(0, std::min(console->rows(), size.ws_row - below));
        const int first = std::clamp(console->cursor_row() + 1 - shown, 0, console->rows() - shown);
        for (int r = first; r < first + shown; ++r) {
            std::string_view row = console->row_text(r).substr(0, size.ws_col);
            row = row.substr(0, row.find_last_not_of(' ') + 1);
            lines.push_back(latin1_to_utf8(row));
        }
    }
    for (const std::string& line : status) {
        lines.push_back(line.substr(0, size.ws_col));
    }
    if (lines != drawn_) {
        std::string out = "\x1b[H";
        for (const std::string& line : lines) {
            out += line + "\x1b[K\r\n";
        }
        out += std::string("\x1b[7m") + std::string(kKeyHelp).substr(0, size.ws_col) +
               "\x1b[0m\x1b[K\x1b[J";
        put(out);
        drawn_ = std::move(lines);
    }
    pacer_.wait(frame_us);
}

} // namespace sim::runtime
