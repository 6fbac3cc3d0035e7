// dolphin_run's options and the errors a user meets before Dolphin starts: each says what is
// wrong in a line, exits 2, and leaves no user directory behind.
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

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
    const std::filesystem::path dir = tmp.path("tmp");
    std::filesystem::create_directories(dir);
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    setenv("TMPDIR", dir.c_str(), 1);
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
        if (a == "CARD_DIR") {
            a = tmp.path("card");
            std::filesystem::create_directories(a);
        }
    }
    const e2e::Result r = e2e::run(DOLPHIN_RUN, args);
    if (before != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.err << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DolphinRunOptions,
    testing::Values(
        OptionCase{"Help", {"--help"}, 0, "--screenshot"},
        OptionCase{"CardIsADirectory",
                   {"--sd", "CARD_DIR", CONSOLE_LOADER_TEXT},
                   2,
                   "is actually a directory"},
        OptionCase{"NoProgram", {"--sd", DEMO_CARD}, 2, "PROGRAM is required"},
        OptionCase{"MissingProgram", {"/nonexistent/loader.elf"}, 2, "does not exist"},
        OptionCase{
            "UnknownTvMode", {"--tv", "secam", CONSOLE_LOADER_TEXT}, 2, "{ntsc,pal,eurgb60}"},
        OptionCase{"TimeoutNotPositive", {"--timeout", "0", CONSOLE_LOADER_TEXT}, 2, "--timeout"},
        OptionCase{"GeckoUnwritable",
                   {"--gecko", "/nonexistent/g.txt", CONSOLE_LOADER_TEXT},
                   2,
                   "cannot write /nonexistent/g.txt: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
