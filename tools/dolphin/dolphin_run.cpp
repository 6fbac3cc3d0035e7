// dolphin_run: runs a program for the console in Dolphin, headless, and plays an input script
// on controller 1 while it reads back what the program reports.
//
//   dolphin_run [--sd IMAGE] [--tv ntsc|pal|eurgb60] [--script FILE] [--log FILE] [--gecko FILE]
//               [--screenshot FILE.png] [--timeout SECONDS] [--interpreter] [--unthrottled]
//               [--host-network] PROGRAM.elf                                 (--help: all options)
//
// Each run gets a fresh Dolphin user directory made from the templates beside this file: the
// logger set to write the program's OSReport lines, controller 1 read from a named pipe. The
// card image is copied into it, so Dolphin never writes the original; the directory goes at the
// end of the run, on every path. Every line the program reports is printed on standard output
// as it comes: the calls of the booted program's OSReport function, which Dolphin logs, and the
// text that any program, the ones the booted program starts among them, sends to the USB Gecko
// adapter that Dolphin emulates in memory card slot B and serves on a local TCP port (with
// --gecko, these go to that file instead). On a terminal the console's control sequences (clear,
// cursor) are left out of the lines; into a pipe or a file they pass as the program wrote them.
//
// The TV mode is the emulated console's video setting, as its system files hold it: Dolphin's
// region for programs of no region (Dolphin.Core.FallbackRegion: 1 for NTSC, 2 for PAL) and
// the system configuration's PAL60 byte (SYSCONF.IPL.E60) for PAL at 60 Hz. Without --tv they
// stay as Dolphin has them: a European console set to PAL60.
//
// With --screenshot, Dolphin renders the picture (under an X display of xvfb-run's when none is
// set) and dumps each new frame buffer it scans out as a PNG file; at the end of the run (or of
// the script) the newest, the picture on the screen, is written to FILE.png, 640 pixels wide and
// as many lines as the mode has. Without it Dolphin runs with no renderer at all.
//
// The script is the simulator's (sim/script/script.h), played in real time, a frame being
// 1/60 s: `frames N`, `press BUTTON` (down for 10 frames, then up for 10: Dolphin reads the pipe
// with some latency), `hold BUTTON FRAMES`, `reset FRAMES` (the Reset button through Dolphin's
// combo: B, X and START held for 3 s, then FRAMES more), `wait "TEXT" [FRAMES]` (a reported
// line holding TEXT, after the line the previous wait matched, within FRAMES frames; without
// FRAMES 1800, 30 s: Dolphin's own start-up takes seconds that the console's does not), `quit`.
// Without --script the commands are read from standard input, each taking effect when it
// arrives, and the run has no time-out unless --timeout gives one (with --script: 120 s); a
// typed wait that times out is said and the run goes on. The end of the input (a pipe's writer
// done, Ctrl-D on a terminal) is a `quit` after the commands read, so piped commands are played
// and the run then ends. Ports 2-4, the card and the Wii Remotes are not reachable in Dolphin
// from here: their commands are refused.
//
// With --interpreter the emulated processor is Dolphin's interpreter, not its recompiler: slower,
// and the one whose uncached byte and half-word stores put the whole register on the bus as the
// console does (the recompiler's other bytes are whatever its host register held).
//
// Dolphin's socket device is the host's sockets, and it binds its ports on every address: the
// console's port 4299 while a loader's menu is up, and the USB Gecko's. So the run, and Dolphin
// with it, gets a network of its own, holding only a loopback interface, up: a network namespace
// (a user namespace around it where this user may not make one alone). Nothing Dolphin opens is
// reachable from beyond this run; a sender reaches the console at 127.0.0.1 inside it (nsenter
// --net=/proc/PID/ns/net, PID this process's). Where no namespace can be made the run says so
// and ends (status 4), unless --host-network puts Dolphin on the host's network.
//
// Exit status: 0 done, 1 a wait timed out (or --timeout came), 2 bad options, script or
// program file, 3 Dolphin could not run or ended by itself, 4 no network of its own could be
// made for Dolphin, 130 Ctrl-C.
#include "platform/pad.h"
#include "sim/runtime/usage.h"
#include "sim/script/script.h"
#include "sim/script/status.h"
#include "tools/dolphin/own_network.h"

#include <CLI/CLI.hpp>
#include <png.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sim::script::Command;
using sim::script::kBadOptions;
using sim::script::kDone;
using sim::script::kSignalled;
using sim::script::kWaitTimedOut;
using sim::script::Op;

constexpr auto kFrame = std::chrono::microseconds(16667);
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr u64 kPressFrames = 10;
// A wait's time-out when its line gives none.
constexpr u64 kWaitFrames = 1800;
// Exit statuses of dolphin_run's own, beside the simulator's: Dolphin that could not run or
// ended by itself is the console's machine failing.
constexpr int kDolphinFailed = sim::script::kMachineFault;
constexpr int kNoOwnNetwork = 4;
// Dolphin presses the Reset button once B, X and START have been held this long.
constexpr auto kResetCombo = std::chrono::milliseconds(3200);
// From a frame buffer's scan-out to its picture in the dumps.
constexpr auto kFrameDumpLag = std::chrono::milliseconds(500);
constexpr int kFrameReadAttempts = 6;

// The signal that ended the run (SIGINT at Ctrl-C, SIGTERM), or 0.
std::atomic<int> interrupted{0};

// Dolphin's device number for the USB Gecko adapter. Dolphin serves the adapter on the first
// free TCP port from 55020 on: other Dolphins may hold the first ones.
constexpr int kSlotUsbGecko = 7;
constexpr u16 kGeckoPortFirst = 55020;
constexpr u16 kGeckoPortLast = 55119;

// The processes of process group group: Dolphin, and the X server and the script around it
// when it renders under xvfb-run.
std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
            continue;
        }
        // /proc/PID/stat: "pid (command) state ppid pgrp ...", the command in parentheses.
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0, pgrp = 0;
        if (fields >> state >> ppid >> pgrp && pgrp == group) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

// The port in the Gecko's range that a process of group group listens on, once one does.
std::optional<u16> gecko_port(pid_t group) {
    // The processes' sockets, by inode: their descriptors read "socket:[INODE]".
    std::vector<std::string> inodes;
    std::error_code ec;
    for (const pid_t pid : group_members(group)) {
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const std::string target = fs::read_symlink(fd.path(), ec).string();
            if (target.starts_with("socket:[")) {
                inodes.push_back(target.substr(8, target.size() - 9));
            }
        }
    }
    // /proc/net/tcp: "sl local_address rem_address st ... inode", the port in hexadecimal after
    // the address, state 0A for listening.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos ||
                std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) {
                continue;
            }
            const auto port = static_cast<u16>(std::stoul(local.substr(colon + 1), nullptr, 16));
            if (port >= kGeckoPortFirst && port <= kGeckoPortLast) {
                return port;
            }
        }
    }
    return std::nullopt;
}

// The USB Gecko adapter's connection, once Dolphin serves it: a socket, or -1 until then.
class Gecko {
  public:
    explicit Gecko(pid_t dolphin) : dolphin_(dolphin) {}
    ~Gecko() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Gecko(const Gecko&) = delete;
    Gecko& operator=(const Gecko&) = delete;

    int fd() {
        if (fd_ < 0) {
            connect_once();
        }
        return fd_;
    }

  private:
    void connect_once() {
        const std::optional<u16> port = gecko_port(dolphin_);
        if (!port) {
            return;
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(*port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fd_ = fd;
        } else if (fd >= 0) {
            close(fd);
        }
    }

    pid_t dolphin_;
    int fd_ = -1;
};

// The pipe's names of the controller's buttons.
constexpr std::pair<u16, const char*> kPipeButtons[] = {
    {PAD_BUTTON_A, "A"},           {PAD_BUTTON_B, "B"},         {PAD_BUTTON_X, "X"},
    {PAD_BUTTON_Y, "Y"},           {PAD_TRIGGER_Z, "Z"},        {PAD_BUTTON_START, "START"},
    {PAD_BUTTON_UP, "D_UP"},       {PAD_BUTTON_DOWN, "D_DOWN"}, {PAD_BUTTON_LEFT, "D_LEFT"},
    {PAD_BUTTON_RIGHT, "D_RIGHT"},
};

// An error that ends the run with status: thrown up to main, which says it once all the run
// made is undone (Dolphin stopped, its user directory removed).
struct Failure : std::runtime_error {
    Failure(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

[[noreturn]] void fail(int status, const std::string& message) {
    throw Failure(status, message);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string dolphin_program() {
    for (const char* dir : {"/usr/games", "/usr/bin", "/usr/local/bin"}) {
        const fs::path p = fs::path(dir) / "dolphin-emu-nogui";
        if (access(p.c_str(), X_OK) == 0) {
            return p;
        }
    }
    return "dolphin-emu-nogui"; // from PATH
}

// Follows Dolphin's log and keeps the lines the program reported through OSReport. Dolphin finds
// the function by its name in the ELF file's symbol table, and would report the C library's
// printf and puts the same way: the console build keeps OSReport alone there.
class ReportLog {
  public:
    // Gecko lines are printed on standard output too, or written to gecko_out when it is open.
    ReportLog(fs::path path, std::FILE* gecko_out)
        : path_(std::move(path)), gecko_out_(gecko_out) {}

    // Reads what Dolphin has added; prints and keeps each new report line.
    void update() {
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            return;
        }
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk{std::istreambuf_iterator<char>(in), {}};
        offset_ += chunk.size();
        pending_ += chunk;
        each_line(pending_, [this](const std::string& line) { take(line); });
    }

    // Reads what the USB Gecko adapter's connection has brought; keeps each new line.
    void update_gecko(int fd) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            gecko_pending_.append(buffer, static_cast<size_t>(n));
        }
        each_line(gecko_pending_, [this](const std::string& line) { keep(line, gecko_out_); });
    }

    // The first report line from index from on that holds text.
    std::optional<size_t> find(const std::string& text, size_t from) const {
        for (size_t i = from; i < lines_.size(); ++i) {
            if (lines_[i].find(text) != std::string::npos) {
                return i;
            }
        }
        return std::nullopt;
    }

  private:
    // Hands each whole line of pending, without its line feed, to f; the rest stays for later.
    template <typename F> static void each_line(std::string& pending, F f) {
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            f(pending.substr(start, end - start));
        }
        pending.erase(0, start);
    }

    void take(const std::string& line) {
        static const std::string kReport = "[OSREPORT_HLE]: ";
        const size_t at = line.find(kReport);
        if (at == std::string::npos) {
            return;
        }
        // Where the call came from, then the text: "[OSREPORT_HLE]: 80a050a0->80a0508c| text".
        const size_t text = line.find("| ", at);
        if (text == std::string::npos) {
            return;
        }
        keep(unescape(line.substr(text + 2)), stdout);
    }

    // The log holds the text as Shift-JIS, turned into UTF-8: a backslash shows as a yen sign
    // and a tilde as an overline. The console build's mirror writes a Latin-1 letter as ^HH and a
    // caret as ^^. The text as UTF-8 again.
    static std::string unescape(const std::string& s) {
        static const std::string kYen = "\u00a5";
        static const std::string kOverline = "\u203e";
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s.compare(i, kYen.size(), kYen) == 0) {
                out += '\\';
                i += kYen.size() - 1;
            } else if (s.compare(i, kOverline.size(), kOverline) == 0) {
                out += '~';
                i += kOverline.size() - 1;
            } else if (s[i] == '^' && i + 1 < s.size() && s[i + 1] == '^') {
                out += '^';
                ++i;
            } else if (s[i] == '^' && i + 2 < s.size() &&
                       std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
                const auto c =
                    static_cast<unsigned char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                out += static_cast<char>(0xC0 | c >> 6);
                out += static_cast<char>(0x80 | (c & 0x3F));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    // The line without the console's control sequences (escape, '[', parameters, final byte).
    static std::string without_sequences(const std::string& line) {
        std::string out;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\x1b') {
                out += line[i];
                continue;
            }
            if (i + 1 < line.size() && line[i + 1] == '[') {
                i += 2;
                while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) {
                    ++i;
                }
            }
        }
        return out;
    }

    void keep(std::string line, std::FILE* out) {
        // A terminal would act on them: it shows the text alone.
        const std::string shown = isatty(fileno(out)) ? without_sequences(line) : line;
        std::fprintf(out, "%s\n", shown.c_str());
        std::fflush(out);
        lines_.push_back(std::move(line));
    }

    fs::path path_;
    std::FILE* gecko_out_;
    size_t offset_ = 0;
    std::string pending_;
    std::string gecko_pending_;
    std::vector<std::string> lines_;
};

struct Options {
    std::string program;
    std::string sd;
    std::string tv; // empty: Dolphin's own setting
    std::string script;
    std::string log;
    std::string gecko;
    std::string screenshot;
    std::optional<double> timeout;
    bool interpreter = false;
    bool unthrottled = false;
    bool host_network = false;
};

// The Dolphin settings that make the emulated console's video setting each TV mode: its region
// for programs of no region (1 NTSC-U, 2 PAL) and the PAL60 byte of its system configuration.
struct TvSettings {
    const char* name;
    int region;
    bool pal60;
};
constexpr TvSettings kTvModes[] = {
    {"ntsc", 1, false},
    {"pal", 2, false},
    {"eurgb60", 2, true},
};

// The -C settings for TV mode name; none for an empty name.
std::vector<std::string> tv_settings(const std::string& name) {
    for (const TvSettings& t : kTvModes) {
        if (name == t.name) {
            return {"-C", "Dolphin.Core.FallbackRegion=" + std::to_string(t.region), "-C",
                    std::string("SYSCONF.IPL.E60=") + (t.pal60 ? "True" : "False")};
        }
    }
    return {};
}

// Without --script and --timeout a run goes on until the user ends it.
constexpr double kScriptTimeout = 120;

// A number of seconds above 0.
const CLI::Validator kSeconds(
    [](const std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') {
            return text + " is not a number of seconds";
        }
        return value > 0 ? "" : "must be more than 0 seconds";
    },
    "SECONDS");

// Whether a file can be made at path: its folder exists and takes files. Empty, or why not.
std::string writable_at(const std::string& path) {
    const fs::path folder = fs::absolute(path).parent_path();
    if (access(folder.c_str(), W_OK) != 0) {
        return "cannot write " + path + ": " + std::strerror(errno);
    }
    return "";
}

Options parse_options(int argc, char** argv) {
    Options o;
    CLI::App app{"Runs a program for the console in Dolphin, headless, with an input script on "
                 "controller 1; prints the lines the program reports."};
    app.name("dolphin_run");
    app.set_version_flag("--version", "dolphin_run (Pellowin) " PELLOWIN_VERSION);
    app.footer("Script commands: frames N, press BUTTON, hold BUTTON FRAMES, reset FRAMES, wait "
               "\"TEXT\" [FRAMES] (default 1800), quit; BUTTON one of A B X Y Z START UP DOWN "
               "LEFT RIGHT (several joined by +). A frame is 1/60 s. Dolphin's Wii Remotes, "
               "controllers 2-4 and the card are not reachable from here.\n\nExit status: 0 "
               "done, 1 a wait timed out or --timeout came, 2 bad options, script or program "
               "file, 3 Dolphin could not run, 4 no network of its own could be made for "
               "Dolphin, 130 Ctrl-C.");
    // A usage error is one line, named by the program, and a pointer to the help.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return sim::runtime::usage_message("dolphin_run", e, "argument", "the options");
    });
    std::vector<std::string> tv_names;
    for (const TvSettings& t : kTvModes) {
        tv_names.push_back(t.name);
    }
    app.add_option("--sd", o.sd, "SD card image in the slot (a copy: the image is not written)")
        ->check(CLI::ExistingFile);
    app.add_option("--tv", o.tv,
                   "the console's video setting (default: Dolphin's own, a European console "
                   "set to PAL60: eurgb60)")
        ->check(CLI::IsMember(tv_names, CLI::ignore_case));
    app.add_option("--script", o.script,
                   "input script to play (default: commands typed on standard input, until "
                   "its end, which ends the run as quit does)")
        ->check(CLI::ExistingFile);
    app.add_option("--log", o.log, "copy Dolphin's log here at the end");
    app.add_option("--gecko", o.gecko, "write the USB Gecko's lines here, not to standard output");
    app.add_option("--screenshot", o.screenshot,
                   "write the picture on the screen at the end of the run here (PNG)");
    app.add_option("--timeout", o.timeout,
                   "end the run after this many seconds (default: 120 with --script, none "
                   "without)")
        ->check(kSeconds);
    app.add_flag("--interpreter", o.interpreter,
                 "run the processor on Dolphin's interpreter, not its recompiler");
    app.add_flag("--unthrottled", o.unthrottled,
                 "run as fast as the host allows (Dolphin's speed limit off), not in real time");
    app.add_flag("--host-network", o.host_network,
                 "run Dolphin on the host's network, not on a loopback of its own: its ports "
                 "(4299 while a loader's menu is up) open to the host's network");
    // Required, but said after the parse: an unknown option before it is named first.
    app.add_option("PROGRAM", o.program, "the program for the console (ELF or DOL), required")
        ->check(CLI::ExistingFile);
    try {
        app.parse(argc, argv);
        if (o.program.empty()) {
            throw CLI::RequiredError("PROGRAM");
        }
    } catch (const CLI::ParseError& e) {
        std::exit(app.exit(e) == 0 ? kDone : kBadOptions);
    }
    // Files written at the end: their folders are looked at before Dolphin runs.
    for (const std::string* out : {&o.screenshot, &o.log}) {
        if (const std::string why = out->empty() ? "" : writable_at(*out); !why.empty()) {
            fail(kBadOptions, why);
        }
    }
    for (char& c : o.tv) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!o.timeout && !o.script.empty()) {
        o.timeout = kScriptTimeout;
    }
    return o;
}

// Whether c drives a Wii Remote.
bool on_wiimote(const Command& c) {
    switch (c.op) {
    case Op::WiimoteSync:
    case Op::WiimotePress:
    case Op::WiimoteHold:
    case Op::WiimoteOff:
    case Op::WiimoteAttach:
    case Op::WiimoteDetach:
        return true;
    default:
        return false;
    }
}

// The commands of a script whose first line is line first_line, or in error why it is not one
// that Dolphin can play (the line named as in the whole script).
std::vector<Command> script_commands(const std::string& text, int first_line, std::string& error) {
    sim::script::Script s = sim::script::parse_script(text, "");
    if (!s.error.empty()) {
        // "line N: why", N counted from this text's first line.
        const int n = std::atoi(s.error.c_str() + 5);
        error = "line " + std::to_string(n + first_line - 1) + s.error.substr(s.error.find(':'));
        return {};
    }
    for (Command& c : s.commands) {
        c.line += first_line - 1;
        const char* why = on_wiimote(c) ? "Dolphin's Wii Remotes are not reachable from here "
                                          "(controller 1 drives the menus)"
                          : c.op == Op::Eject || c.op == Op::Insert
                              ? "Dolphin's card is not driven from a script"
                          : c.port != 0 ? "Dolphin's controllers 2-4 are not driven from a script"
                                        : nullptr;
        if (why != nullptr) {
            error = "line " + std::to_string(c.line) + ": " + why;
            return {};
        }
    }
    return std::move(s.commands);
}

// Why the file at path is no program for the console, or empty when it is one: a big-endian
// PowerPC ELF executable, or a DOL file whose header (0x100 bytes) places its text within the
// file and starts it in a text section.
std::string not_a_program(const std::string& path) {
    const std::string file = read_file(path);
    const auto be32 = [&](size_t at) {
        return static_cast<u32>(static_cast<u8>(file[at])) << 24 |
               static_cast<u32>(static_cast<u8>(file[at + 1])) << 16 |
               static_cast<u32>(static_cast<u8>(file[at + 2])) << 8 |
               static_cast<u32>(static_cast<u8>(file[at + 3]));
    };
    if (file.starts_with("\x7f"
                         "ELF")) {
        // Class 1 (32-bit), data 2 (big-endian), type 2 (executable), machine 20 (PowerPC).
        const bool ppc = file.size() >= 52 && file[4] == 1 && file[5] == 2 && file[16] == 0 &&
                         file[17] == 2 && file[18] == 0 && file[19] == 20;
        return ppc ? "" : path + " is an ELF file but not a PowerPC executable";
    }
    // The DOL header: 7 text and 11 data offsets, then their addresses, then their sizes; the
    // entry point at 0xE0.
    constexpr size_t kSlots = 18;
    constexpr size_t kTextSlots = 7;
    bool entry_in_text = false;
    bool fits = file.size() >= 0x100;
    for (size_t i = 0; fits && i < kSlots; ++i) {
        const u32 offset = be32(4 * i);
        const u32 address = be32(0x48 + 4 * i);
        const u32 size = be32(0x90 + 4 * i);
        fits = size == 0 || (offset <= file.size() && size <= file.size() - offset);
        const u32 entry = be32(0xE0);
        entry_in_text = entry_in_text ||
                        (i < kTextSlots && size != 0 && entry >= address && entry - address < size);
    }
    return fits && entry_in_text ? ""
                                 : path + " is neither a PowerPC ELF executable nor a DOL file";
}

// A wait that timed out: a script's run ends with status 1.
struct WaitTimedOut {
    std::string message;
};

// Rendering with each new frame buffer dumped as a picture: the native 640 pixels and the
// mode's lines, no aspect correction, every frame buffer read from memory whole.
void write_render_settings(const fs::path& dir) {
    std::ofstream gfx(dir / "Config" / "GFX.ini");
    gfx << "[Settings]\nDumpFramesAsImages = True\nDumpXFBTarget = True\n"
           "InternalResolution = 1\nAspectRatio = 3\nCrop = False\n"
           "InternalResolutionFrameDumps = True\nSafeTextureCacheColorSamples = 0\n"
           "[Hacks]\nXFBToTextureEnable = False\nImmediateXFBEnable = False\n";
    std::ofstream dolphin(dir / "Config" / "Dolphin.ini");
    dolphin << "[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n";
    if (!gfx || !dolphin) {
        fail(kDolphinFailed, "cannot write Dolphin's settings in " + dir.string());
    }
}

// Copies the card image at from to to, its holes left holes: a sparse image of an SDXC card
// (64 GB and more) costs only the bytes it holds. Empty, or why it failed.
std::string copy_card(const std::string& from, const fs::path& to) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) {
        return std::strerror(errno);
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    struct stat st {};
    std::string error;
    if (out < 0 || fstat(in, &st) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    } else if (ftruncate(out, st.st_size) != 0) {
        error = std::strerror(errno);
    }
    std::vector<char> buffer(1 << 20);
    // Each run of data, from where lseek finds it to the next hole.
    for (off_t at = 0; error.empty() && at < st.st_size;) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) { // ENXIO: no data after at
                error = std::strerror(errno);
            }
            break;
        }
        const off_t hole = lseek(in, data, SEEK_HOLE);
        for (at = data; error.empty() && at < hole;) {
            const auto n = pread(in, buffer.data(),
                                 static_cast<size_t>(std::min<off_t>(hole - at, 1 << 20)), at);
            if (n <= 0 || pwrite(out, buffer.data(), static_cast<size_t>(n), at) != n) {
                error = n == 0 ? "the image ended early" : std::strerror(errno);
            }
            at += n > 0 ? n : 0;
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0 && error.empty()) {
        error = std::strerror(errno);
    }
    return error;
}

// A fresh directory under TMPDIR, removed with all it holds when the object goes.
class TempDir {
  public:
    TempDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr ? tmp : "/tmp") + "/pellowin-dolphin-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            fail(kDolphinFailed,
                 "cannot make a directory from " + pattern + ": " + std::strerror(errno));
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The run's Dolphin user directory: a fresh one from the templates, with the pad's pipe and a
// copy of the card; removed when the object goes, after an error in the making too.
class UserDir {
  public:
    explicit UserDir(const Options& o);

    const fs::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
};

UserDir::UserDir(const Options& o) {
    const fs::path& dir = dir_.path();
    for (const char* sub : {"Config", "Logs", "Pipes", "Load"}) {
        fs::create_directories(dir / sub);
    }
    const fs::path templates = DOLPHIN_TEMPLATES;
    for (const char* name : {"Logger.ini", "GCPadNew.ini"}) {
        fs::copy_file(templates / name, dir / "Config" / name);
    }
    if (!o.screenshot.empty()) {
        write_render_settings(dir);
    }
    if (mkfifo((dir / "Pipes" / "pad1").c_str(), 0600) != 0) {
        fail(kDolphinFailed,
             "cannot make the controller's pipe: " + std::string(std::strerror(errno)));
    }
    if (!o.sd.empty()) {
        if (const std::string error = copy_card(o.sd, dir / "Load" / "card.img"); !error.empty()) {
            fail(kBadOptions, "cannot read the card image " + o.sd + ": " + error);
        }
    }
}

// Starts Dolphin in a process group of its own (with the X server when it renders under
// xvfb-run): the group's number, the same as the first process's.
pid_t start_dolphin(const fs::path& dir, const Options& o) {
    const std::string program = dolphin_program();
    const bool render = !o.screenshot.empty();
    std::vector<std::string> args;
    if (render && std::getenv("DISPLAY") == nullptr) {
        args = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"};
    }
    args.insert(args.end(),
                {program, "-u", dir.string(), "-p", render ? "x11" : "headless", "-v",
                 render ? "OGL" : "Null", "-C", "Dolphin.Interface.DebugModeEnabled=True", "-C",
                 "Dolphin.Core.SlotB=" + std::to_string(kSlotUsbGecko), "-C",
                 "Dolphin.General.WiiSDCardPath=" + (dir / "Load" / "card.img").string()});
    const std::vector<std::string> tv = tv_settings(o.tv);
    args.insert(args.end(), tv.begin(), tv.end());
    if (o.interpreter) {
        args.insert(args.end(), {"-C", "Dolphin.Core.CPUCore=0"});
    }
    if (o.unthrottled) {
        args.insert(args.end(), {"-C", "Dolphin.Core.EmulationSpeed=0"});
    }
    args.insert(args.end(), {"-e", fs::absolute(o.program).string()});
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (dir / "dolphin.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        fail(kDolphinFailed,
             "cannot start " + args[0] + ": " + std::strerror(r) +
                 " (scripts/install-deps.sh installs Debian's dolphin-emu and xvfb)");
    }
    return pid;
}

// Ends the group that start_dolphin began, and waits for its first process. Dolphin alone is
// asked to end: xvfb-run, around it, then stops its X server and removes its own files.
void stop_dolphin(pid_t group) {
    for (const pid_t pid : group_members(group)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        // The kernel keeps the first 15 bytes of a command's name.
        if (!name.empty() && fs::path(dolphin_program()).filename().string().starts_with(name)) {
            kill(pid, SIGTERM);
        }
    }
    bool ended = false;
    for (int i = 0; i < 300; ++i) {
        const pid_t w = waitpid(group, nullptr, WNOHANG);
        ended = ended || w == group || (w < 0 && errno == ECHILD);
        if (ended && group_members(group).empty()) {
            return;
        }
        std::this_thread::sleep_for(kTick);
    }
    kill(-group, SIGKILL);
    waitpid(group, nullptr, 0);
}

// Dolphin, started on a user directory (start_dolphin), and ended with its process group when
// the object goes: whichever way the run ends, errors included, none of its processes is left.
class DolphinProcess {
  public:
    DolphinProcess(const fs::path& dir, const Options& o) : group_(start_dolphin(dir, o)) {}
    ~DolphinProcess() { stop(); }
    DolphinProcess(const DolphinProcess&) = delete;
    DolphinProcess& operator=(const DolphinProcess&) = delete;

    pid_t group() const { return group_; }
    // Whether Dolphin has ended by itself: with an X server around it, the script that ran both.
    bool ended() const { return waitpid(group_, nullptr, WNOHANG) == group_; }
    // Ends the group and waits for it, once.
    void stop() {
        if (!stopped_) {
            stopped_ = true;
            stop_dolphin(group_);
        }
    }

  private:
    pid_t group_;
    bool stopped_ = false;
};

// The newest frame buffer Dolphin dumped ("xfb..._nNUMBER_WxH.png", the number counting up), or
// an empty path when it dumped none.
fs::path newest_frame(const fs::path& dir) {
    fs::path newest;
    long newest_number = -1;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "Dump" / "Textures", ec)) {
        const std::string name = entry.path().filename().string();
        const size_t n = name.find("_n");
        if (!name.starts_with("xfb") || n == std::string::npos) {
            continue;
        }
        const long number = std::strtol(name.c_str() + n + 2, nullptr, 10);
        if (number > newest_number) {
            newest_number = number;
            newest = entry.path();
        }
    }
    return newest;
}

// A picture as 8-bit RGB.
struct Picture {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    std::vector<png_byte> rgb;
    bool empty() const { return rgb.empty(); }
};

// Reads the PNG file from (Dolphin's, with an alpha channel) as 8-bit RGB; in error why it
// could not.
bool read_rgb_png(const fs::path& from, Picture& picture, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, from.c_str())) {
        error = "cannot read Dolphin's frame " + from.string() + ": " + png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        error = "cannot read Dolphin's frame " + from.string() + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    picture = {png.width, png.height, std::move(rgb)};
    return true;
}

bool write_rgb_png(const Picture& picture, const std::string& to, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = picture.width;
    png.height = picture.height;
    png.format = PNG_FORMAT_RGB;
    std::FILE* f = std::fopen(to.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write " + to + ": " + std::strerror(errno);
        return false;
    }
    const bool written = png_image_write_to_stdio(&png, f, 0, picture.rgb.data(), 0, nullptr) != 0;
    if (std::fclose(f) != 0 || !written) {
        error = "cannot write " + to + ": " + (written ? std::strerror(errno) : png.message);
        return false;
    }
    return true;
}

// Controller 1 through the pipe: what is held, sent as it changes.
class Pad {
  public:
    explicit Pad(const fs::path& pipe) : fd_(open(pipe.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ < 0) {
            fail(kDolphinFailed,
                 "cannot open the controller's pipe: " + std::string(std::strerror(errno)));
        }
    }
    ~Pad() { close(fd_); }
    Pad(const Pad&) = delete;
    Pad& operator=(const Pad&) = delete;

    void set(u16 buttons) {
        std::string lines;
        for (const auto& [mask, name] : kPipeButtons) {
            if ((buttons & mask) != (held_ & mask)) {
                lines += std::string(buttons & mask ? "PRESS " : "RELEASE ") + name + "\n";
            }
        }
        held_ = buttons;
        if (!lines.empty() && write(fd_, lines.data(), lines.size()) < 0) {
            fail(kDolphinFailed,
                 "the controller's pipe is closed: " + std::string(std::strerror(errno)));
        }
    }

  private:
    int fd_;
    u16 held_ = 0;
};

// Plays the commands one after the other in real time; says whether the current one is over.
class Player {
  public:
    Player(Pad& pad, ReportLog& log) : pad_(pad), log_(log) {}

    // Runs c, begun at begin; true once it is over. A wait that times out ends the run.
    bool step(const Command& c, Clock::time_point begin, Clock::time_point now) {
        const auto frames = [&](u64 n) { return begin + n * kFrame; };
        switch (c.op) {
        case Op::Frames:
            return now >= frames(c.frames);
        case Op::Press:
            pad_.set(now < frames(kPressFrames) ? c.buttons : 0);
            return now >= frames(2 * kPressFrames);
        case Op::Hold:
            pad_.set(now < frames(c.frames) ? c.buttons : 0);
            return now >= frames(c.frames);
        case Op::Reset: {
            constexpr u16 combo = PAD_BUTTON_B | PAD_BUTTON_X | PAD_BUTTON_START;
            pad_.set(now < begin + kResetCombo ? combo : 0);
            return now >= begin + kResetCombo + c.frames * kFrame;
        }
        case Op::Wait:
            if (const auto at = log_.find(c.text, next_line_)) {
                next_line_ = *at + 1;
                return true;
            }
            if (const u64 limit = c.frames != 0 ? c.frames : kWaitFrames; now >= frames(limit)) {
                throw WaitTimedOut{"line " + std::to_string(c.line) + ": no report \"" + c.text +
                                   "\" within " + std::to_string(limit) + " frames"};
            }
            return false;
        default:
            return true;
        }
    }

  private:
    Pad& pad_;
    ReportLog& log_;
    size_t next_line_ = 0;
};

// Commands typed on standard input, taken line by line as they come. The end of the input
// (or a read error) is a quit after them, a last line without its line feed taken first.
class StdinCommands {
  public:
    void read(std::vector<Command>& commands) {
        if (closed_) {
            return;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            return;
        }
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            return;
        }
        if (n <= 0) {
            closed_ = true;
            if (!pending_.empty()) {
                pending_ += '\n';
            }
        } else {
            pending_.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = pending_.rfind('\n');
        if (end != std::string::npos) {
            take(pending_.substr(0, end + 1), commands);
            pending_.erase(0, end + 1);
        }
        if (closed_) {
            take("quit\n", commands);
        }
    }

  private:
    // Takes whole lines, each a command or refused alone, named by its line of the input.
    void take(const std::string& lines, std::vector<Command>& commands) {
        for (size_t at = 0; at < lines.size();) {
            const size_t end = lines.find('\n', at);
            std::string error;
            for (Command& c : script_commands(lines.substr(at, end + 1 - at), ++line_, error)) {
                commands.push_back(std::move(c));
            }
            if (!error.empty()) {
                std::fprintf(stderr, "dolphin_run: not taken: %s\n", error.c_str());
            }
            at = end + 1;
        }
    }

    int line_ = 0; // the input's lines taken
    bool closed_ = false;
    std::string pending_;
};

// How a run ended: its exit status, and why when there is something to say.
struct Ending {
    int status = kDone;
    std::string why;
};

// The commands to play and how far the run has come in them: a script's, all there at the
// start, or the ones typed on standard input, each from when it came.
class Commands {
  public:
    Commands(std::vector<Command> commands, bool typed, Clock::time_point start)
        : commands_(std::move(commands)), arrived_(commands_.size(), start), typed_(typed),
          begun_(start) {}

    // Takes the commands typed since the last look.
    void read(Clock::time_point now) {
        if (typed_) {
            input_.read(commands_);
            arrived_.resize(commands_.size(), now);
        }
    }

    // Plays the current command at now with player; false once the commands end the run: at a
    // quit, after a script's last command, at a script's wait that timed out (said in ending).
    bool step(Player& player, Clock::time_point now, Ending& ending) {
        if (next_ == commands_.size()) {
            return typed_;
        }
        const Command& c = commands_[next_];
        if (c.op == Op::Quit) {
            return false;
        }
        // The command began when the one before it ended, or when it came.
        begun_ = std::max(begun_, arrived_[next_]);
        try {
            if (player.step(c, begun_, now)) {
                next(now);
            }
        } catch (const WaitTimedOut& t) {
            ending.status = kWaitTimedOut;
            if (!typed_) {
                ending.why = t.message;
                return false;
            }
            // Typed: said, and the next command follows; the run's status says it at the end.
            std::fprintf(stderr, "dolphin_run: %s\n", t.message.c_str());
            next(now);
        }
        return true;
    }

  private:
    void next(Clock::time_point now) {
        ++next_;
        begun_ = now;
    }

    std::vector<Command> commands_;
    std::vector<Clock::time_point> arrived_; // when each command came
    bool typed_;
    StdinCommands input_;
    size_t next_ = 0;
    Clock::time_point begun_; // when the current command began
};

// One run of Dolphin: its user directory, controller 1's pipe, Dolphin on them and what it
// reports. Made in that order and undone in the other: whichever way the run ends, errors
// included, Dolphin is stopped (its process group ended and waited for) and then the
// directory removed.
class Run {
  public:
    Run(const Options& o, std::FILE* gecko_out)
        : dir_(o), pad_(dir_.path() / "Pipes" / "pad1"), dolphin_(dir_.path(), o),
          log_(dir_.path() / "Logs" / "dolphin.log", gecko_out), gecko_(dolphin_.group()),
          player_(pad_, log_) {}

    // Plays a script's commands, or with typed those typed as they come, until they, Dolphin, a
    // signal or the time-out (none: no limit) end the run.
    Ending play(std::vector<Command> script, bool typed, std::optional<double> timeout);
    // Writes the picture on Dolphin's screen now to path (PNG); empty, or why it cannot.
    std::string screenshot(const std::string& path);
    // Stops Dolphin and reads the rest of its log, which is copied to path (when not empty);
    // empty, or why the copy failed.
    std::string stop(const std::string& path);

  private:
    // Reads what the log and the USB Gecko have brought.
    void take_reports() {
        log_.update();
        if (const int fd = gecko_.fd(); fd >= 0) {
            log_.update_gecko(fd);
        }
    }
    // How the run ends now, whatever the commands: Dolphin ended by itself, a signal (SIGINT at
    // Ctrl-C, SIGTERM) or the deadline came; none while it goes on.
    std::optional<Ending> ended(Clock::time_point now, Clock::time_point deadline) const;

    UserDir dir_;
    Pad pad_;
    DolphinProcess dolphin_;
    ReportLog log_;
    Gecko gecko_;
    Player player_;
};

Ending Run::play(std::vector<Command> script, bool typed, std::optional<double> timeout) {
    const auto start = Clock::now();
    Commands commands(std::move(script), typed, start);
    // No time-out: a deadline that never comes.
    const Clock::time_point deadline = timeout
                                           ? start + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(*timeout))
                                           : Clock::time_point::max();
    Ending ending;
    while (true) {
        std::this_thread::sleep_for(kTick);
        const auto now = Clock::now();
        take_reports();
        commands.read(now);
        if (auto end = ended(now, deadline)) {
            return *end;
        }
        if (!commands.step(player_, now, ending)) {
            return ending;
        }
    }
}

std::optional<Ending> Run::ended(Clock::time_point now, Clock::time_point deadline) const {
    if (dolphin_.ended()) {
        return Ending{kDolphinFailed,
                      "Dolphin ended by itself: " + read_file(dir_.path() / "dolphin.out")};
    }
    if (interrupted != 0) {
        // As a shell reports a process the signal ended: 130 at Ctrl-C.
        return Ending{kSignalled + interrupted, ""};
    }
    if (now >= deadline) {
        return Ending{kWaitTimedOut, "the run took longer than --timeout"};
    }
    return std::nullopt;
}

std::string Run::screenshot(const std::string& path) {
    // The picture on the screen now reaches the dumps a frame or two later, and the newest
    // dump may still be being written: it is read again until it reads whole.
    std::this_thread::sleep_for(kFrameDumpLag);
    std::string error = "Dolphin showed no picture: no frame buffer was scanned out";
    Picture picture;
    for (int attempt = 0; attempt < kFrameReadAttempts; ++attempt) {
        const fs::path frame = newest_frame(dir_.path());
        if (!frame.empty() && read_rgb_png(frame, picture, error)) {
            break;
        }
        std::this_thread::sleep_for(kFrameDumpLag);
    }
    if (picture.empty() || !write_rgb_png(picture, path, error)) {
        return error;
    }
    return "";
}

std::string Run::stop(const std::string& path) {
    dolphin_.stop();
    log_.update();
    if (path.empty()) {
        return "";
    }
    std::error_code ec;
    fs::copy_file(dir_.path() / "Logs" / "dolphin.log", path, fs::copy_options::overwrite_existing,
                  ec);
    return ec ? "cannot write " + path + ": " + ec.message() : "";
}

// The commands the run plays: the script's, read now, or none yet when they are to be typed.
std::vector<Command> script_of(const Options& o) {
    if (o.script.empty()) {
        return {};
    }
    std::string error;
    std::vector<Command> commands = script_commands(read_file(o.script), 1, error);
    if (!error.empty()) {
        fail(kBadOptions, o.script + ": " + error);
    }
    return commands;
}

// Runs Dolphin as o says, from the checks of its files to the clean-up.
Ending run_dolphin(const Options& o) {
    if (const std::string why = not_a_program(o.program); !why.empty()) {
        fail(kBadOptions, why);
    }
    if (!o.sd.empty() && access(o.sd.c_str(), R_OK) != 0) {
        fail(kBadOptions, "cannot read the card image " + o.sd + ": " + std::strerror(errno));
    }
    std::vector<Command> script = script_of(o);

    // Before any thread or process: a user namespace takes a process of one thread alone.
    if (!o.host_network) {
        if (const std::string why = dolphin::isolate_network(); !why.empty()) {
            fail(kNoOwnNetwork, "cannot give Dolphin a network of its own (" + why +
                                    "); --host-network runs it on the host's network");
        }
    }

    std::signal(SIGINT, [](int sig) { interrupted = sig; });
    std::signal(SIGTERM, [](int sig) { interrupted = sig; });
    std::signal(SIGPIPE, SIG_IGN);

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> gecko_file(
        o.gecko.empty() ? nullptr : std::fopen(o.gecko.c_str(), "w"), std::fclose);
    if (!o.gecko.empty() && !gecko_file) {
        fail(kBadOptions, "cannot write " + o.gecko + ": " + std::strerror(errno));
    }
    Run run(o, gecko_file ? gecko_file.get() : stdout);
    Ending ending = run.play(std::move(script), o.script.empty(), o.timeout);
    if (!o.screenshot.empty() && ending.status != kDolphinFailed) {
        if (std::string error = run.screenshot(o.screenshot); !error.empty()) {
            ending = {kDolphinFailed, std::move(error)};
        }
    }
    if (std::string error = run.stop(o.log); !error.empty() && ending.why.empty()) {
        ending = {kDolphinFailed, std::move(error)};
    }
    return ending;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Ending ending = run_dolphin(parse_options(argc, argv));
        if (!ending.why.empty()) {
            std::fprintf(stderr, "dolphin_run: %s\n", ending.why.c_str());
        }
        return ending.status;
    } catch (const Failure& f) {
        std::fprintf(stderr, "dolphin_run: %s\n", f.what());
        return f.status;
    } catch (const std::exception& e) {
        // A failure of the host's (a file system's, memory): said alike, the run undone.
        std::fprintf(stderr, "dolphin_run: %s\n", e.what());
        return kDolphinFailed;
    }
}
