// The loaders for the console in Dolphin, whose socket device is the host's sockets: the
// console's port 4299 is the host's own, and the console's address is the host's (that of its
// default route's interface). A program sent with tools/wiiload to the loopback address
// (WIILOAD=tcp:127.0.0.1) is received from 127.0.0.1 (the menu says so) and started, and goes
// back into the loader on Start, as the same sample started from the card does.
//
// Dolphin listens on the host's port 4299 on every address while a menu is up: these tests
// run one at a time, as every test of Dolphin does, so the port is theirs.
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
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
    std::atomic<bool> done{false};
    e2e::Result wiiload{};
    std::thread sender([&] {
        // The receiver listens once the menu is up: until then the connection is refused.
        for (int i = 0; i < 300 && !done; ++i) {
            wiiload = e2e::run(WIILOAD, {SAMPLE_MEM1});
            if (wiiload.status == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const e2e::Result r = e2e::run(DOLPHIN_RUN, {"--sd", DEMO_CARD, "--script", script, "--timeout",
                                                 "60", "--log", dir.path("dolphin.log"), "--gecko",
                                                 dir.path("gecko.txt"), l.program});
    done = true;
    sender.join();
    unsetenv("WIILOAD");
    ASSERT_EQ(r.status, 0) << r.err << "\n" << e2e::read_file(dir.path("dolphin.log"));
    EXPECT_EQ(wiiload.status, 0) << wiiload.err;
    // The console's address is a real one (the host's), and the port the console's own.
    const std::regex listening(std::string(l.listening) + "([0-9]+)\\.[0-9]+\\.[0-9]+\\.[0-9]+" +
                               std::regex_replace(l.port_follows, std::regex("\\."), "\\."));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, listening)) << r.out;
    EXPECT_NE(m[1], "0");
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
