// Both loaders on the refusal card: each program that cannot run, as ELF and as DOL file, is
// read, refused with its one-line reason before anything is placed, and the loader is back in
// its menu; the program whose code ends one byte below the loader is started.
#include "tests/common/images/image_builder.h"
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kCard = std::string(CARDS_DIR) + "/refused.img";
const std::vector<std::string> kNames = e2e::words(REFUSED_NAMES);

// What a loader says on the way from the choice to the refusal, and how it comes back.
struct Loader {
    const char* name;
    std::string program; // empty: loader_text
    std::string reading; // the read's line, with %u for the size
    std::string elf_found;
    std::string assume_dol;
    // The script from power-on to the choice of the name at index, then after the refusal
    // back to the menu and the end of the run.
    std::string (*choose)(size_t index);
    std::string back_to_menu;
    // The cursor's mark before the first name in a drawn menu.
    std::string cursor;
};

std::string downs(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += "press DOWN\n";
    }
    return s;
}

const Loader kText = {
    "loader_text",
    "",
    "Reading %u bytes",
    "ELF image found.",
    "Assuming that this is a DOL file. Your Wii will crash if it isn't...",
    [](size_t index) { return e2e::select_script(kNames[0], index); },
    "wait \"Press A..\"\npress A\nframes 5\nquit\n",
    ">>",
};
const Loader kGfx = {
    "loader_gfx",
    LOADER_GFX,
    "Leyendo %u bytes",
    "Imagen ELF encontrada.",
    "Esto es un archivo DOL. Su Wii crasheara si no..",
    [](size_t index) {
        return "frames 3\npress A\nwait \"->" + kNames[0] + "\"\n" + downs(index) + "press A\n";
    },
    // The splash wait after the refusal, ended by A.
    "frames 20\npress A\nframes 5\nquit\n",
    "->",
};

size_t index_of(const std::string& name) {
    const auto at = std::find(kNames.begin(), kNames.end(), name);
    EXPECT_NE(at, kNames.end()) << name << " is not on the refusal card";
    return static_cast<size_t>(at - kNames.begin());
}

std::string file_of(const std::string& name) {
    return e2e::read_file(std::string(name == "ZEROS.DOL" ? FIXTURES_DIR : REFUSED_DIR) + "/" +
                          name);
}

std::string with_size(const std::string& format, size_t size) {
    std::string s = format;
    s.replace(s.find("%u"), 2, std::to_string(size));
    return s;
}

e2e::LoaderRun run(const Loader& l, const std::string& script, e2e::RunOptions options = {}) {
    options.program = l.program;
    return e2e::run_loader(kCard, script, options);
}

// Memory a refused program would have written: its sections' places (the exception vectors,
// the code and data of the sound programs, the second bank above its free memory).
const std::vector<std::pair<u32, u32>> kUntouched = {
    {0x80000000, 0x3000}, {0x80004000, 0x3000}, {0x809FFFC0, 0x40},
    {0x933E0000, 0x100},  {0x93F00000, 0x20},
};

struct Refusal {
    const char* file;
    const char* reason; // loader_text's
    const char* gfx;    // loader_gfx's, in its language (the console text as UTF-8)
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.file;
}

// Each program's code is at 0x80004000 (0x40 bytes), its data at 0x80005000 (0x20 bytes), its
// zero-filled part at 0x80006000 (0x100 bytes), unless the name says otherwise; the ELF file
// calls them sections 1 (.text), 2 (.data) and 3 (.bss).
const Refusal kRefusals[] = {
    {"ENTRY0.ELF", "error: the entry point 0x80000000 lies in no code section of the image",
     "error: el punto de entrada 0x80000000 no está en ninguna sección de código de la imagen"},
    {"ENTRY0.DOL", "error: the entry point 0x00000000 lies in no code section of the image",
     "error: el punto de entrada 0x00000000 no está en ninguna sección de código de la imagen"},
    {"ENTRYLDR.ELF", "error: the entry point 0x80a00000 lies in no code section of the image",
     "error: el punto de entrada 0x80a00000 no está en ninguna sección de código de la imagen"},
    {"ENTRYLDR.DOL", "error: the entry point 0x80a00000 lies in no code section of the image",
     "error: el punto de entrada 0x80a00000 no está en ninguna sección de código de la imagen"},
    {"ENTRYOUT.ELF", "error: the entry point 0x80500000 lies in no code section of the image",
     "error: el punto de entrada 0x80500000 no está en ninguna sección de código de la imagen"},
    {"ENTRYOUT.DOL", "error: the entry point 0x80500000 lies in no code section of the image",
     "error: el punto de entrada 0x80500000 no está en ninguna sección de código de la imagen"},
    {"ENTRYDAT.ELF", "error: the entry point 0x80005000 lies in no code section of the image",
     "error: el punto de entrada 0x80005000 no está en ninguna sección de código de la imagen"},
    {"ENTRYDAT.DOL", "error: the entry point 0x80005000 lies in no code section of the image",
     "error: el punto de entrada 0x80005000 no está en ninguna sección de código de la imagen"},
    {"ENTRYBSS.ELF", "error: the entry point 0x80006000 lies in no code section of the image",
     "error: el punto de entrada 0x80006000 no está en ninguna sección de código de la imagen"},
    {"ENTRYBSS.DOL", "error: the entry point 0x80006000 lies in no code section of the image",
     "error: el punto de entrada 0x80006000 no está en ninguna sección de código de la imagen"},
    {"ENTRYTOP.ELF", "error: the entry point 0xbffffffc lies in no code section of the image",
     "error: el punto de entrada 0xbffffffc no está en ninguna sección de código de la imagen"},
    {"ENTRYTOP.DOL", "error: the entry point 0xfffffffc lies in no code section of the image",
     "error: el punto de entrada 0xfffffffc no está en ninguna sección de código de la imagen"},
    {"MISALIGN.ELF", "error: the entry point 0x80004002 is not word-aligned",
     "error: el punto de entrada 0x80004002 no está alineado a una palabra"},
    {"MISALIGN.DOL", "error: the entry point 0x80004002 is not word-aligned",
     "error: el punto de entrada 0x80004002 no está alineado a una palabra"},
    {"NOTHING.ELF", "error: the image places no section",
     "error: la imagen no coloca ninguna sección"},
    {"NOTHING.DOL", "error: the image places no section",
     "error: la imagen no coloca ninguna sección"},
    {"ZEROS.DOL", "error: the image places no section",
     "error: la imagen no coloca ninguna sección"},
    {"VECTORS.ELF",
     "error: section 1 (.text) at 0x80000000 (0x3000 bytes) would overwrite the exception "
     "vectors",
     "error: la sección 1 (.text) en 0x80000000 (0x3000 bytes) sobrescribiría los vectores de "
     "excepción"},
    {"VECTORS.DOL",
     "error: text section 0 at 0x80000000 (0x3000 bytes) would overwrite the exception vectors",
     "error: la sección de código 0 en 0x80000000 (0x3000 bytes) sobrescribiría los vectores de "
     "excepción"},
    {"BSSVEC.ELF",
     "error: section 3 (.bss) at 0x80000000 (0x3000 bytes) would overwrite the exception "
     "vectors",
     "error: la sección 3 (.bss) en 0x80000000 (0x3000 bytes) sobrescribiría los vectores de "
     "excepción"},
    {"BSSVEC.DOL",
     "error: the zero-filled region at 0x80000000 (0x3000 bytes) would overwrite "
     "the exception vectors",
     "error: la región de ceros en 0x80000000 (0x3000 bytes) sobrescribiría los vectores de "
     "excepción"},
    {"MEM2TOP.ELF",
     "error: section 2 (.data) at 0x93f00000 (0x20 bytes) reaches above the "
     "second bank's free memory (0x933e0000)",
     "error: la sección 2 (.data) en 0x93f00000 (0x20 bytes) pasa del final de la memoria libre "
     "del segundo banco (0x933e0000)"},
    {"MEM2TOP.DOL",
     "error: data section 0 at 0x93f00000 (0x20 bytes) reaches above the second "
     "bank's free memory (0x933e0000)",
     "error: la sección de datos 0 en 0x93f00000 (0x20 bytes) pasa del final de la memoria libre "
     "del segundo banco (0x933e0000)"},
    {"BSSTOP.ELF",
     "error: section 3 (.bss) at 0x933e0000 (0x100 bytes) reaches above the "
     "second bank's free memory (0x933e0000)",
     "error: la sección 3 (.bss) en 0x933e0000 (0x100 bytes) pasa del final de la memoria libre "
     "del segundo banco (0x933e0000)"},
    {"BSSTOP.DOL",
     "error: the zero-filled region at 0x933e0000 (0x100 bytes) reaches above the "
     "second bank's free memory (0x933e0000)",
     "error: la región de ceros en 0x933e0000 (0x100 bytes) pasa del final de la memoria libre del "
     "segundo banco (0x933e0000)"},
    {"BSSOVER.ELF",
     "error: section 3 (.bss) at 0x80004000 (0x100 bytes) overlaps section 1 (.text)",
     "error: la sección 3 (.bss) en 0x80004000 (0x100 bytes) se solapa con la sección 1 (.text)"},
    {"BSSOVER.DOL",
     "error: the zero-filled region at 0x80004000 (0x100 bytes) overlaps text section 0",
     "error: la región de ceros en 0x80004000 (0x100 bytes) se solapa con la sección de código 0"},
    {"OVERLAP.ELF",
     "error: section 2 (.data) at 0x80004020 (0x20 bytes) overlaps section 1 (.text)",
     "error: la sección 2 (.data) en 0x80004020 (0x20 bytes) se solapa con la sección 1 (.text)"},
    {"OVERLAP.DOL", "error: data section 0 at 0x80004020 (0x20 bytes) overlaps text section 0",
     "error: la sección de datos 0 en 0x80004020 (0x20 bytes) se solapa con la sección de código "
     "0"},
    // The ELF loader places every section in the cached segment; the DOL loader where it says.
    {"VIEWS.ELF", "error: section 2 (.data) at 0x80004000 (0x20 bytes) overlaps section 1 (.text)",
     "error: la sección 2 (.data) en 0x80004000 (0x20 bytes) se solapa con la sección 1 (.text)"},
    {"VIEWS.DOL", "error: data section 0 at 0xc0004000 (0x20 bytes) overlaps text section 0",
     "error: la sección de datos 0 en 0xc0004000 (0x20 bytes) se solapa con la sección de código "
     "0"},
};

TEST(RefusalCard, HoldsEveryProgramOfTheTableAndTheOneThatRuns) {
    std::vector<std::string> names = {"ENDLDR.ELF", "ENDLDR.DOL"};
    for (const Refusal& r : kRefusals) {
        names.push_back(r.file);
    }
    std::vector<std::string> card = kNames;
    std::sort(names.begin(), names.end());
    std::sort(card.begin(), card.end());
    EXPECT_EQ(card, names);
}

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, SayWhyPlaceNothingAndLeaveBothLoadersInTheirMenu) {
    const Refusal& r = GetParam();
    const std::string file = file_of(r.file);
    ASSERT_FALSE(file.empty()) << r.file;
    const bool elf = std::string(r.file).ends_with(".ELF");
    for (const Loader* l : {&kText, &kGfx}) {
        SCOPED_TRACE(l->name);
        const auto got =
            run(*l, l->choose(index_of(r.file)) + l->back_to_menu, {.dump = kUntouched});
        ASSERT_EQ(got.status, 0) << got.err;
        const std::string said = with_size(l->reading, file.size()) + "\n" +
                                 (elf ? l->elf_found : l->assume_dol) + "\n" +
                                 (l == &kGfx ? r.gfx : r.reason) + "\n";
        const size_t at = got.text.find(said);
        ASSERT_NE(at, std::string::npos) << got.text;
        // Then the menu again, from its first name.
        const size_t menu = got.text.find("\x1b[2J", at);
        ASSERT_NE(menu, std::string::npos) << got.text.substr(at);
        EXPECT_NE(got.text.find(l->cursor + kNames[0], menu), std::string::npos)
            << got.text.substr(at);
        EXPECT_TRUE(got.of("handover").empty());
        for (const auto& [addr, len] : kUntouched) {
            EXPECT_EQ(got.dumps.at(addr), std::string(len, '\0')) << std::hex << addr;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RefusalCard, Refusals, testing::ValuesIn(kRefusals), [](const auto& info) {
    std::string n = info.param.file;
    n[n.find('.')] = '_';
    return n;
});

class CodeBelowTheLoader : public testing::TestWithParam<const char*> {};

TEST_P(CodeBelowTheLoader, IsStartedByBothLoaders) {
    using namespace images_test;
    const std::string name = GetParam();
    const std::string file = file_of(name);
    ASSERT_FALSE(file.empty());
    const Bytes bytes(file.begin(), file.end());
    // The code's bytes in the file: the ELF file's section 1, the DOL file's text slot 0.
    const u32 offset = name.ends_with(".ELF")
                           ? get32(bytes, section_header(bytes, 1) + elf::sh_offset)
                           : get32(bytes, dol::TEXT_OFFSETS);
    const std::string code = file.substr(offset, 0x40);
    for (const Loader* l : {&kText, &kGfx}) {
        SCOPED_TRACE(l->name);
        const auto got = run(*l, l->choose(index_of(name)) + "wait \"Jumping to ep now\"\n",
                             {.dump = {{0x809FFFC0, 0x40}}});
        ASSERT_EQ(got.status, 0) << got.err;
        const auto handover = got.of("handover");
        ASSERT_EQ(handover.size(), 1u) << got.text;
        EXPECT_EQ(handover[0].second["entry"], 0x809FFFC0u);
        EXPECT_EQ(got.dumps.at(0x809FFFC0), code);
    }
}

INSTANTIATE_TEST_SUITE_P(RefusalCard, CodeBelowTheLoader,
                         testing::Values("ENDLDR.ELF", "ENDLDR.DOL"), [](const auto& info) {
                             std::string n = info.param;
                             n[n.find('.')] = '_';
                             return n;
                         });

} // namespace
