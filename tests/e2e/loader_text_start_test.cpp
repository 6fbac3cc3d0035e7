// loader_text from its start to its first key wait, run headless as its own process, and the
// simulator's run rules around it: end of run, exit statuses, screen, screenshot, dumps.
#include "tests/e2e/font_cells.h"
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kProgram = LOADER_TEXT;

struct LoaderTextStart : testing::Test {
    e2e::TempDir dir;
    std::string screen = dir.path("screen.txt");
    std::string shot = dir.path("screen.png");
    std::string trace = dir.path("trace.jsonl");

    // Runs headless with script, writing the screen, screenshot and trace.
    e2e::Result run(const std::string& script, std::vector<std::string> args = {}) {
        for (const std::string& a :
             {std::string("--headless"), std::string("--script"), dir.write("script.txt", script),
              std::string("--screen"), screen, std::string("--screenshot"), shot,
              std::string("--trace"), trace}) {
            args.push_back(a);
        }
        return e2e::run(kProgram, args);
    }
    u64 last_frame() { return e2e::read_trace(trace).back()["frame"].get<u64>(); }
};

using e2e::cell_shows;

TEST_F(LoaderTextStart, ShowsTheTitleAndReachesTheKeyWait) {
    const auto r = run("wait \"Press A to continue\"\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = e2e::read_lines(screen);
    ASSERT_EQ(lines.size(), 30u); // 480 lines of 16-pixel rows
    // Two line feeds before the title put it on the third line.
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Pellowin");
    EXPECT_EQ(lines[7], "Press 1 and 2 to sync wiimote");
    // Then the Wii Remote session's lines, and the key wait.
    const auto prompt = std::find(lines.begin() + 8, lines.end(), "Press A to continue");
    ASSERT_NE(prompt, lines.end());
    EXPECT_TRUE(std::none_of(lines.begin() + 8, prompt, [](const auto& l) { return l.empty(); }));

    // The wait saw the prompt at the first retrace after it; then the program idled with
    // nothing left in the script, and the run ended 600 frames later.
    const auto t = e2e::read_trace(trace);
    const auto end = e2e::events(t, "end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0]["status"], 0);
    u64 shown = 0;
    for (const auto& e : t) {
        if (e["ev"] == "console" &&
            e["text"].get<std::string>().find("Press A to continue") != std::string::npos) {
            shown = e["frame"].get<u64>();
            break;
        }
    }
    EXPECT_EQ(end[0]["frame"], shown + 601);
    EXPECT_NE(e2e::console_text(t).find("\n\nPellowin\n"), std::string::npos);
}

TEST_F(LoaderTextStart, ScreenshotShowsTheTitleLegibly) {
    ASSERT_EQ(run("wait \"Press A to continue\"\n").status, 0);
    const auto image = e2e::read_png(shot);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->height, 480u);
    // Each letter of the title, and the blank after it, as the font draws them.
    const std::string title = "Pellowin ";
    for (size_t c = 0; c < title.size(); ++c) {
        EXPECT_TRUE(cell_shows(*image, 2, static_cast<int>(c), title[c])) << "column " << c;
    }
    // A wrong glyph is told apart: 'P' is not drawn where 'e' is.
    EXPECT_FALSE(cell_shows(*image, 2, 1, 'P'));
    EXPECT_TRUE(cell_shows(*image, 0, 0, ' '));
}

TEST_F(LoaderTextStart, PalGivesA640x528Picture) {
    ASSERT_EQ(run("wait \"Press A to continue\"\n", {"--tv", "pal"}).status, 0);
    const auto image = e2e::read_png(shot);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->height, 528u);
    EXPECT_EQ(e2e::read_lines(screen).size(), 33u); // 528 / 16 rows
    EXPECT_TRUE(cell_shows(*image, 2, 0, 'P'));
}

TEST_F(LoaderTextStart, WaitThatTimesOutFails) {
    const auto r = run("wait \"Never shown\" 30\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("script line 1"), std::string::npos) << r.err;
    // The screen is still written, for the failure to be looked at.
    EXPECT_EQ(e2e::read_lines(screen).at(2), "Pellowin");
    // The script starts at the first retrace: 30 frames on is frame 31.
    EXPECT_EQ(last_frame(), 31u);
}

TEST_F(LoaderTextStart, IdleProgramEndsAfterSixHundredFrames) {
    // The program waits for a key that never comes; nothing is left in the script.
    // The script starts at the first retrace and is over 10 frames later, at frame 11.
    EXPECT_EQ(run("frames 10\n").status, 0);
    EXPECT_EQ(last_frame(), 611u);
}

TEST_F(LoaderTextStart, QuitAndTheFrameLimitEndTheRun) {
    EXPECT_EQ(run("frames 7\nquit\n").status, 0);
    EXPECT_EQ(last_frame(), 8u); // 7 frames after the script's start at the first retrace
    EXPECT_EQ(run("frames 100\n", {"--max-frames", "40"}).status, 0);
    EXPECT_EQ(last_frame(), 40u);
    // The limit during a wait: what it waited for was not seen.
    EXPECT_EQ(run("wait \"Never shown\"\n", {"--max-frames", "40"}).status, 1);
}

TEST_F(LoaderTextStart, DumpWritesSimulatedMemory) {
    const std::string file = dir.path("fb.bin");
    // The frame buffer lies at the top of MEM1; its first row of text is blank, so its
    // first 32 bytes are 16 black pixel pairs.
    ASSERT_EQ(run("frames 3\nquit\n", {"--dump", "0x8176A000:20:" + file}).status, 0);
    const auto fb = e2e::events(e2e::read_trace(trace), "video").at(1);
    ASSERT_EQ(fb["op"], "allocate_framebuffer");
    ASSERT_EQ(fb["addr"], 0x8176A000u);
    std::string black;
    for (int i = 0; i < 8; ++i) {
        black += std::string("\x10\x80\x10\x80", 4);
    }
    EXPECT_EQ(e2e::read_file(file), black);
}

TEST(LoaderTextOptions, BadOptionsAndScriptsEndWithStatusTwo) {
    const e2e::TempDir dir;
    const std::string bad_script = dir.write("bad.txt", "frames 1\npress Q\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--headless", "--tv", "secam"},
        {"--headless", "--max-frames", "x"},
        {"--headless", "--unknown"},
        {"--headless", "--script", dir.path("missing.txt")},
        {"--headless", "--script", bad_script},
        {"--headless", "--sd-fault", "no-such-fault"},
        {"--headless", "--dump", "0x7F000000:10:" + dir.path("d")}, // not RAM
        {"--headless", "--dump", "0x80000000:10"},
        {"--headless", "--trace", dir.path("no/such/dir/t")},
    };
    for (const auto& args : cases) {
        const auto r = e2e::run(kProgram, args);
        EXPECT_EQ(r.status, 2) << args[1] << " " << args[2];
        EXPECT_FALSE(r.err.empty()) << args[1];
    }
    const auto r = e2e::run(kProgram, {"--headless", "--script", bad_script});
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
}

TEST(LoaderTextOptions, EachMessageSaysWhatIsWrongInALine) {
    const e2e::TempDir dir;
    const std::string nowhere = dir.path("no/such/dir/x");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // the first line of standard error
    };
    const Case cases[] = {
        // Named choices only, in either case, and a message that lists them.
        {{"--tv", "foo"}, 2, "loader_text: --tv: foo is not one of ntsc, pal, mpal, eurgb60"},
        {{"--tv", "1"}, 2, "loader_text: --tv: 1 is not one of ntsc, pal, mpal, eurgb60"},
        {{"--cpu", "0"}, 2, "loader_text: --cpu: 0 is not one of on, off"},
        {{"--tv", "PAL", "--cpu", "Off"}, 0, ""},
        {{"--max-frames", "0"}, 2, "loader_text: --max-frames: must be at least 1"},
        {{"--cpu-budget", "0"}, 2, "loader_text: --cpu-budget: must be at least 1"},
        {{"--max-frames", "x"}, 2, "loader_text: --max-frames: x is not a whole number"},
        {{"--net-port", "70000"},
         2,
         "loader_text: --net-port: 70000 is not a port from 0 to 65535"},
        {{"--net-port", "-1"}, 2, "loader_text: --net-port: -1 is not a port from 0 to 65535"},
        {{"--net-fault", "drop=1"},
         2,
         "loader_text: --net-fault drop=1: network fault 'drop=1': known are reset=N, short=N (N "
         "from 1), stall=N"},
        {{"--max-frames", "99999999999999999999"},
         2,
         "loader_text: --max-frames: 99999999999999999999 is too large"},
        // Digits first are not a number yet; the dump's numbers are hexadecimal, 32 bits each.
        {{"--max-frames", "12x"}, 2, "loader_text: --max-frames: 12x is not a whole number"},
        {{"--dump", "0x8000000g:10:x"},
         2,
         "loader_text: --dump 0x8000000g:10:x: ADDR and LEN are hexadecimal numbers"},
        {{"--dump", "80000000:100000000:x"},
         2,
         "loader_text: --dump 80000000:100000000:x: ADDR and LEN are hexadecimal numbers"},
        // A file that cannot be written names the reason.
        {{"--trace", nowhere},
         2,
         "loader_text: cannot write " + nowhere + ": No such file or directory"},
        {{"--screenshot", nowhere + ".png"},
         2,
         "loader_text: cannot write " + nowhere + ".png: No such file or directory"},
        {{"--screen", dir.path("")},
         2,
         "loader_text: cannot write " + dir.path("") + ": Is a directory"},
        {{"--dump", "0x80000000:10:" + nowhere},
         2,
         "loader_text: cannot write " + nowhere + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--headless", "--max-frames", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = e2e::run(kProgram, args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err) << c.args[0] << " " << c.args[1];
    }
}

TEST(LoaderTextOptions, VersionAndHelpSayWhatTheyShould) {
    const auto version = e2e::run(kProgram, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "loader_text (Pellowin) " PELLOWIN_VERSION "\n");
    const auto help = e2e::run(kProgram, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The options, then the keys (its own: the Wii Remote's, not Z or the Reset button, which
    // it does not read), the script's commands and the exit statuses.
    for (const char* part :
         {"--tv {ntsc, pal, mpal, eurgb60}", "--version", "Keys (terminal", "a/Enter: A",
          "Wii Remote 1: ijkl", "Script commands", "wait \"TEXT\" [FRAMES]", "Exit status",
          "3 a machine fault", "130 Ctrl-C"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part << " in\n" << help.out;
    }
    EXPECT_EQ(help.out.find("r: Reset"), std::string::npos) << help.out;
    size_t widest = 0;
    for (size_t at = help.out.find("\n\nKeys"); at < help.out.size();) {
        const size_t end = help.out.find('\n', at);
        widest = std::max(widest, end - at);
        at = end + 1;
    }
    EXPECT_LE(widest, 80u);
}

} // namespace

namespace {

// What a folder holds, path by path with each file's bytes: to see it unchanged.
std::string folder_state(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        entries.push_back(e.path().string() +
                          (e.is_regular_file() ? "=" + e2e::read_file(e.path()) : "/"));
    }
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& e : entries) {
        all += e + "\n";
    }
    return all;
}

// --sd-dir makes a card of a host folder for the run: the loader lists the files of its elf/
// (a long name as it is, which mtools wrote beside a short one; a subfolder left out), the
// folder stays as it was, and no image is left in TMPDIR (its name goes as soon as it is made).
TEST_F(LoaderTextStart, ACardMadeFromAFolderShowsItsProgramsAndLeavesNothingBehind) {
    const std::filesystem::path card = dir.path("card");
    std::filesystem::create_directories(card / "elf" / "SUB");
    dir.write("card/elf/Hello World.elf", std::string(600, 'x'));
    dir.write("card/elf/MEM2.DOL", std::string(300, 'y'));
    dir.write("card/elf/SUB/INNER.ELF", "z");
    dir.write("card/NOTES.TXT", "notes");
    const std::string before = folder_state(card);
    const std::filesystem::path tmp = dir.path("tmp");
    std::filesystem::create_directories(tmp);
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_value = saved != nullptr ? saved : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const e2e::Result r = run("wait \"Press A to continue\"\npress A\nwait \">>\"\nquit\n",
                              {"--sd-dir", card.string()});
    if (saved != nullptr) {
        setenv("TMPDIR", saved_value.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = e2e::read_file(screen);
    EXPECT_NE(text.find(">>Hello World.elf\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMEM2.DOL\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SUB"), std::string::npos) << text;
    EXPECT_EQ(folder_state(card), before);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    // A folder that is not one, and a card given twice: said, status 2, nothing run.
    const std::string file = dir.write("plain.txt", "x");
    const std::pair<std::vector<std::string>, std::string> wrong[] = {
        {{"--sd-dir", file}, "loader_text: --sd-dir " + file + ": not a folder"},
        {{"--sd-dir", dir.path("none")},
         "loader_text: --sd-dir " + dir.path("none") + ": No such file or directory"},
        {{"--sd-dir", card.string(), "--sd", file}, "loader_text: --sd excludes --sd-dir"},
    };
    for (const auto& [args, says] : wrong) {
        std::vector<std::string> all{"--headless", "--max-frames", "2"};
        all.insert(all.end(), args.begin(), args.end());
        const e2e::Result w = e2e::run(kProgram, all);
        EXPECT_EQ(w.status, 2) << says;
        EXPECT_EQ(w.err.substr(0, w.err.find('\n')), says);
    }
}

} // namespace
