// loader_text for the console, run in Dolphin: an emulator of the console that none of us wrote,
// with its own IOS, SD slot, Bluetooth controller and serial interface. Each case plays one
// script there and the same script in the simulated console, in the host build and in the same
// program for the console started by console_sim, and expects the same console text from the
// three, line by line: where they differ, one of the machines is not the console.
//
// The Wii Remote session between the title and the first key wait is the exception: Dolphin's
// Bluetooth world is not the simulator's. Its controller answers the inquiry with its emulated
// Wii Remote, whose class of device (00 04 48) is not a Wii Remote's (0x002504), so the session
// connects none there, where both builds in the simulator connect the virtual Wii Remote; it is
// checked to run its inquiry and end.
#include "tests/console/dolphin_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using console_test::joined;
using console_test::Runs;

Runs run_three(const std::string& card, const std::string& script) {
    return console_test::run_three(CONSOLE_LOADER_TEXT, SIM_LOADER_TEXT, card, script);
}

constexpr const char* kSyncPrompt = "Press 1 and 2 to sync wiimote";
constexpr const char* kKeyWait = "Press A to continue";

constexpr const char* kJump = "__exception_closeall() done. Jumping to ep now...";

// The lines up to the Wii Remote session's start, and those from the first key wait on up to
// the jump into the started program (what follows is the program's own).
std::string before_session(const std::vector<std::string>& lines) {
    const auto end = std::find(lines.begin(), lines.end(), kSyncPrompt);
    return joined({lines.begin(), end == lines.end() ? end : end + 1});
}
std::string after_session(const std::vector<std::string>& lines) {
    const auto jump = std::find(lines.begin(), lines.end(), kJump);
    return joined(
        {std::find(lines.begin(), lines.end(), kKeyWait), jump == lines.end() ? jump : jump + 1});
}

// The same console text from the three machines, the Wii Remote session aside.
void expect_same_text_but_session(const Runs& r) {
    console_test::expect_same_text(r, before_session);
    console_test::expect_same_text(r, after_session);
}

// The script's flow up to the hand-over: the key wait, the list of the demo card, the menu.
constexpr const char* kToMenu = "wait \"Press A to continue\"\n"
                                "press A\n"
                                "wait \">>MEM1.ELF\"\n";

TEST(DolphinLoaderText, BootsShowsTitleMountsAfterAAndListsTheDemoCard) {
    // A few frames for the rest of the menu after its first name.
    const Runs r = run_three(DEMO_CARD, std::string(kToMenu) + "frames 30\nquit\n");
    expect_same_text_but_session(r);
    const std::string title = before_session(r.dolphin_lines);
    EXPECT_TRUE(title.starts_with("\n\nPellowin\n")) << title;
    EXPECT_TRUE(title.ends_with(std::string(kSyncPrompt) + "\n")) << title;
    // The session ran its inquiry over the Bluetooth stack and ended.
    const std::string session = joined(r.dolphin_lines).substr(title.size());
    EXPECT_NE(session.find("[INFO] Found 1 bluetooth device(s).\nPress A to continue\n"),
              std::string::npos)
        << session;
    const std::string text = after_session(r.dolphin_lines);
    EXPECT_NE(text.find("Press A to continue\nLoading filelist...\n"
                        "Adding MEM1.ELF\nAdding MEM1.DOL\nAdding MEM2.ELF\nAdding MEM2.DOL\n"
                        "Adding UNCACHED.ELF\nAdding UNCACHED.DOL\nAdding FAULT.ELF\n"
                        "Adding FAULT.DOL\nAdding LOOP.ELF\nAdding LOOP.DOL\nAdding README.TXT\n"
                        "Adding TIMEBASE.ELF\nAdding TIMEBASE.DOL\nAdding DECREM.ELF\n"
                        "Adding DECREM.DOL\nAdding INTRPT.ELF\nAdding INTRPT.DOL\n"
                        "Adding COMPUTE.ELF\nAdding COMPUTE.DOL\n"
                        "\x1b[2J\n>>MEM1.ELF\nMEM1.DOL\n"),
              std::string::npos)
        << text;
}

// Down moves the cursor; A reads the chosen file, places it and jumps to it.
struct StartCase {
    int downs;
    const char* name;
    const char* recognised;
    const char* entry;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class DolphinLoaderTextStarts : public testing::TestWithParam<StartCase> {};

TEST_P(DolphinLoaderTextStarts, TheChosenSample) {
    const StartCase& c = GetParam();
    std::string script = kToMenu;
    for (int i = 0; i < c.downs; ++i) {
        script += "press DOWN\n";
    }
    script += "wait \">>" + std::string(c.name) + "\"\npress A\n";
    // The sample runs a second, then Start sends it back into the loader.
    script += "wait \"Jumping to ep now...\"\nframes 60\npress START\n"
              "wait \"binaries really shouldn't return here...\"\nquit\n";
    const Runs r = run_three(DEMO_CARD, script);
    expect_same_text_but_session(r);
    const std::string text = joined(r.dolphin_lines);
    EXPECT_NE(text.find(std::string(c.recognised) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(c.entry) +
                        "\n_CPU_ISR_Disable() done\n"
                        "__exception_closeall() done. Jumping to ep now...\n"),
              std::string::npos)
        << text;
    // The sample ran, read the controller and returned into the loader on Start. (Its own
    // reports over the USB Gecko, shown on failure, do not always reach dolphin_run.)
    EXPECT_TRUE(text.ends_with("binaries really shouldn't return here...\n"))
        << text << "USB Gecko:\n"
        << joined(r.gecko_lines);
}

INSTANTIATE_TEST_SUITE_P(
    DemoCard, DolphinLoaderTextStarts,
    testing::Values(
        StartCase{1, "MEM1.DOL",
                  "Assuming that this is a DOL file. Your Wii will crash if it isn't...",
                  "entry point: 0x80004000"},
        StartCase{2, "MEM2.ELF", "ELF image found.", "entry point: 0x91000000"},
        // Linked at physical and uncached addresses: placed and entered through the cached ones.
        StartCase{4, "UNCACHED.ELF", "ELF image found.", "entry point: 0x80006000"}),
    [](const testing::TestParamInfo<StartCase>& info) {
        std::string name = info.param.name;
        name.erase(name.find('.'), 1);
        return name;
    });

// A card without elf/: the directory fails to open, the loader says so and waits again.
TEST(DolphinLoaderText, CardWithoutElfDirectoryIsReportedAndWaitedOn) {
    const Runs r = run_three(NOELF_CARD, "wait \"Press A to continue\"\npress A\n"
                                         "wait \"Does elf/ exist?\"\nwait \"Press A to continue\"\n"
                                         "quit\n");
    expect_same_text_but_session(r);
    EXPECT_NE(joined(r.dolphin_lines)
                  .find("f_opendir() failed with 2. Does elf/ exist?\nPress A to continue\n"),
              std::string::npos);
}

// dolphin_run with loader_text on the demo card, its commands from a pipe and its standard
// output into a file; ended by SIGTERM at the end of the test if it is still running.
class PipedRun {
  public:
    PipedRun() {
        int input[2];
        if (pipe(input) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_ = console_test::spawn_dolphin_run(
            {"--sd", DEMO_CARD, "--timeout", "60", CONSOLE_LOADER_TEXT}, actions);
        close(input[0]);
        input_ = input[1];
    }
    ~PipedRun() {
        if (pid_ != -1) {
            stop();
        }
        close_input();
    }
    PipedRun(const PipedRun&) = delete;
    PipedRun& operator=(const PipedRun&) = delete;

    bool started() const { return pid_ != -1; }
    bool send(const std::string& text) const {
        return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void close_input() {
        if (input_ != -1) {
            close(input_);
            input_ = -1;
        }
    }
    std::string text() const { return e2e::read_file(out_); }
    std::string errors() const { return e2e::read_file(err_); }
    // Waits up to limit for text in the output (in its standard error: in_errors).
    bool shows(const std::string& text, std::chrono::seconds limit, bool in_errors = false) const {
        using namespace std::chrono_literals;
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
            if ((in_errors ? errors() : this->text()).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Waits up to limit for the run to end by itself: its wait status, or nullopt.
    std::optional<int> ended_within(std::chrono::seconds limit) {
        using namespace std::chrono_literals;
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
        }
        return std::nullopt;
    }
    // Ends the run with Ctrl-C's signal: its wait status.
    int stop() {
        kill(pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    e2e::TempDir dir_;
    std::string out_ = dir_.path("stdout");
    std::string err_ = dir_.path("stderr");
    pid_t pid_ = -1;
    int input_ = -1;
};

// Commands typed (here: piped) while the run goes take effect when they arrive: a press sent
// seconds after the key wait's prompt presses then, and the loader goes on to its list.
TEST(DolphinLoaderText, PipedCommandTakesEffectWhenItArrives) {
    using namespace std::chrono_literals;
    PipedRun run;
    ASSERT_TRUE(run.started());
    const bool prompted = run.shows(kKeyWait, 30s);
    // Well after the prompt: a command timed from the run's previous one would be over already.
    std::this_thread::sleep_for(3s);
    const bool sent = run.send("press A\n");
    const bool listed = prompted && sent && run.shows("Loading filelist...", 20s);
    const int status = run.stop();
    const std::string text = run.text();
    EXPECT_TRUE(prompted) << text;
    EXPECT_TRUE(listed) << text;
    EXPECT_NE(text.find("Adding MEM1.ELF\n"), std::string::npos) << text;
    // Ended by Ctrl-C: 130, as a shell reports it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
}

// A typed line that is refused is named by its line of the input, and the run goes on; so it
// does after a typed wait that timed out (said, the run's status then 1).
TEST(DolphinLoaderText, TypedLinesAreNamedByTheirLineAndATypedWaitsTimeOutLetsTheRunGoOn) {
    using namespace std::chrono_literals;
    PipedRun run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.send("frames 1\npress Q\nwiimote 1 press A\nwait \"never\" 30\n"));
    const bool timed_out = run.shows("line 4: no report \"never\" within 30 frames", 30s, true);
    const bool went_on = timed_out &&
                         run.send("wait \"" + std::string(kKeyWait) + "\"\npress A\n") &&
                         run.shows("Loading filelist...", 30s);
    run.close_input();
    const std::optional<int> status = run.ended_within(30s);
    const std::string errors = run.errors();
    EXPECT_TRUE(timed_out) << errors;
    EXPECT_TRUE(went_on) << run.text();
    EXPECT_NE(errors.find("not taken: line 2: expected: press BUTTON [PORT], BUTTON one of A B X"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("not taken: line 3: Dolphin's Wii Remotes are not reachable"),
              std::string::npos)
        << errors;
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
}

// The end of the input ends the run as quit does, once the commands before it have played: a
// user who pipes commands in gets the prompt back. (With the time-out of 60 s instead, the run
// would end with status 1.)
TEST(DolphinLoaderText, EndOfPipedInputEndsTheRunAfterItsCommands) {
    using namespace std::chrono_literals;
    PipedRun run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.send(kToMenu));
    run.close_input();
    const std::optional<int> status = run.ended_within(75s);
    const std::string text = run.text();
    ASSERT_TRUE(status.has_value()) << "the run went on after the end of its input: " << text;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // The waits matched before the end: the menu was reached.
    EXPECT_NE(text.find(">>MEM1.ELF"), std::string::npos) << text;
}

} // namespace
