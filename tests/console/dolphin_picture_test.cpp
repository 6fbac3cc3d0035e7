// The pictures of the programs for the console in Dolphin beside the simulated console's, pixel
// for pixel: the same script in Dolphin, in the host build in the simulator and in the same
// program for the console started by console_sim, each writing the picture on its screen at the
// end, in NTSC and in PAL. Dolphin renders the frame buffer its video interface scans out, so a
// picture shows only when the console build has programmed the whole timing, and shows right
// only when every pixel pair went into memory as the simulator has it; console_sim shows the
// frame buffer as the console build programmed its video interface too.
#include "tests/console/dolphin_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct PictureCase {
    const char* name;
    const char* console_program;
    const char* sim_program;
    const char* card;
    const char* script;
    // The lines compared, from the top: 0 for all.
    unsigned lines = 0;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

// loader_gfx's splash stays until A, so its picture needs only time; the others wait for the
// line that comes once the state is on the screen, and a few frames more. loader_gfx says nothing
// before its splash's key wait: A comes after 3 s, time enough for Dolphin to start rendering
// and boot the program on a busy host.
constexpr const char* kTextToMenu = "wait \"Press A to continue\"\npress A\nwait \">>MEM1.ELF\"\n";
constexpr const char* kGfxToSplash = "frames 180\n";
const std::string kGfxToMenu = std::string(kGfxToSplash) + "press A\nwait \"->MEM1.ELF\"\n";
// The sample started from loader_text's menu (the first name, MEM1.ELF), painting its screen.
constexpr const char* kSample = "wait \"Press A to continue\"\npress A\nwait \">>MEM1.ELF\"\n"
                                "press A\nwait \"Jumping to ep now...\"\nframes 60\n";

const std::string kGfxSplash = std::string(kGfxToSplash) + "quit\n";
const std::string kTextMenu = std::string(kTextToMenu) + "frames 30\nquit\n";
const std::string kGfxMenu = kGfxToMenu + "frames 30\nquit\n";
const std::string kGfxPaged =
    std::string(kGfxToSplash) + "press A\nwait \"->G00.DOL\"\nframes 30\nquit\n";
const std::string kSamplePainted = std::string(kSample) + "quit\n";
const std::string kSampleAfterA = std::string(kSample) + "press A\nframes 30\nquit\n";

const PictureCase kCases[] = {
    // The title, and the Wii Remote session's start: Dolphin's Bluetooth world is not the
    // simulator's (its emulated Wii Remote has another class of device, and none connects), so
    // the session's lines below differ from both builds' in the simulator (11 rows of 16 lines).
    {"TextTitle", CONSOLE_LOADER_TEXT, SIM_LOADER_TEXT, DEMO_CARD,
     "wait \"Press A to continue\"\nquit\n", 11 * 16},
    {"TextMenu", CONSOLE_LOADER_TEXT, SIM_LOADER_TEXT, DEMO_CARD, kTextMenu.c_str()},
    {"GfxSplash", CONSOLE_LOADER_GFX, SIM_LOADER_GFX, DEMO_CARD, kGfxSplash.c_str()},
    {"GfxMenu", CONSOLE_LOADER_GFX, SIM_LOADER_GFX, DEMO_CARD, kGfxMenu.c_str()},
    {"GfxPagedMenuOf31", CONSOLE_LOADER_GFX, SIM_LOADER_GFX, NAMES31_CARD, kGfxPaged.c_str()},
    {"SamplePainted", CONSOLE_LOADER_TEXT, SIM_LOADER_TEXT, DEMO_CARD, kSamplePainted.c_str()},
    {"SampleColourAfterA", CONSOLE_LOADER_TEXT, SIM_LOADER_TEXT, DEMO_CARD, kSampleAfterA.c_str()},
};

class DolphinPicture : public testing::TestWithParam<std::tuple<PictureCase, const char*>> {};

TEST_P(DolphinPicture, IsBothSimulatedBuildsPixelForPixel) {
    const auto& [c, tv] = GetParam();
    const console_test::Runs r = console_test::run_three(c.console_program, c.sim_program, c.card,
                                                         c.script, {.tv = tv, .pictures = true});
    console_test::expect_same_picture(r, c.lines);
}

std::string case_name(const testing::TestParamInfo<DolphinPicture::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Screens, DolphinPicture,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values("ntsc", "pal")),
                         case_name);

// PAL colour at 60 Hz: the 480-line picture of NTSC's raster.
INSTANTIATE_TEST_SUITE_P(Eurgb60, DolphinPicture,
                         testing::Combine(testing::Values(kCases[1]), testing::Values("eurgb60")),
                         case_name);

// A screenshot that cannot be written is reported with its reason once the run is over, and the
// run's user directory goes all the same.
TEST(DolphinScreenshot, UnwritableFileIsReportedAndTheUserDirectoryGoes) {
    const e2e::TempDir tmp;
    const std::filesystem::path dir = tmp.path("tmp");
    std::filesystem::create_directories(dir);
    const std::string script = tmp.write("run.script", "wait \"Press A to continue\"\nquit\n");
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    setenv("TMPDIR", dir.c_str(), 1);
    // A folder where the picture should go: its folder is there (a folder missing is said
    // before Dolphin starts), the file cannot be written at the end of the run.
    const std::string shot = tmp.path("shot.png");
    std::filesystem::create_directories(shot);
    const e2e::Result r = e2e::run(DOLPHIN_RUN, {"--sd", DEMO_CARD, "--script", script,
                                                 "--screenshot", shot, CONSOLE_LOADER_TEXT});
    if (before != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("dolphin_run: cannot write " + shot + ": Is a directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

} // namespace
