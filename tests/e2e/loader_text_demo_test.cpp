// The demo card that the build makes for loader_text (demo/CMakeLists.txt), run headless: what
// it lists, the text file on it refused, a sample started from it; and that it is the card in
// the slot when no other is given.
#include "tests/e2e/demo_names.h"
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::kDemoNames;

std::string listing() {
    std::string s = "Loading filelist...\n";
    for (const std::string& n : kDemoNames) {
        s += "Adding " + n + "\n";
    }
    return s + "\x1b[2J\n";
}

TEST(DemoCard, ListsTheSamplesRefusesTheTextFileAndStartsASample) {
    // README.TXT (index 10), A at the key wait, then MEM2.ELF (index 2).
    const std::string script =
        e2e::select_script(kDemoNames[0], 10) + "wait \"Press A..\"\npress A\nwait \">>" +
        kDemoNames[0] + "\"\npress DOWN\npress DOWN\npress A\nwait \"Jumping to ep now...\"\n";
    const auto run = e2e::run_loader(DEMO_CARD, script);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.text.find(listing()), std::string::npos) << run.text;
    // Taken for a DOL file, the text's first word (ASCII) is text section 0's file offset, far
    // past the end of the file.
    const std::string readme = e2e::read_file(DEMO_CARD_README);
    ASSERT_GT(readme.size(), 228u);
    // The first selection ends the Wii Remote session before the read.
    EXPECT_NE(run.text.find("\n\n\n[INFO] wiiuse clean up...\nReading " +
                            std::to_string(readme.size()) +
                            " bytes\nAssuming that this is a DOL file. Your Wii will crash if it "
                            "isn't...\nerror: text section 0 lies outside the file\nPress A..\n"),
              std::string::npos)
        << run.text;
    // MEM2.ELF starts at its entry point in the second bank, as linked.
    const auto handover = run.of("handover");
    ASSERT_EQ(handover.size(), 1u);
    EXPECT_EQ(handover[0].second["entry"], 0x91000000u);
}

TEST(DemoCard, IsInTheSlotWhenNoCardIsGiven) {
    const auto run = e2e::run_loader("", "wait \"Press A to continue\"\npress A\nwait \">>" +
                                             kDemoNames[0] + "\"\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.text.find(listing()), std::string::npos) << run.text;
}

} // namespace
