// The loaders for the console in Dolphin, whose socket device is the host's sockets: dolphin_run
// gives Dolphin a network of its own, holding only a loopback interface, where the console's
// port 4299 is Dolphin's listener and the console's address, with no default route, Dolphin's
// own fallback (10.0.1.30). A program sent with tools/wiiload to the loopback address inside
// that network (WIILOAD=tcp:127.0.0.1, through nsenter) is received from 127.0.0.1 (the menu
// says so) and started, and goes back into the loader on Start, as the same sample started from
// the card does. The listener is in that network and nowhere else.
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Loader {
    const char* name;
    const char* program;
    const char* to_menu;
    const char* listening;    // the receiver's line, up to the address
    const char* port_follows; // what follows the address
    const char* progress;     // the end of a transfer's line: its sender
};
void PrintTo(const Loader& l, std::ostream* os) {
    *os << l.name;
}

const Loader kLoaders[] = {
    {"loader_text", CONSOLE_LOADER_TEXT,
     "wait \"Press A to continue\"\npress A\nwait \">>MEM1.ELF\"\n",
     "Send programs over the network to ", ", port 4299.", "% from 127.0.0.1."},
    // The splash says nothing: A comes after 2 s, time enough for Dolphin to boot the program.
    {"loader_gfx", CONSOLE_LOADER_GFX, "frames 120\npress A\nwait \"->MEM1.ELF\"\n",
     "Red: ", ":4299", "% de 127.0.0.1"},
};

// The namespace of kind (net, user) that process pid is in, as its link in /proc names it.
std::string name_space(const std::string& pid, const char* kind) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + pid + "/ns/" + kind, ec).string();
}

// The local addresses of the TCP sockets listening on port in the network of process pid
// (/proc/PID/net/tcp: "sl local_address ... st", the address and port in hexadecimal).
std::vector<std::string> listeners(const std::string& pid, unsigned port) {
    std::vector<std::string> found;
    std::ifstream in("/proc/" + pid + "/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state;
        fields >> sl >> local >> remote >> state;
        const size_t colon = local.find(':');
        if (state == "0A" && colon != std::string::npos &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
            found.push_back(local.substr(0, colon));
        }
    }
    return found;
}

// The network interfaces of process pid's network (/proc/PID/net/dev: two header lines, then
// "NAME: counters").
std::vector<std::string> interfaces(const std::string& pid) {
    std::vector<std::string> names;
    std::ifstream in("/proc/" + pid + "/net/dev");
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
        if (i >= 2 && line.find(':') != std::string::npos) {
            std::istringstream fields(line.substr(0, line.find(':')));
            std::string name;
            fields >> name;
            names.push_back(name);
        }
    }
    return names;
}

class DolphinNetload : public testing::TestWithParam<Loader> {};

TEST_P(DolphinNetload, StartsAProgramSentToTheLoopbackAddress) {
    const Loader& l = GetParam();
    const e2e::TempDir dir;
    // The sample runs a second, then Start sends it back into the loader.
    const std::string script =
        dir.write("run.script", std::string(l.to_menu) + "wait \"" + l.port_follows + "\"\n" +
                                    "wait \"Jumping to ep now...\" 600\nframes 60\npress START\n" +
                                    "wait \"binaries really shouldn't return here...\"\nquit\n");
    setenv("WIILOAD", "tcp:127.0.0.1", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, dir.path("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.path("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t run =
        e2e::spawn(DOLPHIN_RUN,
                   {"--sd", DEMO_CARD, "--script", script, "--timeout", "60", "--log",
                    dir.path("dolphin.log"), "--gecko", dir.path("gecko.txt"), l.program},
                   actions);
    ASSERT_NE(run, -1);
    const std::string pid = std::to_string(run);
    std::atomic<bool> done{false};
    e2e::Result wiiload{};
    bool own_network = false;
    std::vector<std::string> listening_on, names;
    std::thread sender([&] {
        // Until dolphin_run has its own network, a sender would reach the host's port 4299: it
        // waits for it, then for the receiver's listener there, once the menu is up.
        for (int i = 0; i < 600 && !done; ++i) {
            own_network = own_network || name_space(pid, "net") != name_space("self", "net");
            listening_on = own_network ? listeners(pid, 4299) : std::vector<std::string>{};
            if (!listening_on.empty()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (listening_on.empty()) {
            return;
        }
        names = interfaces(pid);
        std::vector<std::string> nsenter = {"--net=/proc/" + pid + "/ns/net"};
        if (name_space(pid, "user") != name_space("self", "user")) {
            // dolphin_run's user namespace holds its network: entered first, as the same user.
            nsenter.insert(nsenter.begin(),
                           {"--user=/proc/" + pid + "/ns/user", "--preserve-credentials"});
        }
        nsenter.insert(nsenter.end(), {WIILOAD, SAMPLE_MEM1});
        for (int i = 0; i < 50 && !done; ++i) {
            wiiload = e2e::run("/usr/bin/nsenter", nsenter);
            if (wiiload.status == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    int wait_status = 0;
    waitpid(run, &wait_status, 0);
    done = true;
    sender.join();
    unsetenv("WIILOAD");
    const e2e::Result r{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128,
                        e2e::read_file(dir.path("out")), e2e::read_file(dir.path("err"))};
    // The receiver listened in Dolphin's own network alone, whose only interface is loopback.
    EXPECT_TRUE(own_network);
    EXPECT_EQ(listening_on, std::vector<std::string>{"00000000"});
    EXPECT_EQ(names, std::vector<std::string>{"lo"});
    ASSERT_EQ(r.status, 0) << r.err << "\n" << e2e::read_file(dir.path("dolphin.log"));
    EXPECT_EQ(wiiload.status, 0) << wiiload.err;
    // The console's address is Dolphin's fallback where its network has no default route, and
    // the port the console's own.
    const std::regex listening(std::string(l.listening) + "([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)" +
                               std::regex_replace(l.port_follows, std::regex("\\."), "\\."));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, listening)) << r.out;
    EXPECT_EQ(m[1], "10.0.1.30");
    EXPECT_NE(r.out.find(l.progress), std::string::npos) << r.out;
    // The sample ran, read the controller and returned into the loader on Start. (Its own
    // reports over the USB Gecko, shown on failure, do not always reach dolphin_run.)
    EXPECT_TRUE(r.out.ends_with("binaries really shouldn't return here...\n"))
        << r.out << "USB Gecko:\n"
        << e2e::read_file(dir.path("gecko.txt"));
}

INSTANTIATE_TEST_SUITE_P(Builds, DolphinNetload, testing::ValuesIn(kLoaders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
