// loader_text against every fault the SD slot can inject, run headless: a fault at each step of
// the bring-up, an unreadable sector in the FAT, the root directory and the program's data, and
// the card pulled out during the read. Each run shows the fault's message and is back in its
// retry loop or menu; once the fault is gone the next attempt loads the program and starts it.
#include "platform/memory.h"
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kCards = CARDS_DIR;
const std::string kSamples = SAMPLES_DIR;
const std::vector<std::string> kLoadNames = e2e::words(LOAD_NAMES);
const std::string kCard = kCards + "/load.img";
// The program each run loads in the end: three sectors of one cluster.
const std::string kProgram = "MEM1.ELF";
constexpr u32 kProgramEntry = 0x80004000;

// Where the load card keeps what the faults hit, from its boot sector and its bytes.
struct CardLayout {
    u32 fat;       // the first sector of the first FAT
    u32 root;      // the first sector of the root directory
    u32 program;   // the sector of the program's first 512 bytes
    u32 program_2; // the sector of its second 512 bytes
};

CardLayout layout() {
    const std::string image = e2e::read_image(kCard);
    const std::string program = e2e::read_file(kSamples + "/mem1.elf");
    const auto* boot = reinterpret_cast<const u8*>(image.data());
    const u32 reserved = load_le16(boot + 14);
    const u32 fats = boot[16];
    const u32 fat_sectors = load_le16(boot + 22);
    return {reserved, reserved + fats * fat_sectors,
            static_cast<u32>(e2e::find_block(image, program.substr(0, 512))),
            static_cast<u32>(e2e::find_block(image, program.substr(512, 512)))};
}

// Where the fault stops the first attempt.
enum class Stop {
    Nowhere, // the fault does not stop the program: it loads at once
    Mount,   // the mount loop reports it and waits for A to try again
    Read,    // the image read reports it and waits for A to go back to the menu
};

struct FaultCase {
    const char* name;
    std::function<std::vector<std::string>(const CardLayout&)> faults;
    Stop stop;
    std::string message;   // what the failed attempt shows, up to the key wait
    bool put_back = false; // the card left the slot: the script puts it back at the key wait
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

auto fixed(std::vector<std::string> faults) {
    return [faults](const CardLayout&) { return faults; };
}

// The sector at where in the card's layout fails its first read.
auto bad_once(u32 CardLayout::*where) {
    return [where](const CardLayout& l) {
        return std::vector{"bad-sector=" + std::to_string(l.*where) + ":1"};
    };
}

std::string not_mounted(int result) {
    return "f_opendir() failed with " + std::to_string(result) +
           ". Does elf/ exist?\nPress A to continue\n";
}

// The SD driver's two lines on a failed read (IOS's -12 and the card's R1: CARD_ECC_FAILED in
// the transfer state, or nothing from a card that is gone), then the image read's own line.
const std::string kBadBlock = "sd_read() = -12\n  200900 0 0 0\n";
const std::string kReadFailed = "error: f_read failed.\nPress A..\n";

const FaultCase kCases[] = {
    {"OpenRefused", fixed({"open-refused:1"}), Stop::Mount, not_mounted(1)},
    {"Reset", fixed({"reset:1"}), Stop::Mount, not_mounted(1)},
    {"Status", fixed({"status:1"}), Stop::Mount, not_mounted(1)},
    // A CMD7 without answer goes unnoticed; CMD16 then finds the card unselected.
    {"SelectCmd7", fixed({"cmd=7:1"}), Stop::Mount, not_mounted(1)},
    {"BlockLengthCmd16", fixed({"cmd=16:1"}), Stop::Mount, not_mounted(1)},
    {"AppCmd55", fixed({"cmd=55:1"}), Stop::Mount, not_mounted(1)},
    {"BusWidthAcmd6", fixed({"cmd=6:1"}), Stop::Mount, not_mounted(1)},
    // A failed register read counts as 0, and the 4-bit bus is set all the same.
    {"RegisterRead", fixed({"hcreg-read:1"}), Stop::Nowhere, ""},
    {"RegisterWrite", fixed({"hcreg-write:1"}), Stop::Mount, not_mounted(1)},
    {"Clock", fixed({"clock:1"}), Stop::Mount, not_mounted(1)},
    {"NoCard", fixed({"no-card"}), Stop::Mount, not_mounted(1), true},
    // The first read is the boot sector's, at the mount.
    {"FirstRead", fixed({"cmd=18:1"}), Stop::Mount,
     "sd_read() = -12\n  0 0 0 0\n" + not_mounted(8)},
    {"RootDirectorySector", bad_once(&CardLayout::root), Stop::Mount, kBadBlock + not_mounted(8)},
    // The program's chain is the first thing the FAT is read for.
    {"FatSector", bad_once(&CardLayout::fat), Stop::Read, kBadBlock + kReadFailed},
    {"ProgramSector", bad_once(&CardLayout::program), Stop::Read, kBadBlock + kReadFailed},
    {"CardPulledDuringTheRead",
     [](const CardLayout& l) { return std::vector{"pull=" + std::to_string(l.program_2)}; },
     Stop::Read, "sd_read() = -12\n  0 0 0 0\n" + kReadFailed, true},
};

class FaultMatrix : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, TheFaultIsReportedAndTheNextAttemptLoadsTheProgram) {
    const FaultCase& c = GetParam();
    const CardLayout l = layout();
    ASSERT_NE(l.program, 0u);
    ASSERT_EQ(l.program_2, l.program + 1) << "the program's first sectors lie side by side";
    const size_t index = static_cast<size_t>(
        std::find(kLoadNames.begin(), kLoadNames.end(), kProgram) - kLoadNames.begin());
    ASSERT_LT(index, kLoadNames.size());

    std::string select;
    for (size_t i = 0; i < index; ++i) {
        select += "press DOWN\n";
    }
    select += "press A\n";
    const std::string put_back = c.put_back ? "insert\n" : "";
    const std::string menu = "wait \">>" + kLoadNames[0] + "\"\n";
    std::string script = "wait \"Press A to continue\"\npress A\n";
    if (c.stop == Stop::Mount) {
        script += "wait \"Does elf/ exist?\"\n" + put_back + "press A\n";
    }
    script += menu + select;
    if (c.stop == Stop::Read) {
        script += "wait \"Press A..\"\n" + put_back + "press A\n" + menu + select;
    }
    script += "wait \"Jumping to ep now...\"\nframes 600\n";

    const auto run = e2e::run_loader(kCard, script, {.faults = c.faults(l)});
    ASSERT_EQ(run.status, 0) << run.err << run.text;
    // The failed attempt's lines, once; then the way on as without the fault.
    if (!c.message.empty()) {
        const size_t at = run.text.find(c.message);
        ASSERT_NE(at, std::string::npos) << run.text;
        EXPECT_EQ(run.text.find(c.message, at + 1), std::string::npos) << run.text;
    }
    const size_t listed = run.text.find("Loading filelist...\n");
    ASSERT_NE(listed, std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("Loading filelist...\n", listed + 1), std::string::npos)
        << "the list is read once";
    if (c.stop == Stop::Mount) {
        EXPECT_LT(run.text.find(c.message), listed);
    }
    // A failed read comes back to the menu at its first name, and the program is chosen anew.
    EXPECT_EQ(run.menus().front(), e2e::menu_of(kLoadNames, 0, 0));
    if (c.stop == Stop::Read) {
        EXPECT_EQ(run.menus().at(index + 1), e2e::menu_of(kLoadNames, 0, 0));
    }
    const std::vector<std::string> lines = run.lines_after_last_menu();
    const std::string reading =
        "Reading " + std::to_string(e2e::read_file(kSamples + "/mem1.elf").size()) + " bytes";
    const auto at = std::find(lines.begin(), lines.end(), reading);
    ASSERT_NE(at, lines.end()) << run.text;
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(at[1], "ELF image found.");
    const auto handovers = run.of("handover");
    ASSERT_EQ(handovers.size(), 1u);
    EXPECT_EQ(handovers[0].second["entry"], kProgramEntry);
    // One descriptor for the SD device throughout.
    size_t opens = 0;
    for (const auto& [i, e] : run.of("ios")) {
        opens += e["op"] == "open" && e.value("path", "") == "/dev/sdio/slot0" && e["result"] > 0;
    }
    EXPECT_EQ(opens, 1u);
}

INSTANTIATE_TEST_SUITE_P(SdFaults, FaultMatrix, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
