// loader_gfx's own lines as a user meets them, run end to end: what it says while it reads the
// chosen program, when the read fails, and what it takes the image for. (The note on the files
// its list has no room for stands on the screen under the names: loader_gfx_test checks it in
// each mode.)
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kCards = CARDS_DIR;
const std::string kSamples = SAMPLES_DIR;
const std::string kFixtures = FIXTURES_DIR;
const std::vector<std::string> kLoadNames = e2e::words(LOAD_NAMES);

struct TextCase {
    const char* name;
    const char* card;
    std::string first;  // the card's first name
    std::string chosen; // the name chosen
    std::string file;   // the chosen name's file, whose size the read announces
    bool bad_sector;    // the file's second sector cannot be read
    const char* lines;  // what the console shows after the read's line (UTF-8, as the trace has)
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class GfxText : public testing::TestWithParam<TextCase> {};

TEST_P(GfxText, ShowsItsLines) {
    const TextCase& c = GetParam();
    const std::string card = kCards + "/" + c.card;
    std::string script = "frames 3\npress A\nwait \"->" + c.first + "\"\n";
    const auto at = std::find(kLoadNames.begin(), kLoadNames.end(), c.chosen);
    ASSERT_NE(at, kLoadNames.end()) << c.chosen;
    for (auto i = kLoadNames.begin(); i != at; ++i) {
        script += "press DOWN\n";
    }
    script += "wait \"->" + c.chosen + "\"\npress A\nframes 30\nquit\n";
    std::vector<std::string> faults;
    const std::string file = e2e::read_file(c.file);
    std::string lines = "Leyendo " + std::to_string(file.size()) + " bytes\n";
    if (c.bad_sector) {
        const size_t bad = e2e::find_block(e2e::read_image(card), file.substr(512, 512));
        ASSERT_NE(bad, std::string::npos);
        faults.push_back("bad-sector=" + std::to_string(bad));
        // The SD driver's two lines: IOS's -12, the card's R1.
        lines += "sd_read() = -12\n  200900 0 0 0\n";
    }
    lines += c.lines;
    const auto run = e2e::run_loader(card, script, {.faults = faults, .program = LOADER_GFX});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.text.find(lines), std::string::npos) << lines << "\n---\n" << run.text;
}

// After the sections, one line in Spanish says where the program went; for a program linked
// at physical and uncached addresses (UNCACHED.ELF: its code at 0x00006000), where it was linked
// too. Its last byte depends on the toolchain's code.
TEST(GfxPlacement, SaysWhereTheProgramWentInSpanish) {
    const std::pair<std::string, std::string> cases[] = {
        {"MEM1.ELF", R"(programa colocado de 0x80004000 a 0x80[0-9a-f]{6}\n)"},
        {"UNCACHED.ELF", R"(programa colocado de 0x80006000 a 0x80[0-9a-f]{6} )"
                         R"(\(enlazado en 0x00006000, la misma memoria\)\n)"},
    };
    for (const auto& [name, line] : cases) {
        std::string script = "frames 3\npress A\nwait \"->" + kLoadNames[0] + "\"\n";
        for (auto i = kLoadNames.begin(); *i != name; ++i) {
            script += "press DOWN\n";
        }
        script += "wait \"->" + name + "\"\npress A\nframes 30\nquit\n";
        const auto run = e2e::run_loader(kCards + "/load.img", script, {.program = LOADER_GFX});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::regex_search(run.text, std::regex(line))) << name << "\n" << run.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GfxText,
    testing::Values(TextCase{"ElfRead", "load.img", kLoadNames[0], "MEM1.ELF",
                             kSamples + "/mem1.elf", false, "Imagen ELF encontrada.\n"},
                    TextCase{"DolRead", "load.img", kLoadNames[0], "MEM1.DOL",
                             kSamples + "/mem1.dol", false,
                             "Esto es un archivo DOL. Su Wii crasheara si no..\n"},
                    TextCase{"ReadFails", "load.img", kLoadNames[0], "BADSECT.DOL",
                             kFixtures + "/BADSECT.DOL", true, "error: f_read fall\xc3\xb3.\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

} // namespace
