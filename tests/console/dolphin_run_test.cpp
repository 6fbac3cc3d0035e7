// dolphin_run's options and the errors a user meets before Dolphin starts: each says what is
// wrong in a line, exits 2, and leaves no user directory behind.
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each row of the table at the end becomes one run of dolphin_run, which must exit with the row's
// status, print its text and leave the run's private TMPDIR empty. Rows are built before a
// temporary folder exists, so an argument that needs a path there is written as CARD_DIR or with a
// SCRIPT: prefix, and the test body puts the real path in its place just before the run.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says; // on standard error (or, for --help, standard output)
};
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class DolphinRunOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(DolphinRunOptions, SayWhatIsWrongAndLeaveNothingBehind) {
    const OptionCase& c = GetParam();
    // The user directories go into TMPDIR: a fresh one, to see that none is left.
    const e2e::TempDir tmp;
    // A folder inside tmp, not tmp itself: the card folder and the script are made beside it, so
    // they cannot upset the check that it is empty.
    const std::filesystem::path dir = tmp.path("tmp");
    std::filesystem::create_directories(dir);
    const char* before = std::getenv("TMPDIR");
    // Copied, because the setenv below may invalidate the pointer getenv gave.
    const std::string saved = before != nullptr ? before : "";
    setenv("TMPDIR", dir.c_str(), 1);
    // The parameter is const, so the placeholders are replaced in a copy.
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
        if (a == "CARD_DIR") {
            a = tmp.path("card");
            std::filesystem::create_directories(a);
        } else if (a.starts_with("SCRIPT:")) {
            // A script file holding what follows.
            const std::string text = a.substr(7);
            // The text was taken out first, as this overwrites the argument it came from.
            // "SCRIPT:press Q\n" leaves "press Q\n" once the 7 characters of the prefix are cut.
            a = tmp.path("script");
            // The unnamed stream closes at the end of this statement, so the whole script is on
            // disk before dolphin_run reads it.
            std::ofstream(a) << text;
        }
    }
    const e2e::Result r = e2e::run(DOLPHIN_RUN, args);
    // An unset TMPDIR is not the same as an empty one, so the pointer decides, not the saved text.
    if (before != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.err << r.out;
    // Every message is named by the program, in lines of their own, short.
    for (const std::string& line : e2e::split_lines(r.err)) {
        // rfind from position 0 can match only at the start of the line, so this is a prefix test.
        EXPECT_EQ(line.rfind("dolphin_run", 0), 0u) << line;
        EXPECT_LE(line.size(), 200u) << line; // no page of ranges
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DolphinRunOptions,
    testing::Values(
        OptionCase{"Help", {"--help"}, 0, "--screenshot"},
        OptionCase{"HelpNamesTheHostNetworkOption", {"--help"}, 0, "--host-network"},
        OptionCase{"Version", {"--version"}, 0, "dolphin_run (Pellowin) "},
        OptionCase{"UnknownOption", {"--bogus"}, 2, "dolphin_run: unknown option --bogus"},
        OptionCase{
            "NotAProgram", {DEMO_CARD}, 2, "is neither a PowerPC ELF executable nor a DOL file"},
        OptionCase{"ScreenshotFolderMissing",
                   {"--screenshot", "/nonexistent/shot.png", CONSOLE_LOADER_TEXT},
                   2,
                   "cannot write /nonexistent/shot.png: No such file or directory"},
        OptionCase{"WiimoteInScript",
                   {"--script", "SCRIPT:frames 1\nwiimote 1 press A\n", CONSOLE_LOADER_TEXT},
                   2,
                   "line 2: Dolphin's Wii Remotes are not reachable from here"},
        OptionCase{"UnknownButton",
                   {"--script", "SCRIPT:press Q\n", CONSOLE_LOADER_TEXT},
                   2,
                   "BUTTON one of A B X Y Z START UP DOWN LEFT RIGHT"},
        OptionCase{"CardIsADirectory",
                   {"--sd", "CARD_DIR", CONSOLE_LOADER_TEXT},
                   2,
                   "is actually a directory"},
        OptionCase{"NoProgram", {"--sd", DEMO_CARD}, 2, "PROGRAM is required"},
        OptionCase{"MissingProgram", {"/nonexistent/loader.elf"}, 2, "does not exist"},
        OptionCase{
            "UnknownTvMode", {"--tv", "secam", CONSOLE_LOADER_TEXT}, 2, "{ntsc,pal,eurgb60}"},
        OptionCase{"TimeoutNotPositive",
                   {"--timeout", "0", CONSOLE_LOADER_TEXT},
                   2,
                   "dolphin_run: --timeout: must be more than 0 seconds"},
        OptionCase{"GeckoUnwritable",
                   {"--gecko", "/nonexistent/g.txt", CONSOLE_LOADER_TEXT},
                   2,
                   "cannot write /nonexistent/g.txt: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
