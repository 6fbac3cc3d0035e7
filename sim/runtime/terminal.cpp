#include "sim/runtime/terminal.h"

#include "sim/latin1.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim::runtime {

namespace {

// Keys have no release in a terminal: a key holds its button for a few frames, and the
// terminal's own repeat, which sends a key again every frame or two, keeps it held.
constexpr u64 kKeyFrames = 8;
constexpr u64 kRepeatFrames = 3;
// The terminal's own descriptors: stdout and stderr are the console's while the machine runs.
constexpr int kIn = 0;
constexpr int kOut = 1;

} // namespace

Terminal::Terminal(unsigned controls) : controls_(controls), keys_(kKeyFrames, kRepeatFrames) {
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
    winsize size{};
    if (ioctl(kOut, TIOCGWINSZ, &size) != 0 || size.ws_row < 2 || size.ws_col == 0) {
        size.ws_row = 25;
        size.ws_col = 80;
    }
    TerminalScreen screen = terminal_screen(machine, size.ws_row, size.ws_col, picture_, controls_);
    if (screen.lines != drawn_) {
        std::string out = "\x1b[H";
        for (size_t i = 0; i < screen.lines.size(); ++i) {
            // The keys in reverse video.
            const bool key = i + screen.keys >= screen.lines.size();
            out += (key ? "\x1b[7m" : "") + screen.lines[i] + (key ? "\x1b[0m" : "") + "\x1b[K";
            out += i + 1 < screen.lines.size() ? "\r\n" : "\x1b[J";
        }
        put(out);
        drawn_ = std::move(screen.lines);
    }
    pacer_.wait(frame_us);
}

TerminalScreen terminal_screen(Machine& machine, int rows, int cols, Picture& picture,
                               unsigned controls) {
    const size_t width = static_cast<size_t>(cols);
    // Under the console's screen: what became of a started program, the status lines, where a
    // picture shows, then the keys.
    std::vector<std::string> below = status_lines(machine, controls);
    if (const std::string program = program_state(machine); !program.empty()) {
        below.insert(below.begin(), program);
    }
    if (shows_picture(machine, picture)) {
        below.emplace_back("the screen shows a picture: --window shows it, --screenshot FILE.png "
                           "writes it");
    }
    const std::vector<std::string> keys = lay_out(key_help(controls), width, "   ");
    TerminalScreen screen{.lines = {}, .keys = keys.size()};
    if (const textcon::Console* console = machine.console()) {
        const int need =
            console->rows() + static_cast<int>(most_lines_below(machine, controls) + keys.size());
        if (rows < need || cols < console->cols()) {
            // Rows cut off would hide names of the menu and the messages under them.
            const std::string message = "The console's screen needs a terminal of " +
                                        std::to_string(console->cols()) + " columns and " +
                                        std::to_string(need) + " rows; this one has " +
                                        std::to_string(cols) + " and " + std::to_string(rows) + ".";
            screen.lines = lay_out(words(message), width, " ");
        } else {
            for (int r = 0; r < console->rows(); ++r) {
                std::string_view row = console->row_text(r);
                row = row.substr(0, row.find_last_not_of(' ') + 1);
                screen.lines.push_back(latin1_to_utf8(row));
            }
        }
    }
    for (const std::string& line : below) {
        screen.lines.push_back(line.substr(0, width));
    }
    screen.lines.insert(screen.lines.end(), keys.begin(), keys.end());
    return screen;
}

} // namespace sim::runtime
