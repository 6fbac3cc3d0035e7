// loader_text from the selection to the hand-over, run headless: the read in 512-byte requests,
// recognition, the sample programs placed as the toolchain linked them, the hand-over in its
// order, the refusals before and after the read, a bad sector, and a program that returns.
#include "platform/processor.h"
#include "tests/common/images/load_oracle.h"
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using elf::to_cached;

const std::string kCards = CARDS_DIR;
const std::string kFixtures = FIXTURES_DIR;
const std::string kSamples = SAMPLES_DIR;
const std::vector<std::string> kLoadNames = e2e::words(LOAD_NAMES);

constexpr u32 kLoadBuffer = 0x92000000;
const std::string kDolWarning =
    "Assuming that this is a DOL file. Your Wii will crash if it isn't...";
// The first line of the first selection: the Wii Remote session ends there.
const std::string kSessionEnd = "[INFO] wiiuse clean up...";
const std::vector<std::string> kJump = {"_CPU_ISR_Disable() done",
                                        "__exception_closeall() done. Jumping to ep now..."};

size_t index_of(const std::string& name) {
    const auto at = std::find(kLoadNames.begin(), kLoadNames.end(), name);
    EXPECT_NE(at, kLoadNames.end()) << name << " is not on the load card";
    return static_cast<size_t>(at - kLoadNames.begin());
}

// The script that selects name on the load card, then lines.
std::string select(const std::string& name, const std::string& then) {
    return e2e::select_script(kLoadNames[0], index_of(name)) + then;
}
std::string downs(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += "press DOWN\n";
    }
    return s;
}

// Waits for the hand-over, which ends the run; a run that does not get there times out.
const std::string kToHandOver = "wait \"Jumping to ep now...\"\nframes 600\n";

std::string format(const char* f, auto... args) {
    char s[96];
    std::snprintf(s, sizeof s, f, args...);
    return s;
}

// A section as `readelf -S -W` lists it.
struct Section {
    std::string name;
    std::string type;
    u32 addr;
    u32 size;
    std::string flags;
    bool placed() const { return flags.find('A') != std::string::npos && addr != 0 && size != 0; }
};

struct Listing {
    u32 entry = 0;
    std::vector<Section> sections;
};

// The toolchain's own account of a sample: its entry point and sections.
Listing readelf(const std::string& sample) {
    Listing l;
    const std::regex entry(R"(^\s*Entry point address:\s+0x([0-9a-f]+))");
    const std::regex row(R"(^\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+))"
                         R"(\s+[0-9a-f]+\s+([A-Za-z]*)\s+\d+\s+\d+\s+\d+\s*$)");
    for (const std::string& line : e2e::read_lines(kSamples + "/" + sample + ".readelf")) {
        std::smatch m;
        if (std::regex_search(line, m, entry)) {
            l.entry = static_cast<u32>(std::stoul(m[1], nullptr, 16));
        } else if (std::regex_match(line, m, row)) {
            l.sections.push_back({m[1], m[2], static_cast<u32>(std::stoul(m[3], nullptr, 16)),
                                  static_cast<u32>(std::stoul(m[4], nullptr, 16)), m[5]});
        }
    }
    EXPECT_FALSE(l.sections.empty()) << sample;
    return l;
}

// The lines that placing the sample prints: the ELF loader names each allocated section, the
// DOL loader the slots that elf2dol filled from them (code into text slots, other sections
// with bytes into data slots, each in section order) and then the zero-filled region; then
// the line that says where the program went, from its lowest to its highest byte, in the
// cached segment, and where the ELF file linked it when that was another segment (elf2dol
// stores cached addresses).
std::vector<std::string> placement_lines(const Listing& l, bool elf) {
    std::vector<std::string> lines;
    u32 text = 0;
    u32 data = 0;
    u32 low = ~u32{0};
    u32 linked_low = 0;
    u32 last = 0;
    bool moved = false;
    for (const Section& s : l.sections) {
        if (!s.placed()) {
            continue;
        }
        if (to_cached(s.addr) < low) {
            low = to_cached(s.addr);
            linked_low = s.addr;
        }
        last = std::max(last, to_cached(s.addr) + s.size - 1);
        moved = moved || (elf && to_cached(s.addr) != s.addr);
        const bool nobits = s.type == "NOBITS";
        if (elf) {
            lines.push_back((nobits ? "clearing section " : "loading section ") + s.name +
                            format(" @ 0x%08x (0x%08x bytes)", to_cached(s.addr), s.size));
        } else if (!nobits) {
            const bool code = s.flags.find('X') != std::string::npos;
            lines.push_back(std::string(code ? "loading text section " : "loading data section ") +
                            std::to_string(code ? text++ : data++) +
                            format(" @ 0x%08x (0x%08x bytes)", to_cached(s.addr), s.size));
        }
    }
    if (!elf) {
        lines.push_back("clearing bss");
    }
    lines.push_back(format("program placed at 0x%08x to 0x%08x", low, last) +
                    (moved ? format(" (linked at 0x%08x, the same memory)", linked_low) : ""));
    return lines;
}

std::string hex_entry(u32 entry) {
    return format("entry point: 0x%X", entry);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The hand-over's steps, in the trace in this order: the SD device closed, the entry point
// line, a retrace, interrupts off, the exception vectors closed, then the call; the call is
// the last thing before the run's end. Checks the record too.
void expect_hand_over(const e2e::LoaderRun& run, u32 entry) {
    const auto handovers = run.of("handover");
    ASSERT_EQ(handovers.size(), 1u);
    const auto& [call, h] = handovers[0];
    EXPECT_EQ(h["entry"], entry);
    EXPECT_EQ(h["ee"], false);
    EXPECT_EQ(h["msr"].get<u32>() & MSR_EE, 0u);
    EXPECT_EQ(h["vectors_closed"], true);
    // The video still shows the frame buffer the loader gave it.
    const auto video = run.of("video");
    const auto fb = std::find_if(video.begin(), video.end(), [](const auto& v) {
        return v.second["op"] == "set_next_framebuffer";
    });
    ASSERT_NE(fb, video.end());
    EXPECT_EQ(h["xfb"], fb->second["fb"]);

    size_t closed = 0;
    for (const auto& [i, e] : run.of("ios")) {
        if (e.value("path", "") == "/dev/sdio/slot0" && e["op"] == "close") {
            closed = i;
        }
    }
    const size_t entry_line = run.event_of(hex_entry(entry) + "\n");
    size_t retrace = 0;
    for (const auto& [i, e] : run.of("vsync")) {
        if (i > entry_line && retrace == 0) {
            retrace = i;
        }
    }
    // The machine state writes of the hand-over, after the Wii Remote session's.
    auto msrs = run.of("msr");
    std::erase_if(msrs, [&](const auto& m) { return m.first < entry_line; });
    ASSERT_FALSE(msrs.empty());
    const auto closeall = run.of("exceptions_closed");
    ASSERT_EQ(closeall.size(), 1u);
    const std::vector<size_t> order = {closed,
                                       entry_line,
                                       retrace,
                                       msrs[0].first,
                                       run.event_of(kJump[0] + "\n"),
                                       closeall[0].first,
                                       run.event_of(kJump[1] + "\n"),
                                       call};
    EXPECT_NE(closed, 0u) << "the SD device was not closed";
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
    // Interrupts went off by a write of the word with only the enable bit cleared.
    EXPECT_EQ(msrs[0].second["msr"], h["msr"]);
}

struct SampleCase {
    const char* file; // on the load card
    const char* sample;
    bool elf;
    bool high_capacity = false; // the card is a high-capacity one: it takes block numbers
};

const SampleCase kSampleCases[] = {
    {"MEM1.ELF", "mem1", true},
    {"MEM1.DOL", "mem1", false},
    {"MEM2.ELF", "mem2", true},
    {"MEM2.DOL", "mem2", false},
    // A name of 12 characters makes a path of 16, the longest there is.
    {"UNCACHED.ELF", "uncached", true},
    {"UNCACHED.DOL", "uncached", false},
    {"MEM1.DOL", "mem1", false, true},
    {"MEM2.ELF", "mem2", true, true},
};

void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << c.file << (c.high_capacity ? " on a high-capacity card" : "");
}

class SamplePrograms : public testing::TestWithParam<SampleCase> {};

TEST_P(SamplePrograms, AreReadPlacedAndStartedAsLinked) {
    const SampleCase& c = GetParam();
    const Listing l = readelf(c.sample);
    const std::string file = e2e::read_file(kSamples + "/" + c.sample + (c.elf ? ".elf" : ".dol"));
    ASSERT_FALSE(file.empty());
    std::vector<std::pair<u32, u32>> dumps = {{kLoadBuffer, static_cast<u32>(file.size())}};
    for (const Section& s : l.sections) {
        if (s.placed()) {
            dumps.emplace_back(to_cached(s.addr), s.size);
        }
    }
    const auto run =
        e2e::run_loader(kCards + "/load.img", select(c.file, kToHandOver),
                        {.faults = c.high_capacity ? std::vector<std::string>{"sdhc=8G"}
                                                   : std::vector<std::string>{},
                         .dump = dumps});
    ASSERT_EQ(run.status, 0) << run.err;
    // Every read went to the card by the address its kind takes: the block number itself, or
    // the block's byte address.
    for (const auto& [i, e] : run.of("ios")) {
        const e2e::json& d = e["decoded"];
        if (d.value("cmd", "") == "CMD18 READ_MULTIPLE_BLOCK") {
            EXPECT_EQ(d["high_capacity"], c.high_capacity);
            EXPECT_EQ(d["arg"].get<u64>(), d["block"].get<u64>() * (c.high_capacity ? 1 : 512));
        }
    }

    // Both loaders give the entry point in the cached segment (elf2dol stores it so).
    const u32 entry = to_cached(l.entry);
    const std::vector<std::string> expected =
        concat(concat({kSessionEnd, "Reading " + std::to_string(file.size()) + " bytes",
                       c.elf ? "ELF image found." : kDolWarning},
                      placement_lines(l, c.elf)),
               concat({hex_entry(entry)}, kJump));
    EXPECT_EQ(run.lines_after_last_menu(), expected);
    expect_hand_over(run, entry);

    // At the hand-over every section holds the bytes the toolchain gave it, and the
    // zero-filled ones zeros.
    for (const Section& s : l.sections) {
        if (!s.placed()) {
            continue;
        }
        const std::string& got = run.dumps.at(to_cached(s.addr));
        if (s.type == "NOBITS") {
            EXPECT_EQ(got, std::string(s.size, '\0')) << s.name;
        } else {
            EXPECT_EQ(got,
                      e2e::read_file(kSamples + "/" + c.sample + "." + s.name.substr(1) + ".bin"))
                << s.name;
        }
    }
    // The load buffer holds the file whole; the ELF loader rewrites only the addresses of the
    // sections it placed, to the cached form it placed them at.
    images_test::Bytes bytes(file.begin(), file.end());
    if (c.elf) {
        bytes = images_test::after_elf_load(bytes);
    }
    EXPECT_EQ(run.dumps.at(kLoadBuffer), std::string(bytes.begin(), bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(LoadCard, SamplePrograms, testing::ValuesIn(kSampleCases),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             n[n.find('.')] = '_';
                             return info.param.high_capacity ? n + "_SDHC" : n;
                         });

struct RequestCase {
    const char* file;
    u32 size;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.file;
}

class ReadRequests : public testing::TestWithParam<RequestCase> {};

TEST_P(ReadRequests, OneSectorReadPerStartedSectorAndNothingPastTheEnd) {
    const RequestCase& c = GetParam();
    const std::string file = e2e::read_file(kFixtures + "/" + c.file);
    ASSERT_EQ(file.size(), c.size);
    const std::string image = e2e::read_image(kCards + "/load.img");
    const size_t first = e2e::find_block(image, file.substr(0, 512));
    ASSERT_NE(first, std::string::npos);
    const u32 sectors = (c.size + 511) / 512;
    if (c.size % 512 != 0) {
        // The fixture's point: on the card, the bytes after the end of the file are not zero.
        const size_t last = (first + sectors - 1) * 512;
        ASSERT_EQ(image.compare(last, c.size % 512, file, c.size - c.size % 512, c.size % 512), 0);
        ASSERT_EQ(static_cast<unsigned char>(image[last + c.size % 512]), 0xAA);
    }
    const auto run = e2e::run_loader(kCards + "/load.img", select(c.file, kToHandOver),
                                     {.dump = {{kLoadBuffer, 0x400}}});
    ASSERT_EQ(run.status, 0) << run.err;

    // The file's sectors were read once each, in order, one block a request: one request for
    // 512 bytes, two for 513 (four sectors to a cluster keep them one after the other).
    const size_t from = run.event_of("Reading " + std::to_string(c.size) + " bytes\n");
    const size_t to = run.event_of(kDolWarning);
    ASSERT_LT(from, to);
    std::vector<u64> file_blocks;
    for (const e2e::SectorRead& r : run.reads(from, to)) {
        if (r.block >= first && r.block < first + sectors) {
            EXPECT_EQ(r.count, 1u);
            EXPECT_EQ(r.result, 0);
            file_blocks.push_back(r.block);
        }
    }
    std::vector<u64> expected;
    for (u32 i = 0; i < sectors; ++i) {
        expected.push_back(first + i);
    }
    EXPECT_EQ(file_blocks, expected);
    // The buffer holds the file and nothing of the card after its end.
    const std::string& buffer = run.dumps.at(kLoadBuffer);
    EXPECT_EQ(buffer.substr(0, c.size), file);
    EXPECT_EQ(buffer.substr(c.size), std::string(0x400 - c.size, '\0'));
    // Its one text section placed, and its entry point there called.
    EXPECT_EQ(run.lines_after_last_menu(),
              concat({kSessionEnd, "Reading " + std::to_string(c.size) + " bytes", kDolWarning,
                      "loading text section 0 @ 0x80003100 (0x00000020 bytes)", "clearing bss",
                      "program placed at 0x80003100 to 0x8000311f", hex_entry(0x80003100)},
                     kJump));
    expect_hand_over(run, 0x80003100);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadRequests,
                         testing::Values(RequestCase{"F512.DOL", 512},
                                         RequestCase{"F513.DOL", 513}),
                         [](const auto& info) { return std::to_string(info.param.size); });

TEST(ImageRead, ABadSectorFailsTheReadAndTheMenuComesBackAtItsFirstName) {
    const std::string file = e2e::read_file(kFixtures + "/BADSECT.DOL");
    const std::string image = e2e::read_image(kCards + "/load.img");
    const size_t bad = e2e::find_block(image, file.substr(512, 512));
    ASSERT_NE(bad, std::string::npos);
    // After the failure: A at the key wait, the menu, then MEM1.ELF, two names down.
    const auto run = e2e::run_loader(
        kCards + "/load.img",
        select("BADSECT.DOL", "wait \"Press A..\"\npress A\nwait \">>" + kLoadNames[0] + "\"\n" +
                                  downs(index_of("MEM1.ELF")) + "press A\n" + kToHandOver),
        {.faults = {"bad-sector=" + std::to_string(bad)}});
    ASSERT_EQ(run.status, 0) << run.err;
    // The SD driver's two lines on the failed request: its result, IOS's -12, and the
    // response words, the card's R1 first: CARD_ECC_FAILED (0x200000), the transfer state
    // (4 << 9) and READY_FOR_DATA (0x100).
    const std::string failed =
        "Reading 1536 bytes\nsd_read() = -12\n  200900 0 0 0\nerror: f_read failed.\nPress A..\n";
    ASSERT_NE(run.text.find(failed), std::string::npos) << run.text;
    // The first sector was read, the second failed on the card.
    const size_t from = run.event_of("Reading 1536 bytes\n");
    const size_t to = run.event_of("error: f_read failed.\n");
    bool first_read = false;
    bool bad_failed = false;
    for (const e2e::SectorRead& r : run.reads(from, to)) {
        first_read = first_read || (r.block == bad - 1 && r.result == 0);
        bad_failed = bad_failed || (r.block == bad && r.result < 0);
    }
    EXPECT_TRUE(first_read);
    EXPECT_TRUE(bad_failed);
    // Back at the first name with the cursor on it; the table is the same.
    const auto menus = run.menus();
    const size_t selected = 1 + index_of("BADSECT.DOL");
    ASSERT_GT(menus.size(), selected);
    EXPECT_EQ(menus[selected], e2e::menu_of(kLoadNames, 0, 0));
    // The list is not read again, and nothing is read from the card until the next selection.
    EXPECT_EQ(run.text.find("Loading filelist..."), run.text.rfind("Loading filelist..."));
    EXPECT_TRUE(run.reads(run.event_of("Press A..\n"),
                          run.event_of("\x1b[2J\n>>" + kLoadNames[0], run.text.find("Press A..")))
                    .empty());
    // The loader goes on: another program is read and started.
    EXPECT_EQ(run.lines_after_last_menu().at(1), "ELF image found.");
    expect_hand_over(run, 0x80004000);
}

// A refusal: the lines after the selection, then "Press A.." and the menu at its first name;
// nothing is placed in memory.
struct Refusal {
    const char* file;
    std::vector<std::string> lines; // after the selection, before "Press A.."
    std::vector<std::pair<u32, u32>> untouched;
};

std::vector<std::string> read_then(const std::string& file, const std::string& recognition,
                                   const std::string& reason) {
    return {"Reading " + std::to_string(e2e::read_file(kFixtures + "/" + file).size()) + " bytes",
            recognition, reason};
}

// Each refused image has a first section that could be placed where the sample programs go
// (0x80004000): a loader that placed sections before checking them all leaves it there.
const std::vector<Refusal> kRefusals = {
    // mem1.elf with its .data (section 3, 16 bytes) moved to the loader's first address.
    {"LOADER.ELF",
     read_then("LOADER.ELF", "ELF image found.",
               "error: section 3 (.data) at 0x80a00000 (0x10 bytes) would overwrite the loader"),
     {{0x80004000, 0x1250}}},
    // The first 0x200 bytes of mem1.elf, whose section headers begin at 924.
    {"CUT.ELF",
     read_then("CUT.ELF", "ELF image found.",
               "error: the section header table lies outside the file"),
     {{0x80004000, 0x1250}}},
    {"OVERBUF.DOL",
     read_then("OVERBUF.DOL", kDolWarning,
               "error: data section 0 at 0x92000000 (0x100 bytes) would overwrite the file being "
               "loaded"),
     {{0x80004000, 0x40}}},
    // The first bank ends at 0x81800000.
    {"NORAM.DOL",
     read_then("NORAM.DOL", kDolWarning,
               "error: text section 1 at 0x81800000 (0x20 bytes) lies outside RAM"),
     {{0x80004000, 0x40}}},
    {"BSSLDR.DOL",
     read_then("BSSLDR.DOL", kDolWarning,
               "error: the zero-filled region at 0x80a00000 (0x100 bytes) would overwrite the "
               "loader"),
     {{0x80004000, 0x40}}},
    {"SHORT.DOL",
     read_then("SHORT.DOL", kDolWarning,
               "error: the file (100 bytes) is shorter than a DOL header (228 bytes)"),
     {}},
    // Refused before it is read: no "Reading" line, nothing recognised.
    {"EMPTY.DOL", {"error: elf/EMPTY.DOL is empty."}, {}},
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.file;
}

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, SayWhyWaitForAAndShowTheMenuAgain) {
    const Refusal& r = GetParam();
    const auto run = e2e::run_loader(
        kCards + "/load.img", select(r.file, "wait \"Press A..\"\npress A\nframes 5\nquit\n"),
        {.dump = r.untouched});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto menus = run.menus();
    const size_t selected = index_of(r.file);
    ASSERT_EQ(menus.size(), selected + 2) << run.text;
    EXPECT_EQ(menus[selected], e2e::menu_of(kLoadNames, 0, selected));
    EXPECT_EQ(menus[selected + 1], e2e::menu_of(kLoadNames, 0, 0));
    // The lines between the menu of the selection and the menu after the key wait.
    const size_t begin = run.text.find("\n\n\n", run.text.find(">>" + std::string(r.file)));
    const size_t end = run.text.rfind("\x1b[2J\n");
    ASSERT_LT(begin, end);
    std::string expected = kSessionEnd + "\n";
    for (const std::string& line : r.lines) {
        expected += line + "\n";
    }
    EXPECT_EQ(run.text.substr(begin + 3, end - begin - 3), expected + "Press A..\n");
    for (const auto& [addr, len] : r.untouched) {
        EXPECT_EQ(run.dumps.at(addr), std::string(len, '\0')) << std::hex << addr;
    }
    EXPECT_TRUE(run.of("handover").empty());
}

INSTANTIATE_TEST_SUITE_P(LoadCard, Refusals, testing::ValuesIn(kRefusals), [](const auto& info) {
    std::string n = info.param.file;
    n[n.find('.')] = '_';
    return n;
});

TEST(ImageRead, ARelocatableObjectTakesTheDolPath) {
    // As DOL header, the object's first word, the ELF magic, is text section 0's file offset,
    // far past the end of the file; the slot's address and size words (code bytes) mark it
    // used. The DOL check refuses it for that.
    const std::string file = e2e::read_file(kSamples + "/reloc.elf");
    const auto word = [&](size_t at) {
        return load_be32(reinterpret_cast<const u8*>(file.data() + at));
    };
    ASSERT_EQ(word(0x00), 0x7F454C46u);
    ASSERT_GT(word(0x48), 0xFFu);
    ASSERT_NE(word(0x90), 0u);
    const auto run =
        e2e::run_loader(kCards + "/load.img", select("RELOC.ELF", "wait \"Press A..\"\nquit\n"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines_after_last_menu(),
              (std::vector<std::string>{
                  kSessionEnd, "Reading " + std::to_string(file.size()) + " bytes", kDolWarning,
                  "error: text section 0 lies outside the file", "Press A.."}));
}

TEST(ImageRead, AnEmptyFileIsNotTakenForTheImageLeftInTheBuffer) {
    // LOADER.ELF is read and refused, which leaves an ELF image in the buffer; then EMPTY.DOL.
    const std::string script =
        select("LOADER.ELF", "wait \"Press A..\"\npress A\nwait \">>" + kLoadNames[0] + "\"\n") +
        downs(index_of("EMPTY.DOL")) + "press A\nwait \"is empty.\"\nframes 3\nquit\n";
    const auto run = e2e::run_loader(kCards + "/load.img", script);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines_after_last_menu(),
              (std::vector<std::string>{"error: elf/EMPTY.DOL is empty.", "Press A.."}));
}

TEST(ImageRead, AFileLargerThanTheRoomIsRefusedBeforeAnythingIsRead) {
    const std::string image = e2e::read_image(kCards + "/big.img");
    const u32 size = 0x13E0001;
    const size_t first = e2e::find_block(image, std::string(512, '\x5A'));
    ASSERT_NE(first, std::string::npos);
    // Refused, then MEM1.DOL, the name after it, is started.
    const auto run = e2e::run_loader(
        kCards + "/big.img", "wait \"Press A to continue\"\npress A\nwait \">>HUGE.BIN\"\npress "
                             "A\nwait \"Press A..\"\npress A\nwait \">>HUGE.BIN\"\npress "
                             "DOWN\npress A\n" +
                                 kToHandOver);
    ASSERT_EQ(run.status, 0) << run.err;
    // The room is from the load buffer to the second arena's top, 0x933E0000 as linked, which
    // nothing in this run lowers.
    const std::string refused = "\n\n\n" + kSessionEnd + "\nerror: elf/HUGE.BIN is " +
                                std::to_string(size) + " bytes; the room to load it holds " +
                                std::to_string(0x933E0000 - kLoadBuffer) + ".\nPress A..\n\x1b[2J";
    EXPECT_NE(run.text.find(refused), std::string::npos) << run.text;
    // Not one sector of the file was read.
    for (const e2e::SectorRead& r : run.reads()) {
        EXPECT_FALSE(r.block + r.count > first && r.block < first + (size + 511) / 512)
            << "block " << r.block;
    }
    const size_t mem1_dol = e2e::read_file(std::string(SAMPLES_DIR) + "/mem1.dol").size();
    EXPECT_EQ(run.lines_after_last_menu().at(0), "Reading " + std::to_string(mem1_dol) + " bytes");
    expect_hand_over(run, 0x80004000);
}

TEST(ImageRead, AFileExactlyAsLargeAsTheRoomIsReadWhole) {
    // 0x933E0000 - 0x92000000 bytes: it ends at the second arena's top, not past it. Not an
    // image, so refused by the checks after the read.
    const u32 size = 0x933E0000 - kLoadBuffer;
    const auto run =
        e2e::run_loader(kCards + "/room.img", "wait \"Press A to continue\"\npress A\nwait "
                                              "\">>ROOM.BIN\"\npress A\nwait \"Press A..\"\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.lines_after_last_menu();
    ASSERT_GE(lines.size(), 2u) << run.text;
    EXPECT_EQ(lines[0], kSessionEnd);
    EXPECT_EQ(lines[1], "Reading " + std::to_string(size) + " bytes");
    EXPECT_EQ(run.text.find("the room to load it holds"), std::string::npos) << run.text;
}

TEST(HandOver, AProgramThatReturnsGetsItsInterruptsBackAndTheLoaderWaitsForever) {
    const auto run = e2e::run_loader(
        kCards + "/load.img",
        select("MEM1.DOL", "wait \"binaries really shouldn't return here...\"\nframes 10\nquit\n"),
        {.entry_returns = true});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto handover = run.of("handover");
    ASSERT_EQ(handover.size(), 1u);
    const size_t call = handover[0].first;
    // The saved machine state word goes back whole: the one written before it with the
    // interrupt enable bit set again.
    auto msrs = run.of("msr");
    std::erase_if(msrs, [&](const auto& m) { return m.first < run.event_of("entry point: "); });
    ASSERT_EQ(msrs.size(), 2u);
    EXPECT_LT(msrs[1].first, run.event_of("binaries really shouldn't return here...\n"));
    EXPECT_GT(msrs[1].first, call);
    EXPECT_EQ(msrs[1].second["msr"], msrs[0].second["msr"].get<u32>() | MSR_EE);
    // Then the line, and nothing but retraces until the script ends the run.
    const std::string line = "binaries really shouldn't return here...\n";
    EXPECT_EQ(run.text.substr(run.text.size() - line.size()), line);
    const size_t after = run.event_of(line);
    size_t retraces = 0;
    for (size_t i = after + 1; i < run.trace.size(); ++i) {
        const std::string ev = run.trace[i]["ev"];
        EXPECT_TRUE(ev == "vsync" || ev == "end") << ev;
        retraces += ev == "vsync";
    }
    EXPECT_GE(retraces, 10u);
}

} // namespace
