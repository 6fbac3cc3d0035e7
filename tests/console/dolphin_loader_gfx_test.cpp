// loader_gfx for the console, run in Dolphin beside the simulated console (the host build, and
// the same program for the console started by console_sim), the same console text from the
// three line by line: the splash's key wait, the Bluetooth controller's reset before the mount
// (its descriptor printed), the list, the menu driven by the controller and by the Reset
// button, and the hand-over.
//
// Dolphin presses the console's Reset button when B, X and START have been held on controller 1
// for 3 s, and holds it for about half a second: a short press, which moves the menu's cursor.
// The long press that chooses (over 90 scans) is out of its reach.
#include "tests/console/dolphin_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using console_test::joined;
using console_test::Runs;

Runs run_three(const std::string& script) {
    return console_test::run_three(CONSOLE_LOADER_GFX, SIM_LOADER_GFX, DEMO_CARD, script);
}

// The splash, then A; the menu's first redraw.
// loader_gfx says nothing before the splash's key wait: A comes after 2 s, time enough for
// Dolphin to boot the program on a busy host.
constexpr const char* kToMenu = "frames 120\npress A\nwait \"->MEM1.ELF\"\n";

TEST(DolphinLoaderGfx, SplashWaitsForAThenResetsBluetoothMountsAndLists) {
    const Runs r = run_three(std::string(kToMenu) + "quit\n");
    console_test::expect_same_text(r);
    const std::string text = joined(r.dolphin_lines);
    EXPECT_NE(text.find("Shutting down wiimote\nfd = 3\nCargando lista de archivos...\n"
                        "A\u00f1adiendo MEM1.ELF\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\x1b[2J\n\x1b[0;33H->MEM1.ELF           \n\x1b[0;47H<-\n"),
              std::string::npos)
        << text;
}

TEST(DolphinLoaderGfx, ResetButtonMovesTheCursorDown) {
    const Runs r = run_three(std::string(kToMenu) + "reset 30\nwait \"->MEM1.DOL\"\n"
                                                    "reset 30\nwait \"->MEM2.ELF\"\nquit\n");
    console_test::expect_same_text(r);
}

TEST(DolphinLoaderGfx, ResetButtonEndsTheSplash) {
    const e2e::TempDir dir;
    const std::string script = dir.write("run.script", "frames 60\nreset 1\n"
                                                       "wait \"Shutting down wiimote\"\n"
                                                       "wait \"->\"\nquit\n");
    const e2e::Result r = e2e::run(DOLPHIN_RUN, {"--sd", DEMO_CARD, "--script", script, "--timeout",
                                                 "60", CONSOLE_LOADER_GFX});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
}

TEST(DolphinLoaderGfx, StartsTheChosenSampleWithTheIosServicesClosed) {
    const Runs r = run_three(std::string(kToMenu) + "press DOWN\nwait \"->MEM1.DOL\"\npress A\n"
                                                    "wait \"Jumping to ep now...\"\nquit\n");
    console_test::expect_same_text(r);
    const std::string text = joined(r.dolphin_lines);
    EXPECT_NE(text.find("entry point: 0x80004000\nIOS_ShutdownSubsystems() done\n"
                        "_CPU_ISR_Disable() done\n"
                        "__exception_closeall() done. Jumping to ep now...\n"),
              std::string::npos)
        << text;
}

TEST(DolphinLoaderGfx, ZStartsTheFixedProgram) {
    const Runs r =
        run_three(std::string(kToMenu) + "press Z\nwait \"Jumping to ep now...\"\nquit\n");
    console_test::expect_same_text(r);
    EXPECT_NE(joined(r.dolphin_lines).find("Imagen ELF encontrada.\n"), std::string::npos);
}

// On a terminal, dolphin_run shows the menu's text without the console's control sequences
// (the clear and the cursor moves), which would clear the user's terminal and move its cursor.
TEST(DolphinLoaderGfx, TerminalGetsTheTextWithoutControlSequences) {
    const e2e::TempDir dir;
    const std::string script = dir.write("run.script", std::string(kToMenu) + "quit\n");
    int terminal = -1;
    int program_side = -1;
    ASSERT_EQ(openpty(&terminal, &program_side, nullptr, nullptr, nullptr), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, program_side, 1);
    posix_spawn_file_actions_addclose(&actions, terminal);
    const pid_t pid = console_test::spawn_dolphin_run(
        {"--sd", DEMO_CARD, "--script", script, "--timeout", "60", CONSOLE_LOADER_GFX}, actions);
    close(program_side);
    ASSERT_NE(pid, -1);
    // What the terminal shows, until the program side closes (read then fails with EIO).
    std::string shown;
    char buffer[4096];
    ssize_t n;
    while ((n = read(terminal, buffer, sizeof buffer)) > 0) {
        shown.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(shown.find("->MEM1.ELF"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

} // namespace
