// loader_text's mount loop, run headless: each way the card can fail to give an elf
// directory, the message, the key wait and a new attempt; and a card put in after a failure.
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kCards = CARDS_DIR;
const std::vector<std::string> kLoadNames = e2e::words(LOAD_NAMES);

// Two attempts: A at the key wait, the failure, A again, the second failure.
const std::string kTwoAttempts = "wait \"Press A to continue\"\n"
                                 "press A\n"
                                 "wait \"Does elf/ exist?\"\n"
                                 "press A\n"
                                 "frames 10\n"
                                 "quit\n";

struct MountFailure {
    const char* name;
    std::string card;
    std::vector<std::string> faults;
    int result; // the kit's result for f_opendir of "elf"
};

// The kit's results: FR_NOT_READY (1) when the card cannot be brought up, FR_NO_FAT_VOLUME (11)
// for a card without a FAT volume, FR_NO_FILE (2) when elf is missing or not a directory.
const MountFailure kFailures[] = {
    {"NoCard", kCards + "/load.img", {"no-card"}, 1},
    {"CardDoesNotComeUp", kCards + "/load.img", {"reset"}, 1},
    {"NoFatVolume", kCards + "/nofat.img", {}, 11},
    {"NoElfDirectory", kCards + "/noelf.img", {}, 2},
    {"ElfIsAFile", kCards + "/elffile.img", {}, 2},
};

void PrintTo(const MountFailure& f, std::ostream* os) {
    *os << f.name;
}

class MountLoop : public testing::TestWithParam<MountFailure> {};

TEST_P(MountLoop, EachFailureIsReportedAndTheNextATriesAgain) {
    const MountFailure& f = GetParam();
    const auto run = e2e::run_loader(f.card, kTwoAttempts, {.faults = f.faults});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string message =
        "f_opendir() failed with " + std::to_string(f.result) + ". Does elf/ exist?\n";
    // After the title: the key wait, the failure as a whole line, and the same again for the
    // second attempt, which ends in a third key wait.
    const std::string prompt = "Press A to continue\n";
    const size_t first = run.text.find(prompt);
    ASSERT_NE(first, std::string::npos) << run.text;
    EXPECT_EQ(run.text.substr(first), prompt + message + prompt + message + prompt);
    // The screen shows the lines as printed, the last prompt on the row after the message.
    const auto& s = run.screen;
    const std::vector<std::string> shown = {
        "Press A to continue", message.substr(0, message.size() - 1), "Press A to continue"};
    auto at = std::search(s.begin(), s.end(), shown.begin(), shown.end());
    EXPECT_NE(at, s.end());
    // The second attempt went to the card afresh: requests to the SD slot between the two
    // failure messages.
    const size_t first_failure = run.event_of(message);
    const size_t second_failure = run.event_of(message, run.text.find(message) + 1);
    size_t requests = 0;
    for (const auto& [i, e] : run.of("ios")) {
        requests +=
            i > first_failure && i < second_failure && e.value("path", "") == "/dev/sdio/slot0";
    }
    EXPECT_GT(requests, 0u);
    EXPECT_EQ(run.text.find("Loading filelist..."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Failures, MountLoop, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MountLoopCard, ACardPutInAfterAFailureMountsOnTheNextA) {
    const std::string script = "wait \"Press A to continue\"\npress A\nwait \"Does elf/ exist?\"\n"
                               "insert\npress A\nwait \">>" +
                               kLoadNames[0] + "\"\nquit\n";
    const auto run = e2e::run_loader(kCards + "/load.img", script, {.faults = {"no-card"}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string failed = "f_opendir() failed with 1. Does elf/ exist?\nPress A to continue\n";
    const size_t at = run.text.find(failed);
    ASSERT_NE(at, std::string::npos) << run.text;
    // The second attempt lists the card that was put in: every file of its elf, in order.
    std::string listing = "Loading filelist...\n";
    for (const std::string& n : kLoadNames) {
        listing += "Adding " + n + "\n";
    }
    EXPECT_EQ(run.text.compare(at + failed.size(), listing.size(), listing), 0) << run.text;
    const auto menus = run.menus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], e2e::menu_of(kLoadNames, 0, 0));
}

TEST(MountLoopCard, ACardSwappedAfterAFailedMountIsBroughtUpAndMountsOnTheNextA) {
    // The first card comes up but has no elf; the right one goes in in its place.
    const std::string script = "wait \"Press A to continue\"\npress A\nwait \"Does elf/ exist?\"\n"
                               "eject\ninsert " +
                               kCards + "/load.img\npress A\nwait \">>" + kLoadNames[0] +
                               "\"\nquit\n";
    const auto run = e2e::run_loader(kCards + "/noelf.img", script);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string failed = "f_opendir() failed with 2. Does elf/ exist?\nPress A to continue\n";
    const size_t at = run.text.find(failed);
    ASSERT_NE(at, std::string::npos) << run.text;
    EXPECT_EQ(run.text.compare(at + failed.size(), 20, "Loading filelist...\n"), 0) << run.text;
    const auto menus = run.menus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], e2e::menu_of(kLoadNames, 0, 0));
    // The card put in was reset and selected anew, on the one descriptor opened at first.
    size_t opens = 0;
    size_t resets = 0;
    for (const auto& [i, e] : run.of("ios")) {
        if (e.value("path", "") != "/dev/sdio/slot0") {
            continue;
        }
        opens += e["op"] == "open";
        resets += i > run.event_of(failed) && e["decoded"].value("name", "") == "reset";
    }
    EXPECT_EQ(opens, 1u);
    EXPECT_EQ(resets, 1u);
}

} // namespace
