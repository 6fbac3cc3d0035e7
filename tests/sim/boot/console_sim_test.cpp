// loader_text and loader_gfx built for the console itself, started directly in the simulated
// console by console_sim, beside the host builds of the same loaders on the same card and script:
// the same screen text line by line, the same picture, the same IOS requests with the same
// decoded records and results on every channel, the same reports from a sample it starts. And
// console_sim in the terminal front end, as a user on a terminal sees it.
#include "common/system_files.h"
#include "tests/e2e/loader_run.h"
#include "tests/sim/boot/sim_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using e2e::json;

constexpr const char* kToMenu = "wait \"Press A to continue\"\n"
                                "press A\n"
                                "wait \">>MEM1.ELF\"\n";

using boot_test::SimRun;

// A run of each build of loader_text on the demo card with the same script and simulator
// options.
SimRun console_build(const std::string& script, const std::vector<std::string>& options = {}) {
    return boot_test::run_sim({CONSOLE_SIM, CONSOLE_LOADER_TEXT}, DEMO_CARD, script, options);
}
SimRun host_build(const std::string& script, const std::vector<std::string>& options = {}) {
    return boot_test::run_sim({LOADER_TEXT}, DEMO_CARD, script, options);
}

// The largest difference of one channel between two pictures of one size.
int largest_difference(const e2e::Image& a, const e2e::Image& b) {
    int most = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        most = std::max(most, std::abs(int{a.rgb[i]} - int{b.rgb[i]}));
    }
    return most;
}

// The IOS requests of a trace and their replies, channel by channel: a channel is a device's
// request number with, for a transfer, its endpoint; each entry the request's or reply's
// decoded record, result and buffer lengths (addresses differ between the two builds: the
// host build's are the processor's, the console build's are those its IPC layer hands over).
// Requests on different channels interleave as each build's receive context runs, so only
// each channel's own order is compared.
std::map<std::string, std::vector<json>> ios_channels(const std::vector<json>& trace) {
    std::map<std::string, std::vector<json>> channels;
    std::map<std::uint64_t, std::string> channel_of; // an asynchronous request's id
    const auto lengths = [](const json& buffers) {
        json out = json::array();
        for (const json& b : buffers.is_array() ? buffers : json::array({buffers})) {
            out.push_back(b["len"]);
        }
        return out;
    };
    for (const json& e : trace) {
        if (e["ev"] == "ios") {
            std::string channel =
                e.value("path", std::string(e.value("op", ""))) + " " + e["op"].get<std::string>();
            if (e.contains("request")) {
                channel += " " + std::to_string(e["request"].get<int>());
            }
            if (e["decoded"].contains("endpoint")) {
                channel += " endpoint " + std::to_string(e["decoded"]["endpoint"].get<int>());
            }
            json decoded = e["decoded"];
            decoded.erase("buffer"); // the SD command's data buffer, an address
            json entry{{"decoded", decoded}, {"result", e["result"]}};
            for (const char* buffers : {"in", "io", "out"}) {
                if (e.contains(buffers)) {
                    entry[buffers] = lengths(e[buffers]);
                }
            }
            if (e.contains("id")) {
                channel_of[e["id"].get<std::uint64_t>()] = channel;
            }
            channels[channel].push_back(entry);
        } else if (e["ev"] == "ios_reply") {
            const std::string channel = channel_of[e["id"].get<std::uint64_t>()];
            channels[channel].push_back({{"reply", e["decoded"]}, {"result", e["result"]}});
        }
    }
    return channels;
}

// The console build as an ELF and as a DOL file, in the TV modes the console reports (the
// console build reads its mode from the system's files, the host build's video is told it).
struct MenuCase {
    const char* file;
    const char* tv;
};
void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.file << " " << c.tv;
}
class ConsoleSimMenu : public testing::TestWithParam<MenuCase> {};

TEST_P(ConsoleSimMenu, LoaderTextShowsTheTitleAndTheMenuAsTheHostBuildDoes) {
    const std::string script = std::string(kToMenu) + "frames 30\nquit\n";
    const SimRun console = boot_test::run_sim({CONSOLE_SIM, GetParam().file}, DEMO_CARD, script,
                                              {"--tv", GetParam().tv});
    const SimRun host = host_build(script, {"--tv", GetParam().tv});
    ASSERT_EQ(console.result.status, 0) << console.result.err;
    ASSERT_EQ(host.result.status, 0) << host.result.err;
    // The menu of the demo card, read from the picture the console build shows.
    const auto shows = [&](const std::string& line) {
        return std::find(console.screen.begin(), console.screen.end(), line) !=
               console.screen.end();
    };
    EXPECT_TRUE(shows(">>MEM1.ELF"));
    EXPECT_TRUE(shows("README.TXT"));
    EXPECT_EQ(console.screen, host.screen);
    ASSERT_TRUE(console.shot && host.shot);
    ASSERT_EQ(console.shot->width, host.shot->width);
    ASSERT_EQ(console.shot->height, host.shot->height);
    EXPECT_LE(largest_difference(*console.shot, *host.shot), 2);
    // Text is there to compare: white glyph pixels on the menu's first row.
    const auto first = static_cast<unsigned>(
        std::find(console.screen.begin(), console.screen.end(), ">>MEM1.ELF") -
        console.screen.begin());
    ASSERT_LT(first, 30u);
    int lit = 0;
    for (unsigned y = first * 16; y < (first + 1) * 16; ++y) {
        for (unsigned x = 0; x < 80; ++x) {
            lit += console.shot->at(x, y)[1] > 200;
        }
    }
    EXPECT_GT(lit, 50);
}

INSTANTIATE_TEST_SUITE_P(FilesAndTvModes, ConsoleSimMenu,
                         testing::Values(MenuCase{CONSOLE_LOADER_TEXT, "ntsc"},
                                         MenuCase{CONSOLE_LOADER_TEXT, "pal"},
                                         MenuCase{CONSOLE_LOADER_TEXT, "eurgb60"},
                                         MenuCase{CONSOLE_LOADER_TEXT, "mpal"},
                                         MenuCase{CONSOLE_LOADER_TEXT_DOL, "ntsc"}));

TEST(ConsoleSim, TheTitleAndTheWiiRemoteSessionMatchTheHostBuild) {
    // The title, the search that finds and connects the virtual Wii Remote, the key wait.
    const std::string script = "wait \"Press A to continue\"\nquit\n";
    const SimRun console = console_build(script);
    const SimRun host = host_build(script);
    ASSERT_EQ(console.result.status, 0) << console.result.err;
    EXPECT_EQ(console.screen, host.screen);
    bool connected = false;
    for (const std::string& line : console.screen) {
        connected = connected || line == "[INFO] Connected to wiimote [id 1].";
    }
    EXPECT_TRUE(connected);
    EXPECT_EQ(console.screen.at(2), "Pellowin");
}

// The console build's text channel (its OSReport lines) is the host build's console text, a
// line at a time as the console build mirrors it: title, Wii Remote session, mount, menu.
TEST(ConsoleSim, TheTextChannelIsTheHostBuildsConsoleTextLineByLine) {
    const std::string script = std::string(kToMenu) + "frames 10\nquit\n";
    const std::vector<std::string> host = host_build(script).lines;
    ASSERT_GE(host.size(), 20u);
    EXPECT_EQ(console_build(script).lines, host);
}

// The loader's last lines before the jump reach no picture: the sample paints over them before
// the next retrace. A wait for them ends at the text channel's line, as in Dolphin, and the
// script goes on in the started sample.
TEST(ConsoleSim, AWaitEndsAtTheHandOversLastLineThatNoPictureShows) {
    const SimRun console =
        console_build(std::string(kToMenu) + "press A\nwait \"Jumping to ep now...\"\nquit\n");
    ASSERT_EQ(console.result.status, 0) << console.result.err;
    ASSERT_FALSE(console.lines.empty());
    EXPECT_EQ(console.lines.back(), "__exception_closeall() done. Jumping to ep now...");
    for (const std::string& line : console.screen) {
        EXPECT_EQ(line.find("Jumping"), std::string::npos) << line;
    }
}

TEST(ConsoleSim, TheIosRequestsAreTheHostBuildsChannelByChannel) {
    const std::string script = std::string(kToMenu) + "frames 10\nquit\n";
    const auto console = ios_channels(console_build(script).trace);
    const auto host = ios_channels(host_build(script).trace);
    // The SD slot's bring-up and reads, the Bluetooth controller's commands and events.
    ASSERT_TRUE(host.contains("/dev/sdio/slot0 ioctl 7"));
    ASSERT_GE(host.size(), 5u);
    for (const auto& [channel, entries] : host) {
        ASSERT_TRUE(console.contains(channel)) << channel;
        EXPECT_EQ(console.at(channel), entries) << channel;
    }
    // The console build's own: VIDEO_Init reads the console's video setting from setting.txt
    // (an NTSC console's: no system configuration wanted), where the host build's video knows
    // the mode. Opened for reading, read whole (256 bytes) at once, closed.
    const std::string setting = SETTING_TXT_PATH;
    std::map<std::string, std::vector<json>> own;
    for (const auto& [channel, entries] : console) {
        if (!host.contains(channel)) {
            own[channel] = entries;
        }
    }
    ASSERT_EQ(own.size(), 3u);
    ASSERT_EQ(own[setting + " open"].size(), 1u);
    EXPECT_EQ(own[setting + " open"][0]["decoded"], json({{"mode", 1}}));
    EXPECT_GE(own[setting + " open"][0]["result"].get<int>(), 0);
    EXPECT_EQ(
        own[setting + " read"],
        std::vector<json>({{{"decoded", {{"position", 0}}}, {"result", 256}, {"out", {256}}}}));
    EXPECT_EQ(own[setting + " close"],
              std::vector<json>({{{"decoded", json::object()}, {"result", 0}}}));
}

// The demo card's samples started from the console build: the same reports at the same frames,
// the same exit status (a sample's crash is the machine fault the host build reports), the
// sample's picture shown.
struct SampleCase {
    const char* file;
    int downs; // from the menu's first name
    const char* first_report;
    int status;
    std::array<int, 3> rgb; // at (10, 10); -1: not looked at
    // A sample that keeps time: its counts may be one apart between the builds, as its reports
    // may come a frame apart (the console build's loader runs on the processor).
    bool timed = false;
};

// The numbers of a text, and the text with each replaced by '#'.
std::pair<std::vector<long>, std::string> numbers_of(const std::string& text) {
    std::vector<long> numbers;
    std::string rest;
    for (size_t i = 0; i < text.size();) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
            rest += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
            ++end;
        }
        numbers.push_back(std::stol(text.substr(i, end - i)));
        rest += '#';
        i = end;
    }
    return {numbers, rest};
}
void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << c.file;
}
class ConsoleSimSample : public testing::TestWithParam<SampleCase> {};

TEST_P(ConsoleSimSample, ReportsAsFromTheHostBuild) {
    const SampleCase& c = GetParam();
    std::string script = kToMenu;
    for (int i = 0; i < c.downs; ++i) {
        script += "press DOWN\n";
    }
    script += "press A\nframes 70\nquit\n";
    const SimRun console = console_build(script);
    const SimRun host = host_build(script);
    EXPECT_EQ(console.result.status, c.status) << console.result.err;
    EXPECT_EQ(host.result.status, c.status) << host.result.err;
    const auto reports = [](const SimRun& r) {
        std::vector<std::tuple<std::uint64_t, std::string>> out;
        for (const json& e : e2e::events(r.trace, "debug")) {
            out.emplace_back(e["frame"].get<std::uint64_t>(), e["text"].get<std::string>());
        }
        return out;
    };
    const auto from_console = reports(console);
    ASSERT_FALSE(from_console.empty());
    EXPECT_EQ(std::get<1>(from_console[0]), c.first_report);
    const auto from_host = reports(host);
    // The console build's IOS requests wait for their acknowledgement, as on the console, and
    // the host build's do not: a report may come a frame later there.
    ASSERT_EQ(from_console.size(), from_host.size());
    for (size_t i = 0; i < from_host.size(); ++i) {
        const auto& [frame, text] = from_console[i];
        const auto& [host_frame, host_text] = from_host[i];
        EXPECT_LE(std::max(frame, host_frame) - std::min(frame, host_frame), 1u) << text;
        if (!c.timed) {
            EXPECT_EQ(text, host_text);
        } else {
            const auto [numbers, rest] = numbers_of(text);
            const auto [host_numbers, host_rest] = numbers_of(host_text);
            EXPECT_EQ(rest, host_rest);
            ASSERT_EQ(numbers.size(), host_numbers.size()) << text;
            for (size_t k = 0; k < numbers.size(); ++k) {
                EXPECT_NEAR(numbers[k], host_numbers[k], 1) << text << "\n" << host_text;
            }
        }
    }
    if (c.rgb[0] >= 0) {
        ASSERT_TRUE(console.shot);
        const std::uint8_t* px = console.shot->at(10, 10);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(px[k], c.rgb[static_cast<size_t>(k)], 2) << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    DemoCard, ConsoleSimSample,
    testing::Values(
        SampleCase{"MEM1.ELF", 0, "MEM1: started", 0, {254, 0, 0}},
        // The DOL file: the loader writes its text sections back to memory, where the processor
        // fetches them.
        SampleCase{"MEM1.DOL", 1, "MEM1: started", 0, {254, 0, 0}},
        SampleCase{"MEM2.ELF", 2, "MEM2: started", 0, {0, 255, 1}},
        SampleCase{"UNCACHED.ELF", 4, "UNCA: started", 0, {0, 0, 255}},
        SampleCase{
            "FAULT.ELF", 6, "FAULT: storing to 0x70000000, where nothing is", 3, {-1, -1, -1}},
        // They return to the loader: the decrementer runs on at its closed vector.
        SampleCase{"DECREM.ELF",
                   13,
                   "DECREM: counting decrementer interrupts every 60750 ticks for "
                   "one second",
                   0,
                   {-1, -1, -1},
                   true},
        SampleCase{"INTRPT.ELF",
                   15,
                   "INTRPT: counting display interrupts 0 and 1, one a field, for one second",
                   0,
                   {-1, -1, -1},
                   true},
        SampleCase{
            "COMPUTE.ELF", 17, "COMPUTE: CRC-32 and heap sort of 1 MiB", 0, {-1, -1, -1}, true}));

// The Wii Remote alone: found, connected, LED 1 and the rumble, the menu and the hand-over to
// the sample driven by its buttons; the remote shows the same in both builds, frame by frame.
TEST(ConsoleSim, AWiiRemoteAloneDrivesTheMenuAsInTheHostBuild) {
    const std::string script = "wait \"Press A to continue\"\nwiimote 1 press A\n"
                               "wait \">>MEM1.ELF\"\nwiimote 1 press A\nframes 70\nquit\n";
    const SimRun console = console_build(script);
    const SimRun host = host_build(script);
    ASSERT_EQ(console.result.status, 0) << console.result.err;
    const auto remote = [](const SimRun& r) {
        std::vector<json> out;
        for (json e : e2e::events(r.trace, "wiimote")) {
            e.erase("us");
            out.push_back(e);
        }
        return out;
    };
    const std::vector<json> shown = remote(console);
    ASSERT_FALSE(shown.empty());
    bool led1_and_rumble = false;
    for (const json& e : shown) {
        led1_and_rumble = led1_and_rumble || (e["leds"] == 1 && e["rumble"] == true);
    }
    EXPECT_TRUE(led1_and_rumble);
    EXPECT_EQ(shown, remote(host));
    const auto reports = e2e::events(console.trace, "debug");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0]["text"], "MEM1: started");
}

// The simulator's injected faults give the console build what they give the host build: the
// same screen and exit status after the key wait and the mount.
class ConsoleSimFault : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ConsoleSimFault, GivesTheOutcomeOfTheHostBuild) {
    const std::string script = "wait \"Press A to continue\"\npress A\nframes 400\nquit\n";
    const SimRun console = console_build(script, GetParam());
    const SimRun host = host_build(script, GetParam());
    EXPECT_EQ(console.result.status, host.result.status) << console.result.err;
    EXPECT_EQ(console.screen, host.screen);
    const bool text = std::any_of(console.screen.begin(), console.screen.end(),
                                  [](const std::string& line) { return !line.empty(); });
    EXPECT_TRUE(text);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConsoleSimFault,
    testing::Values(std::vector<std::string>{"--sd-fault", "no-card"},
                    std::vector<std::string>{"--sd-fault", "open-refused"},
                    std::vector<std::string>{"--sd-fault", "reset"},
                    std::vector<std::string>{"--sd-fault", "clock:1"},
                    std::vector<std::string>{"--sd-fault", "hcreg-read"},
                    std::vector<std::string>{"--sd-fault", "hcreg-write:1"},
                    std::vector<std::string>{"--sd-fault", "status"},
                    std::vector<std::string>{"--sd-fault", "cmd=55"},
                    std::vector<std::string>{"--sd-fault", "bad-sector=2050"},
                    std::vector<std::string>{"--sd-fault", "sdhc"},
                    std::vector<std::string>{"--bt-fault", "absent"},
                    std::vector<std::string>{"--bt-fault", "inquiry-fail"},
                    std::vector<std::string>{"--bt-fault", "refuse-control"},
                    std::vector<std::string>{"--bt-fault", "refuse-interrupt:1"},
                    std::vector<std::string>{"--bt-fault", "no-buffers"},
                    std::vector<std::string>{"--bt-fault", "hardware-error"},
                    std::vector<std::string>{"--bt-fault", "drop-command=0C05"},
                    std::vector<std::string>{"--bt-fault", "acl-size=27"},
                    std::vector<std::string>{"--bt-fault", "acl-packets=0"},
                    std::vector<std::string>{"--bt-fault", "acl-packets=1"}),
    [](const testing::TestParamInfo<std::vector<std::string>>& info) {
        std::string name = info.param[1];
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// The faults that hit a program's read give the console build the host build's outcome too:
// the first sector of MEM1.ELF (the menu's first name) unreadable once, and the card pulled at
// its second.
TEST(ConsoleSimFault, DuringTheReadGivesTheOutcomeOfTheHostBuild) {
    const std::string image = e2e::read_image(DEMO_CARD);
    const std::string program = e2e::read_file(SAMPLE_MEM1);
    ASSERT_GE(program.size(), 1024u);
    const size_t first = e2e::find_block(image, program.substr(0, 512));
    const size_t second = e2e::find_block(image, program.substr(512, 512));
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    const std::string script = std::string(kToMenu) + "press A\nwait \"Press A..\"\nquit\n";
    for (const std::string& fault :
         {"bad-sector=" + std::to_string(first) + ":1", "pull=" + std::to_string(second)}) {
        const SimRun console = console_build(script, {"--sd-fault", fault});
        const SimRun host = host_build(script, {"--sd-fault", fault});
        EXPECT_EQ(host.result.status, 0) << fault << host.result.err;
        EXPECT_EQ(console.result.status, host.result.status) << fault << console.result.err;
        EXPECT_EQ(console.screen, host.screen) << fault;
        EXPECT_NE(std::find(host.screen.begin(), host.screen.end(), "error: f_read failed."),
                  host.screen.end())
            << fault;
    }
}

TEST(ConsoleSim, LoaderGfxShowsTheSplashAndTheMenuAsTheHostBuildDoes) {
    for (const char* script :
         {"frames 20\nquit\n",
          "frames 3\npress A\nwait \"->MEM1.ELF\"\npress DOWN\nframes 5\nquit\n"}) {
        const SimRun console =
            boot_test::run_sim({CONSOLE_SIM, CONSOLE_LOADER_GFX}, DEMO_CARD, script);
        const SimRun host = boot_test::run_sim({LOADER_GFX}, DEMO_CARD, script);
        ASSERT_EQ(console.result.status, 0) << console.result.err;
        EXPECT_EQ(console.screen, host.screen) << script;
        ASSERT_TRUE(console.shot && host.shot);
        ASSERT_EQ(console.shot->width, host.shot->width);
        ASSERT_EQ(console.shot->height, host.shot->height);
        EXPECT_LE(largest_difference(*console.shot, *host.shot), 2) << script;
        // Not a black picture: the splash's logo, the menu's panels.
        int coloured = 0;
        for (const std::uint8_t v : console.shot->rgb) {
            coloured += v > 64;
        }
        EXPECT_GT(coloured, 10000) << script;
    }
}

// A run of console_sim in the terminal front end, on a terminal of 40 rows of 100 columns
// with nothing typed: everything it wrote there, and its exit status.
std::pair<std::string, int> on_terminal(const std::vector<std::string>& args) {
    int terminal = -1;
    int program_side = -1;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    if (openpty(&terminal, &program_side, nullptr, nullptr, &size) != 0) {
        return {"", -1};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {0, 1, 2}) {
        posix_spawn_file_actions_adddup2(&actions, program_side, fd);
    }
    posix_spawn_file_actions_addclose(&actions, terminal);
    posix_spawn_file_actions_addclose(&actions, program_side);
    const pid_t pid = e2e::spawn(CONSOLE_SIM, args, actions);
    close(program_side);
    // What the terminal shows, until the program side closes (read then fails with EIO).
    std::string shown;
    char buffer[4096];
    for (ssize_t n; pid >= 0 && (n = read(terminal, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    int status = -1;
    if (pid >= 0) {
        waitpid(pid, &status, 0);
    }
    return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The front end's alternate screen is left at the end of the run.
constexpr std::string_view kLeft = "\x1b[?1049l";

TEST(ConsoleSimTerminal, ShowsTheMenuThenTheStartedSamplesPictureAndItsReports) {
    const e2e::TempDir dir;
    const auto [shown, status] =
        on_terminal({CONSOLE_LOADER_TEXT, "--sd", DEMO_CARD, "--script",
                     dir.write("script.txt", std::string(kToMenu) + "press A\nframes 30\nquit\n")});
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("Pellowin"), std::string::npos) << shown;
    EXPECT_NE(shown.find(">>MEM1.ELF"), std::string::npos) << shown;
    // The last screen drawn: the sample's picture, which holds no text, and the lines under it.
    const size_t left = shown.find(kLeft);
    ASSERT_NE(left, std::string::npos) << shown;
    const std::string last = shown.substr(shown.rfind("\x1b[H", left));
    EXPECT_EQ(last.find("MEM1.ELF"), std::string::npos) << last;
    EXPECT_NE(last.find("program: MEM1: "), std::string::npos) << last;
    EXPECT_NE(last.find("the screen shows a picture: --window shows it"), std::string::npos)
        << last;
}

// A program that returns to its caller ends the run, and that is said once, on the terminal
// given back.
TEST(ConsoleSimTerminal, AProgramThatReturnsEndsTheRunSayingSoOnTheTerminalGivenBack) {
    const auto [shown, status] = on_terminal({CONSOLE_SAMPLE_TIMEBASE});
    EXPECT_EQ(status, 0) << shown;
    const std::string said = "console_sim: the program returned to its caller\r\n";
    const size_t at = shown.find(said);
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_GT(at, shown.find(kLeft)) << shown;
    EXPECT_EQ(shown.find(said, at + 1), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with(said)) << shown;
}

// A report, whether the program's OSReport call or the line it sent over the USB Gecko, is
// stamped with the processor's time when it was made: TIMEBASE's second report comes a second
// of its time base after the first (and the few register accesses of sending a line), though
// no device event moves the machine's clock meanwhile.
TEST(ConsoleSim, ReportsCarryTheProcessorsTimeWhenTheyWereMade) {
    const SimRun r = boot_test::run_sim({CONSOLE_SIM, CONSOLE_SAMPLE_TIMEBASE}, DEMO_CARD, "");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    for (const char* kind : {"report", "debug"}) {
        const std::vector<json> made = e2e::events(r.trace, kind);
        ASSERT_EQ(made.size(), 2u) << kind;
        const auto first = made[0]["us"].get<std::uint64_t>();
        const auto second = made[1]["us"].get<std::uint64_t>();
        EXPECT_GE(second - first, 1'000'000u) << kind;
        EXPECT_LE(second - first, 1'001'000u) << kind;
    }
    // The call comes before the line it sends.
    const std::vector<json> calls = e2e::events(r.trace, "report");
    const std::vector<json> lines = e2e::events(r.trace, "debug");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_LT(calls[i]["us"].get<std::uint64_t>(), lines[i]["us"].get<std::uint64_t>());
    }
}

TEST(ConsoleSim, RefusesWhatItCannotStartInOneLine) {
    const e2e::TempDir dir;
    struct Case {
        const char* what;
        std::string file;
        const char* says;
    };
    const Case cases[] = {
        {"text", dir.write("notes.txt", "not a program\n"), "notes.txt: "},
        {"an empty file", dir.write("empty.dol", ""), "empty.dol: "},
        {"an ELF file for another machine",
         dir.write("x86.elf", std::string("\x7F"
                                          "ELF\x01\x01\x01",
                                          7) +
                                  std::string(57, '\0')),
         "x86.elf: an ELF file, but not a PowerPC executable"},
    };
    for (const Case& c : cases) {
        const e2e::Result r = e2e::run(CONSOLE_SIM, {c.file, "--headless", "--max-frames", "5"});
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": " << r.err;
    }
    const e2e::Result missing = e2e::run(CONSOLE_SIM, {dir.path("nothing.elf"), "--headless"});
    EXPECT_EQ(missing.status, 2);
}

} // namespace
