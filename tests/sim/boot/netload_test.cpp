// Programs sent over the network with tools/wiiload (WIILOAD=tcp:127.0.0.1:PORT) to both loaders
// in both builds on the simulated console: the host builds, and the console builds started by
// console_sim, which reach the socket device through the IPC registers. A program sent starts
// and reports as the same program read from the card; a hostile transfer is refused with one
// line, the menu goes on, and the card is as it was.
#include "tests/sim/boot/sim_run.h"
#include "tests/support/loopback_port.h"
#include "tools/wiiload/transfer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::json;

struct Loader {
    const char* name;
    boot_test::Build build;
    const char* past_title; // from power-on past the title, into the menu
    const char* first;      // the menu's first name under the cursor
    const char* listening;  // the receiver's line, as the menu shows it
    const char* refused;    // its line for a program that inflates past its stated size
    const char* second;     // the menu's second name under the cursor
};
void PrintTo(const Loader& l, std::ostream* os) {
    *os << l.name;
}

constexpr const char* kTextPastTitle = "wait \"Press A to continue\"\npress A\n";
constexpr const char* kGfxPastTitle = "frames 3\npress A\n";

const Loader kLoaders[] = {
    {"loader_text",
     {LOADER_TEXT},
     kTextPastTitle,
     ">>MEM1.ELF",
     "Send programs over the network to 127.0.0.1, port 4299.",
     "inflates past 1048576 bytes",
     ">>MEM1.DOL"},
    {"loader_gfx",
     {LOADER_GFX},
     kGfxPastTitle,
     "->MEM1.ELF",
     "Red: 127.0.0.1:4299",
     "Pasa de 1048576 bytes",
     "->MEM1.DOL"},
    {"console_sim_loader_text",
     {CONSOLE_SIM, CONSOLE_LOADER_TEXT},
     kTextPastTitle,
     ">>MEM1.ELF",
     "Send programs over the network to 127.0.0.1, port 4299.",
     "inflates past 1048576 bytes",
     ">>MEM1.DOL"},
    {"console_sim_loader_gfx",
     {CONSOLE_SIM, CONSOLE_LOADER_GFX},
     kGfxPastTitle,
     "->MEM1.ELF",
     "Red: 127.0.0.1:4299",
     "Pasa de 1048576 bytes",
     "->MEM1.DOL"},
};

// Runs send() beside the loader's run, again every 50 ms until it succeeds (the receiver listens
// from its menu's first frame on) or 10 s have passed: whether it succeeded.
template <typename Send> bool beside(const std::function<void()>& run, Send send) {
    std::atomic<bool> done{false};
    bool sent = false;
    std::thread sender([&] {
        for (int i = 0; i < 200 && !done && !sent; ++i) {
            sent = send();
            if (!sent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    });
    run();
    done = true;
    sender.join();
    return sent;
}

// From power-on to the menu with its first name under the cursor.
std::string to_menu(const Loader& l) {
    return std::string(l.past_title) + "wait \"" + l.first + "\"\n";
}

std::vector<std::string> reports(const boot_test::SimRun& r) {
    std::vector<std::string> out;
    for (const json& e : e2e::events(r.trace, "debug")) {
        out.push_back(e["text"]);
    }
    return out;
}

// The hand-overs to a started program: where, and what the loader left open and on.
std::vector<json> handovers(const boot_test::SimRun& r) {
    std::vector<json> out;
    for (const json& e : e2e::events(r.trace, "handover")) {
        out.push_back({e["entry"], e["msr"], e["vectors_closed"], e["open_fds"]});
    }
    return out;
}

class Netload : public testing::TestWithParam<Loader> {};

// With no sender, the menu says where to send: the console's address and the port it listens
// on (4299, whatever host port the simulator serves it on). The runs with a sender do not look
// for this line: a sender that connects at the menu's first frame replaces it at once.
TEST_P(Netload, TheMenuSaysWhereToSend) {
    const Loader& l = GetParam();
    const support::LoopbackPort held;
    const boot_test::SimRun r =
        boot_test::run_sim(l.build, DEMO_CARD, to_menu(l) + "wait \"" + l.listening + "\"\nquit\n",
                           {"--net-port", std::to_string(held.port())});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
}

TEST_P(Netload, AProgramSentWithWiiloadStartsAndReportsAsFromTheCard) {
    const Loader& l = GetParam();
    const std::string after = "wait \"Jumping to ep now...\" 3000\nframes 70\nquit\n";
    const boot_test::SimRun card =
        boot_test::run_sim(l.build, DEMO_CARD, to_menu(l) + "press A\n" + after);
    ASSERT_EQ(card.result.status, 0) << card.result.err;

    const support::LoopbackPort held;
    const std::string port = std::to_string(held.port());
    // As a developer would: the console named in WIILOAD, the sample's file name as it is.
    setenv("WIILOAD", ("tcp:127.0.0.1:" + port).c_str(), 1);
    boot_test::SimRun net;
    e2e::Result wiiload;
    const bool sent = beside(
        [&] {
            // Past the title only: a sender that is quick starts its program at the menu's
            // first frame, before the script could see the menu.
            net = boot_test::run_sim(l.build, DEMO_CARD, std::string(l.past_title) + after,
                                     {"--net-port", port});
        },
        [&] {
            wiiload = e2e::run(WIILOAD, {SAMPLE_MEM1});
            return wiiload.status == 0;
        });
    unsetenv("WIILOAD");
    ASSERT_TRUE(sent) << wiiload.err;
    ASSERT_EQ(net.result.status, 0) << net.result.err;
    // The same hand-over (the host build traces it; in console_sim the loader itself runs on
    // the processor), and the sample's own reports, word for word.
    EXPECT_EQ(handovers(net), handovers(card));
    ASSERT_FALSE(reports(card).empty());
    EXPECT_EQ(reports(net), reports(card));
    EXPECT_EQ(reports(net)[0], "MEM1: started");
}

// 16 MiB of zeros, stated as 1 MiB: a zlib bomb.
std::vector<u8> bomb() {
    const std::vector<u8> zeros(16u << 20, 0);
    uLongf len = compressBound(static_cast<uLong>(zeros.size()));
    std::vector<u8> z(len);
    EXPECT_EQ(compress2(z.data(), &len, zeros.data(), static_cast<uLong>(zeros.size()), 9), Z_OK);
    z.resize(len);
    std::vector<u8> t = wiiload::header(0, 5, 0, static_cast<u32>(len), 1u << 20);
    t.insert(t.end(), z.begin(), z.end());
    return t;
}

TEST_P(Netload, AZlibBombIsRefusedInOneLineAndTheMenuGoesOn) {
    const Loader& l = GetParam();
    const std::string image = e2e::read_file(DEMO_CARD);
    const support::LoopbackPort held;
    const std::string port = std::to_string(held.port());
    const std::vector<u8> transfer = bomb();
    boot_test::SimRun r;
    const bool sent = beside(
        [&] {
            r = boot_test::run_sim(l.build, DEMO_CARD,
                                   to_menu(l) + "wait \"" + l.refused +
                                       "\" 3000\npress DOWN\nwait \"" + l.second + "\"\nquit\n",
                                   {"--net-port", port});
        },
        [&] {
            return wiiload::send("127.0.0.1", static_cast<u16>(std::stoi(port)), transfer, nullptr)
                .empty();
        });
    ASSERT_TRUE(sent);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_TRUE(handovers(r).empty());
    EXPECT_EQ(e2e::read_file(DEMO_CARD), image) << "the card changed";
}

INSTANTIATE_TEST_SUITE_P(Builds, Netload, testing::ValuesIn(kLoaders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
