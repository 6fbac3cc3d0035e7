// Both loaders on a FAT32 card whose long names mtools wrote: every file listed by its long name
// in the console font's set (Latin-1 kept, other characters as '?'), cut to each menu's room
// with its mark, and the entry chosen starts the file shown, whichever name opens it.
#include "common/elf_format.h"
#include "platform/memory.h"
#include "tests/e2e/card_names.h"
#include "tests/e2e/font_cells.h"
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kCards = CARDS_DIR;
const std::string kSamples = SAMPLES_DIR;
const std::string kCard = kCards + "/longnames.img";

const std::string kList = kCards + "/longnames.txt";

std::vector<std::string> shown(size_t room) {
    return e2e::shown_names(kList, room);
}

// The sample each entry holds (cards.cmake), and what starting it shows: its size, read whole,
// and its entry point, from its ELF or DOL header, in the cached view as the ELF loader takes it.
struct Sample {
    size_t index;
    const char* file;
};
u32 sample_size(const Sample& s) {
    return static_cast<u32>(e2e::read_image(kSamples + "/" + s.file).size());
}
u32 sample_entry(const Sample& s) {
    const std::string bytes = e2e::read_image(kSamples + "/" + s.file);
    const size_t at = std::string(s.file).ends_with(".elf") ? 24 : 0xE0;
    return elf::to_cached(load_be32(reinterpret_cast<const u8*>(bytes.data()) + at));
}

std::string lines_of(const std::string& prefix, const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) {
        s += prefix + n + "\n";
    }
    return s;
}

// Entries opened by their 8.3 name (MYHOME~1.ELF, ___GAM~1.DOL, APROGR~1.ELF), and by the long
// name where the 8.3 one holds a letter of the card's code page (SE\xA5OR\xA5~1.ELF).
const Sample kStarts[] = {{0, "mem1.elf"}, {2, "uncached.elf"}, {3, "mem1.dol"}, {4, "mem2.elf"}};

TEST(LongNamesOnFat32, LoaderTextListsThemAndStartsTheFileShown) {
    const std::vector<std::string> names = shown(78);
    ASSERT_EQ(names.size(), 6u);
    // Beyond Latin-1, one '?' a character; past the 78 columns after ">>", the mark.
    EXPECT_EQ(names[3], "??? game.dol");
    EXPECT_EQ(names[4].size(), 78u);
    EXPECT_EQ(names[4].back(), '~');
    for (const Sample& s : kStarts) {
        SCOPED_TRACE(names[s.index]);
        const auto run = e2e::run_loader(kCard, e2e::select_script(names[0], s.index) +
                                                    "wait \"Jumping to ep now\"\n");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.text.find("Loading filelist...\n" + lines_of("Adding ", names)),
                  std::string::npos)
            << run.text;
        const auto menus = run.menus();
        ASSERT_GE(menus.size(), 1u);
        EXPECT_EQ(menus[0], e2e::menu_of(names, 0, 0));
        EXPECT_EQ(menus.back(), e2e::menu_of(names, 0, s.index));
        EXPECT_NE(run.text.find("Reading " + std::to_string(sample_size(s)) + " bytes\n"),
                  std::string::npos)
            << run.text;
        const auto handover = run.of("handover");
        ASSERT_EQ(handover.size(), 1u) << run.text;
        EXPECT_EQ(handover[0].second["entry"], sample_entry(s));
    }
}

e2e::LoaderRun run_gfx(const std::string& script, e2e::RunOptions options = {}) {
    options.program = LOADER_GFX;
    return e2e::run_loader(kCard, script, options);
}

TEST(LongNamesOnFat32, LoaderGfxSpreadsThemAcrossTheBandAndStartsTheFileShown) {
    const std::vector<std::string> names = shown(21);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[4], "A program whose name~");
    for (const Sample& s : {kStarts[1], kStarts[2]}) {
        SCOPED_TRACE(names[s.index]);
        std::string keys;
        for (size_t i = 0; i < s.index; ++i) {
            keys += "press DOWN\n";
        }
        const auto run = run_gfx("frames 3\npress A\nwait \"->My Homebrew Game.elf\"\n" + keys +
                                 "press A\nwait \"Jumping to ep now\"\n");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.text.find("Cargando lista de archivos...\n" + lines_of("A\xc3\xb1"
                                                                             "adiendo ",
                                                                             shown(78))),
                  std::string::npos)
            << run.text;
        // The list with a name longer than 8.3 stands across the band between the panels: the
        // cursor's marks at columns 25 and 48, the names in the 21 columns between.
        std::string first =
            "\x1b[2J\x1b[0;25H->" + names[0] + std::string(11, ' ') + "\x1b[0;48H<-";
        for (size_t k = 1; k < names.size(); ++k) {
            first += "\x1b[" + std::to_string(k) + ";25H  " + names[k] + std::string(10, ' ');
        }
        EXPECT_NE(run.text.find(first), std::string::npos) << run.text;
        EXPECT_NE(run.text.find("Leyendo " + std::to_string(sample_size(s)) + " bytes\n"),
                  std::string::npos);
        const auto handover = run.of("handover");
        ASSERT_EQ(handover.size(), 1u) << run.text;
        EXPECT_EQ(handover[0].second["entry"], sample_entry(s));
    }
}

TEST(LongNamesOnFat32, LoaderGfxShowsThemInTheBandBetweenThePanels) {
    const auto run = run_gfx("frames 3\npress A\nwait \"->My Homebrew Game.elf\"\nframes 3\nquit\n",
                             {.screenshot = true});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.screenshot);
    const e2e::Image& image = *run.screenshot;
    // The 480-line console's 30 rows: the names from row 0, each in its row's band, over the
    // pictures' frame: the Latin-1 letters in their own glyphs, the cut name's mark in the
    // band's column 47, the cursor's marks in columns 25-26 and 48-49.
    const std::vector<std::string> names = e2e::card_names(kList);
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string text = e2e::cut(e2e::font_bytes(names[k]), 21);
        for (size_t i = 0; i < text.size(); ++i) {
            EXPECT_TRUE(e2e::cell_shows(image, static_cast<int>(k), static_cast<int>(27 + i),
                                        static_cast<unsigned char>(text[i])))
                << "row " << k << " column " << 27 + i << ": " << text;
        }
    }
    EXPECT_TRUE(e2e::cell_shows(image, 2, 27 + 2, 0xF1)); // the n-tilde of "Señor"
    EXPECT_TRUE(e2e::cell_shows(image, 4, 47, '~'));
    EXPECT_TRUE(e2e::cell_shows(image, 0, 25, '-') && e2e::cell_shows(image, 0, 26, '>'));
    EXPECT_TRUE(e2e::cell_shows(image, 0, 48, '<') && e2e::cell_shows(image, 0, 49, '-'));
    // The panels still cover the pixels beside the band.
    EXPECT_FALSE(e2e::cell_shows(image, 0, 24, ' '));
    EXPECT_FALSE(e2e::cell_shows(image, 0, 50, ' '));
}

} // namespace
