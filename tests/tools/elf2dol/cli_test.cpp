// The elf2dol program as the build and users run it: exit status, messages, output file.
#include "tests/support/text.h"
#include "tools/elf2dol/convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// Runs the program through the shell with args pasted in unquoted, so a path holding a space would
// split in two. The closing 2>&1 puts error messages into the outcome's out beside normal output.
support::Outcome elf2dol(const std::string& args) {
    return support::run_command(std::string(ELF2DOL) + " " + args + " 2>&1");
}

// The file's bytes, unaltered. A file that cannot be opened gives an empty vector, not a failure.
std::vector<u8> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh directory, removed with all it holds afterwards. The process id in its
// name keeps test programs running side by side out of each other's files.
struct CommandLine : testing::Test {
    fs::path dir = fs::path(testing::TempDir()) / ("elf2dol_cli_" + std::to_string(getpid()));
    fs::path sample = fs::path(SAMPLES_DIR) / "mem1.elf";
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

// The expected bytes come from convert() called in this process on the same sample, so this checks
// the program's reading and writing, not the conversion itself.
TEST_F(CommandLine, WritesTheConversionAndSaysNothing) {
    const support::Outcome r = elf2dol(sample.string() + " " + (dir / "out.dol").string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read(dir / "out.dol"), elf2dol::convert(read(sample)));
}

// The cases share one output path that none may create, so the check after each run points at the
// case that left a file. Output is compared whole: an extra line fails too.
TEST_F(CommandLine, ReportsEachFailureInOneLineAndWritesNothing) {
    const std::string object = (fs::path(SAMPLES_DIR) / "reloc.elf").string();
    const std::string missing = (dir / "missing.elf").string();
    const std::string out = (dir / "out.dol").string();
    struct Case {
        std::string args;
        int status;
        std::string output;
    };
    // 2 for a wrong command line, 1 with the file and the reason otherwise.
    const std::string help = "elf2dol --help says how to run it.\n";
    const Case cases[] = {
        {"", 2, "elf2dol: expected two files: INPUT.elf OUTPUT.dol\n" + help},
        {sample.string(), 2, "elf2dol: expected two files: INPUT.elf OUTPUT.dol\n" + help},
        {"--force " + sample.string() + " " + out, 2, "elf2dol: unknown option --force\n" + help},
        {missing + " " + out, 1,
         "elf2dol: cannot read " + missing + ": No such file or directory\n"},
        {dir.string() + " " + out, 1,
         "elf2dol: cannot read " + dir.string() + ": Is a directory\n"},
        {object + " " + out, 1,
         "elf2dol: " + object + ": a relocatable object, not an executable: link it first\n"},
    };
    for (const Case& c : cases) {
        const support::Outcome r = elf2dol(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.output) << c.args;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
    // Now the input is good and the output path is at fault: first an existing directory, then a
    // file in a directory never made, which the program must not create.
    const support::Outcome r = elf2dol(sample.string() + " " + dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "elf2dol: cannot write " + dir.string() + ": Is a directory\n");
    const support::Outcome nowhere =
        elf2dol(sample.string() + " " + (dir / "no" / "out.dol").string());
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.out, "elf2dol: cannot write " + (dir / "no" / "out.dol").string() +
                               ": No such file or directory\n");
}

TEST_F(CommandLine, HelpAndVersionGoToStandardOutput) {
    const support::Outcome help = elf2dol("--help 2>/dev/null");
    EXPECT_EQ(help.status, 0);
    // Only the usage line is fixed here, so the rest of the help can change freely; the version
    // line must match exactly.
    EXPECT_NE(help.out.find("Usage: elf2dol INPUT.elf OUTPUT.dol"), std::string::npos) << help.out;
    const support::Outcome version = elf2dol("--version 2>/dev/null");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "elf2dol (Pellowin) " PELLOWIN_VERSION "\n");
}

} // namespace
