#include "sim/ios/system_file.h"

#include "platform/video.h"
#include "sim/ios/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using sim::ios::kSettingTxtPath;
using sim::ios::kSysconfPath;

constexpr u32 kReadMode = 1;
constexpr u32 kBuffer = 0x80100000;

// The simulated IOS with the two system files of a console of one TV mode.
struct SystemFiles {
    explicit SystemFiles(u32 tv_mode) {
        kernel.add(std::make_unique<sim::ios::SystemFile>(kSettingTxtPath,
                                                          sim::ios::setting_txt(tv_mode)));
        kernel.add(
            std::make_unique<sim::ios::SystemFile>(kSysconfPath, sim::ios::sysconf(tv_mode)));
    }
    // The whole of path as a program reads it: open for reading, read till the end, close.
    std::vector<u8> read_all(const char* path) {
        const s32 fd = kernel.open(path, kReadMode);
        EXPECT_GE(fd, 0) << path;
        std::vector<u8> out;
        for (;;) {
            const s32 n = kernel.read(fd, kBuffer, 1000);
            EXPECT_GE(n, 0);
            if (n <= 0) {
                break;
            }
            const u8* p = memory.cpu(kBuffer, static_cast<u32>(n));
            out.insert(out.end(), p, p + n);
        }
        EXPECT_EQ(kernel.close(fd), 0);
        return out;
    }

    sim::Memory memory;
    sim::Clock clock;
    sim::Trace trace{clock};
    sim::Scheduler irq;
    sim::ios::Kernel kernel{memory, clock, trace, irq,
                            [](const std::function<bool()>&) { FAIL() << "a request waited"; }};
};

// setting.txt unscrambled: each byte XOR the low byte of a key that starts at 0x73B5DBFA and
// turns left by one bit per byte.
std::string unscrambled(const std::vector<u8>& file) {
    std::string text;
    u32 key = 0x73B5DBFA;
    for (const u8 b : file) {
        text += static_cast<char>(b ^ (key & 0xFF));
        key = key << 1 | key >> 31;
    }
    return text;
}

// The value of the line KEY=... of the unscrambled text, each line ended by CR LF.
std::string value_of(const std::string& text, const std::string& key) {
    const size_t at = text.rfind("\n" + key + "=") + 1;
    if (at == 0 && text.rfind(key + "=", 0) != 0) {
        return "(none)";
    }
    const size_t from = text.find('=', at) + 1;
    const size_t end = text.find("\r\n", from);
    return end == std::string::npos ? "(unended)" : text.substr(from, end - from);
}

// SYSCONF's byte record name: "SCv0", a big-endian count, the records' offsets; a record's
// head byte is its type (3: a byte) over its name's length less one; then name and value.
int sysconf_byte(const std::vector<u8>& file, const std::string& name) {
    if (file.size() < 6 || std::memcmp(file.data(), "SCv0", 4) != 0) {
        return -1;
    }
    const u32 count = load_be16(file.data() + 4);
    for (u32 i = 0; i < count; ++i) {
        const u32 at = load_be16(file.data() + 6 + 2 * i);
        const std::string item(file.begin() + at + 1, file.begin() + at + 1 + name.size());
        if (file[at] == (3 << 5 | (name.size() - 1)) && item == name) {
            return file[at + 1 + name.size()];
        }
    }
    return -1;
}

struct ModeCase {
    u32 tv_mode;
    const char* video; // setting.txt's VIDEO: the standard, PAL for PAL at 60 Hz too
    int e60;           // SYSCONF's IPL.E60: PAL colour at 60 Hz
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "tv mode " << c.tv_mode;
}
class SystemFileModes : public testing::TestWithParam<ModeCase> {};

TEST_P(SystemFileModes, SayTheMachinesTvMode) {
    SystemFiles files(GetParam().tv_mode);
    const std::vector<u8> setting = files.read_all(kSettingTxtPath);
    // The system's setting.txt is 256 bytes.
    ASSERT_EQ(setting.size(), 256u);
    EXPECT_EQ(value_of(unscrambled(setting), "VIDEO"), GetParam().video);
    const std::vector<u8> config = files.read_all(kSysconfPath);
    ASSERT_EQ(config.size(), 0x4000u);
    EXPECT_EQ(sysconf_byte(config, "IPL.E60"), GetParam().e60);
    EXPECT_EQ(sysconf_byte(config, "IPL.PGS"), 0);
    EXPECT_EQ(std::string(config.end() - 4, config.end()), "SCed");
}

INSTANTIATE_TEST_SUITE_P(TvModes, SystemFileModes,
                         testing::Values(ModeCase{VI_NTSC, "NTSC", 0}, ModeCase{VI_PAL, "PAL", 0},
                                         ModeCase{VI_MPAL, "MPAL", 0},
                                         ModeCase{VI_EURGB60, "PAL", 1}));

TEST(SystemFile, SettingTxtIsScrambledFromItsFirstByte) {
    // "AREA=USA\r\n" scrambled by hand with the key's first ten low bytes.
    constexpr std::array<u8, 10> kNtscStart = {0xBB, 0xA6, 0xAC, 0x92, 0x9A,
                                               0x1B, 0xCF, 0x78, 0x7E, 0xED};
    const std::vector<u8> file = sim::ios::setting_txt(VI_NTSC);
    EXPECT_TRUE(std::equal(kNtscStart.begin(), kNtscStart.end(), file.begin()));
}

TEST(SystemFile, ReadsInPiecesToTheEndThenNothing) {
    SystemFiles files(VI_PAL);
    const std::vector<u8> whole = sim::ios::setting_txt(VI_PAL);
    const s32 fd = files.kernel.open(kSettingTxtPath, kReadMode);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(files.kernel.read(fd, kBuffer, 100), 100);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 100, files.memory.cpu(kBuffer, 100)));
    // The rest, into MEM2 by its uncached view: the device gets it by physical address.
    EXPECT_EQ(files.kernel.read(fd, 0xD0000000, 1000), 156);
    EXPECT_TRUE(std::equal(whole.begin() + 100, whole.end(), files.memory.cpu(0x90000000, 156)));
    EXPECT_EQ(files.kernel.read(fd, kBuffer, 1000), 0);
    EXPECT_EQ(files.kernel.close(fd), 0);
    // Opened again, it reads from its start.
    const s32 again = files.kernel.open(kSettingTxtPath, kReadMode);
    EXPECT_EQ(files.kernel.read(again, kBuffer, 4), 4);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 4, files.memory.cpu(kBuffer, 4)));
    EXPECT_EQ(files.kernel.close(again), 0);
}

TEST(SystemFile, RefusesWritingAndWhatAFileDoesNotTake) {
    SystemFiles files(VI_NTSC);
    sim::ios::Kernel& kernel = files.kernel;
    // Write, read-write and no-access opens: the file system's permissions deny them.
    EXPECT_EQ(kernel.open(kSysconfPath, 2), sim::ios::kFsAccessDenied);
    EXPECT_EQ(kernel.open(kSysconfPath, 3), sim::ios::kFsAccessDenied);
    EXPECT_EQ(kernel.open(kSysconfPath, 0), sim::ios::kFsAccessDenied);
    const s32 fd = kernel.open(kSysconfPath, kReadMode);
    ASSERT_GE(fd, 0);
    // The file keeps one position: a second descriptor at once is refused.
    EXPECT_EQ(kernel.open(kSysconfPath, kReadMode), IPC_EINVAL);
    EXPECT_EQ(kernel.ioctl(fd, 1, 0, 0, kBuffer, 32), IPC_EINVAL);
    EXPECT_EQ(kernel.ioctlv(fd, 1, 0, 0, 0), IPC_EINVAL);
    // A buffer outside RAM never reaches the file.
    EXPECT_EQ(kernel.read(fd, 0x81800000, 16), IPC_EINVAL);
    EXPECT_EQ(kernel.read(fd, kBuffer, 6), 6);
    EXPECT_EQ(std::string(files.memory.cpu(kBuffer, 4), files.memory.cpu(kBuffer, 4) + 4), "SCv0");
    EXPECT_EQ(kernel.close(fd), 0);
    EXPECT_EQ(kernel.read(fd, kBuffer, 6), IPC_EINVAL);
}

TEST(SystemFile, ReadsAreTracedWithTheirBuffer) {
    SystemFiles files(VI_NTSC);
    const s32 fd = files.kernel.open(kSettingTxtPath, kReadMode);
    files.kernel.read(fd, kBuffer, 300);
    files.kernel.close(fd);
    const auto& events = files.trace.events();
    const auto read = std::find_if(events.begin(), events.end(),
                                   [](const auto& e) { return e.value("op", "") == "read"; });
    ASSERT_NE(read, events.end());
    EXPECT_EQ((*read)["path"], kSettingTxtPath);
    EXPECT_EQ((*read)["result"], 256);
    EXPECT_EQ((*read)["out"]["phys"], 0x00100000);
    EXPECT_EQ((*read)["out"]["len"], 300);
}

} // namespace
