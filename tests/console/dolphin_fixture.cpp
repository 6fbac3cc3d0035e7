#include "tests/console/dolphin_fixture.h"

#include "host/png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace console_test {

namespace {

// The network receiver's line on the menus' last row, printed with the cursor saved and
// restored: only Dolphin shows it (the simulated runs have no network: theirs would show another
// address), and it is taken out of Dolphin's text before the texts are compared. The console's
// mirror of its text starts a line before each escape sequence: the restore ends one of its own
// where an escape sequence (or the end) follows it.
std::string without_network_line(const std::string& text) {
    static const std::regex line(
        "\x1B\\[s\n\x1B\\[[0-9]+;[0-9]+H[^\n]*\n(\x1B\\[u(\n(?=\x1B|$))?)?");
    return std::regex_replace(text, line, "");
}

} // namespace

// An empty list gives an empty string; {"a", ""} gives "a\n\n", so blank lines still count in a
// comparison.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

Runs run_three(const std::string& console_program, const std::string& sim_program,
               const std::string& card, const std::string& script, const RunOptions& options) {
    const e2e::TempDir dir;
    const std::string file = dir.write("run.script", script);
    std::vector<std::string> dolphin_args = {"--sd",      card,
                                             "--tv",      options.tv,
                                             "--script",  file,
                                             "--timeout", "60",
                                             "--log",     dir.path("dolphin.log"),
                                             "--gecko",   dir.path("gecko.txt")};
    if (options.pictures) {
        dolphin_args.insert(dolphin_args.end(), {"--screenshot", dir.path("dolphin.png")});
    }
    dolphin_args.push_back(console_program);
    Runs runs;
    runs.dolphin = e2e::run(DOLPHIN_RUN, dolphin_args);
    runs.dolphin_lines = split_lines(without_network_line(runs.dolphin.out));
    runs.gecko_lines = split_lines(e2e::read_file(dir.path("gecko.txt")));
    if (runs.dolphin.status != 0) {
        ADD_FAILURE() << "dolphin_run: " << runs.dolphin.status << " " << runs.dolphin.err << "\n"
                      << e2e::read_file(dir.path("dolphin.log"));
    }
    if (options.pictures) {
        runs.dolphin_picture = e2e::read_png(dir.path("dolphin.png"));
    }
    const std::vector<std::string> tv = {"--tv", options.tv};
    runs.host = boot_test::run_sim({sim_program}, card, script, tv);
    EXPECT_EQ(runs.host.result.status, 0) << "host build: " << runs.host.result.err;
    runs.console_sim = boot_test::run_sim({CONSOLE_SIM, console_program}, card, script, tv);
    EXPECT_EQ(runs.console_sim.result.status, 0) << "console_sim: " << runs.console_sim.result.err;
    return runs;
}

void expect_same_text(const Runs& r,
                      const std::function<std::string(const std::vector<std::string>&)>& part) {
    // The same part is cut from all three outputs, so text outside it may differ freely.
    const std::string dolphin = part(r.dolphin_lines);
    EXPECT_EQ(dolphin, part(r.host.lines)) << "Dolphin and the host build in the simulator";
    EXPECT_EQ(dolphin, part(r.console_sim.lines)) << "Dolphin and console_sim";
}

namespace {

constexpr int kLevels = 2;

// A picture kept for the one who looks into a failure; one it cannot keep fails the test too.
void write_png(const std::filesystem::path& path, const e2e::Image& image) {
    const std::string why = host::write_png(path.string(), image.width, image.height, image.rgb);
    if (!why.empty()) {
        ADD_FAILURE() << "cannot write " << path.string() << ": " << why;
    }
}

// Where a picture of the simulated console differs from Dolphin's by more than kLevels.
struct Difference {
    unsigned pixels = 0;
    // Meaningful only when pixels is not 0.
    std::pair<unsigned, unsigned> first;
    e2e::Image picture; // white where a channel is off by more
};

// Both pictures must have the same size, since d's coordinates index s too; expect_same_picture
// checks this first.
Difference difference(const e2e::Image& d, const e2e::Image& s, unsigned lines) {
    Difference out{0, {}, {d.width, d.height, std::vector<std::uint8_t>(d.rgb.size())}};
    // Capped at the height: 500 lines of a 480-line picture compare 480.
    const unsigned compared = lines == 0 ? d.height : std::min(lines, d.height);
    for (unsigned y = 0; y < compared; ++y) {
        for (unsigned x = 0; x < d.width; ++x) {
            bool off = false;
            for (int c = 0; c < 3; ++c) {
                // The bytes are subtracted as int, so the sign is kept: 10 against 12 passes, 10
                // against 13 is off.
                off = off || std::abs(d.at(x, y)[c] - s.at(x, y)[c]) > kLevels;
            }
            if (off) {
                std::fill_n(&out.picture.rgb[(y * d.width + x) * 3], 3, std::uint8_t{255});
                // Rows are scanned from the top, each from the left, so this keeps the topmost,
                // then leftmost, pixel.
                if (out.pixels++ == 0) {
                    out.first = {x, y};
                }
            }
        }
    }
    return out;
}

std::string rgb(const e2e::Image& image, unsigned x, unsigned y) {
    const std::uint8_t* p = image.at(x, y);
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

} // namespace

void expect_same_picture(const Runs& r, unsigned lines) {
    ASSERT_TRUE(r.dolphin_picture) << "no picture from Dolphin";
    ASSERT_TRUE(r.host.shot) << "no picture from the host build in the simulator";
    ASSERT_TRUE(r.console_sim.shot) << "no picture from console_sim";
    const e2e::Image& d = *r.dolphin_picture;
    struct Machine {
        const char* name;
        const char* file;       // its picture's
        const char* difference; // its difference's from Dolphin's
        const e2e::Image& picture;
    };
    const Machine machines[] = {
        {"the host build in the simulator", "sim.png", "difference.png", *r.host.shot},
        {"console_sim", "console_sim.png", "console_sim-difference.png", *r.console_sim.shot},
    };
    std::vector<std::pair<const Machine*, Difference>> differing;
    for (const Machine& m : machines) {
        EXPECT_EQ(m.picture.width, d.width) << m.name;
        EXPECT_EQ(m.picture.height, d.height) << m.name;
        if (m.picture.width == d.width && m.picture.height == d.height) {
            // The last text row holds the network receiver's line in Dolphin alone.
            const unsigned shown = d.height - 16;
            const unsigned compared = lines == 0 ? shown : std::min(lines, shown);
            if (Difference diff = difference(d, m.picture, compared); diff.pixels != 0) {
                differing.emplace_back(&m, std::move(diff));
            }
        }
    }
    if (differing.empty()) {
        return;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path out = std::filesystem::absolute("dolphin-pictures") / name;
    std::filesystem::create_directories(out);
    write_png(out / "dolphin.png", d);
    for (const Machine& m : machines) {
        write_png(out / m.file, m.picture);
    }
    for (const auto& [m, diff] : differing) {
        write_png(out / m->difference, diff.picture);
        const auto [x, y] = diff.first;
        ADD_FAILURE() << "Dolphin and " << m->name << ": " << diff.pixels
                      << " pixels differ by more than " << kLevels << " levels; the first at (" << x
                      << ", " << y << "): Dolphin " << rgb(d, x, y) << ", " << m->name << " "
                      << rgb(m->picture, x, y) << ". Pictures in " << out.string();
    }
}

pid_t spawn_dolphin_run(const std::vector<std::string>& options,
                        posix_spawn_file_actions_t& actions) {
    // Doesn't wait for the process to end, unlike run_three: the caller has to collect its exit
    // status.
    return e2e::spawn(DOLPHIN_RUN, options, actions);
}

} // namespace console_test
