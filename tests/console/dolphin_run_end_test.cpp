// dolphin_run with Dolphin running, ended early: by a script's wait that times out, by a
// signal. Whichever way the run ends, Dolphin's process group is gone and its user directory
// with it, when dolphin_run exits.
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct EndCase {
    const char* name;
    const char* script;
    int signal; // sent to dolphin_run once Dolphin runs; 0: none
    int status;
};
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

// The process group of the Dolphin whose user directory lies in dir: its command line names
// the directory (-u DIR/pellowin-dolphin-...). None when no such process runs.
std::optional<pid_t> dolphin_group(const fs::path& dir) {
    const std::string user_dir = (dir / "pellowin-dolphin-").string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
        const pid_t pid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
        if (pid > 0 && cmdline.find(user_dir) != std::string::npos) {
            const pid_t group = getpgid(pid);
            if (group > 0) {
                return group;
            }
        }
    }
    return std::nullopt;
}

class DolphinRunEnd : public testing::TestWithParam<EndCase> {};

TEST_P(DolphinRunEnd, LeavesNoDolphinAndNoUserDirectory) {
    const EndCase& c = GetParam();
    const e2e::TempDir tmp;
    // The user directory goes into TMPDIR: a fresh one, to find Dolphin by and to see emptied.
    const fs::path dir = tmp.path("tmp");
    fs::create_directories(dir);
    setenv("TMPDIR", dir.c_str(), 1);
    const std::string script = tmp.write("script", c.script);
    const std::string err = tmp.path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t run = e2e::spawn(DOLPHIN_RUN, {"--script", script, CONSOLE_LOADER_TEXT}, actions);
    unsetenv("TMPDIR");
    ASSERT_NE(run, -1);
    // Dolphin is found while it runs: dolphin_run starts it at once, and the script holds the
    // run for seconds.
    std::optional<pid_t> group;
    for (int i = 0; i < 1000 && !group; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        group = dolphin_group(dir);
    }
    if (group && c.signal != 0) {
        kill(run, c.signal);
    }
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(group) << "Dolphin was not seen running: " << e2e::read_file(err);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << e2e::read_file(err);
    // No process is left in the group: Dolphin ended and waited for.
    const bool gone = kill(-*group, 0) == -1 && errno == ESRCH;
    EXPECT_TRUE(gone) << "Dolphin's process group " << *group << " outlived dolphin_run";
    if (!gone) {
        kill(-*group, SIGKILL); // not left to the next tests
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DolphinRunEnd,
    testing::Values(
        // Status 1: the wait's 90 frames pass long before loader_text could show that text.
        EndCase{"WaitTimesOut", "wait \"never on the screen\" 90\n", 0, 1},
        // 128 and the signal's number, as a shell says it.
        EndCase{"Terminated", "frames 3600\n", SIGTERM, 128 + SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
