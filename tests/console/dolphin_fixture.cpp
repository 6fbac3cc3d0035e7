#include "tests/console/dolphin_fixture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace console_test {

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

Runs run_both(const std::string& console_program, const std::string& sim_program,
              const std::string& card, const std::string& script, const RunOptions& options) {
    const e2e::TempDir dir;
    const std::string file = dir.write("run.script", script);
    std::vector<std::string> dolphin_args = {"--sd",      card,
                                             "--tv",      options.tv,
                                             "--script",  file,
                                             "--timeout", "60",
                                             "--log",     dir.path("dolphin.log"),
                                             "--gecko",   dir.path("gecko.txt")};
    std::vector<std::string> sim_args = {"--headless", "--sd",     card,
                                         "--tv",       options.tv, "--script",
                                         file,         "--trace",  dir.path("trace.jsonl")};
    if (options.pictures) {
        dolphin_args.insert(dolphin_args.end(), {"--screenshot", dir.path("dolphin.png")});
        sim_args.insert(sim_args.end(), {"--screenshot", dir.path("sim.png")});
    }
    dolphin_args.push_back(console_program);
    Runs runs;
    runs.dolphin = e2e::run(DOLPHIN_RUN, dolphin_args);
    runs.dolphin_lines = split_lines(runs.dolphin.out);
    runs.gecko_lines = split_lines(e2e::read_file(dir.path("gecko.txt")));
    const e2e::Result sim = e2e::run(sim_program, sim_args);
    EXPECT_EQ(sim.status, 0) << sim.err;
    runs.sim_lines = split_lines(e2e::console_text(e2e::read_trace(dir.path("trace.jsonl"))));
    if (runs.dolphin.status != 0) {
        ADD_FAILURE() << "dolphin_run: " << runs.dolphin.status << " " << runs.dolphin.err << "\n"
                      << e2e::read_file(dir.path("dolphin.log"));
    }
    if (options.pictures) {
        runs.dolphin_picture = e2e::read_png(dir.path("dolphin.png"));
        runs.sim_picture = e2e::read_png(dir.path("sim.png"));
    }
    return runs;
}

namespace {

constexpr int kLevels = 2;

bool write_png(const std::filesystem::path& path, const e2e::Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
}

} // namespace

void expect_same_picture(const Runs& r, unsigned lines) {
    ASSERT_TRUE(r.dolphin_picture) << "no picture from Dolphin";
    ASSERT_TRUE(r.sim_picture) << "no picture from the simulator";
    const e2e::Image& d = *r.dolphin_picture;
    const e2e::Image& s = *r.sim_picture;
    ASSERT_EQ(d.width, s.width);
    ASSERT_EQ(d.height, s.height);
    e2e::Image diff{d.width, d.height, std::vector<std::uint8_t>(d.rgb.size())};
    std::optional<std::pair<unsigned, unsigned>> first;
    unsigned differing = 0;
    const unsigned compared = lines == 0 ? d.height : std::min(lines, d.height);
    for (unsigned y = 0; y < compared; ++y) {
        for (unsigned x = 0; x < d.width; ++x) {
            bool off = false;
            for (int c = 0; c < 3; ++c) {
                off = off || std::abs(d.at(x, y)[c] - s.at(x, y)[c]) > kLevels;
            }
            if (off) {
                std::fill_n(&diff.rgb[(y * d.width + x) * 3], 3, std::uint8_t{255});
                ++differing;
                if (!first) {
                    first = {x, y};
                }
            }
        }
    }
    if (!first) {
        return;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path out = std::filesystem::absolute("dolphin-pictures") / name;
    std::filesystem::create_directories(out);
    write_png(out / "dolphin.png", d);
    write_png(out / "sim.png", s);
    write_png(out / "difference.png", diff);
    const auto [x, y] = *first;
    ADD_FAILURE() << differing << " pixels differ by more than " << kLevels
                  << " levels; the first at (" << x << ", " << y << "): Dolphin "
                  << int(d.at(x, y)[0]) << " " << int(d.at(x, y)[1]) << " " << int(d.at(x, y)[2])
                  << ", simulator " << int(s.at(x, y)[0]) << " " << int(s.at(x, y)[1]) << " "
                  << int(s.at(x, y)[2]) << ". Pictures in " << out.string();
}

pid_t spawn_dolphin_run(const std::vector<std::string>& options,
                        posix_spawn_file_actions_t& actions) {
    std::vector<std::string> args = {DOLPHIN_RUN};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, DOLPHIN_RUN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

} // namespace console_test
