/*
 * Drives the two simulated system files through the kernel's own requests, the way a program
 * would: open a path, read into simulated memory, seek, close. The expected bytes come from the
 * same generators that fill the files, so most checks compare what arrived in memory with a slice
 * of that whole. The mode tests also decode the contents, and one test pins the scrambled start to
 * fixed bytes. The rest cover positions per descriptor, refused requests and the trace that
 * requests leave.
 */
#include "sim/ios/system_file.h"

#include "common/system_files.h"
#include "platform/video.h"
#include "sim/ios/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr u32 kReadMode = 1;
// Reads share this address, so a test has to compare or copy the bytes before its next read
// overwrites them.
constexpr u32 kBuffer = 0x80100000;

// The simulated IOS with the two system files of a console of one TV mode.
struct SystemFiles {
    // Both files get the same mode, so what one says about the console agrees with the other. The
    // members are already built when this body runs, which lets it add to the kernel.
    explicit SystemFiles(u32 tv_mode) {
        kernel.add(std::make_unique<sim::ios::SystemFile>(SETTING_TXT_PATH,
                                                          sim::ios::setting_txt(tv_mode)));
        kernel.add(
            std::make_unique<sim::ios::SystemFile>(SYSCONF_PATH, sim::ios::sysconf(tv_mode)));
    }
    // The whole of path as a program reads it: open for reading, read till the end, close.
    std::vector<u8> read_all(const char* path) {
        const s32 fd = kernel.open(path, kReadMode);
        // Only an EXPECT, because an ASSERT needs a function that returns void.
        EXPECT_GE(fd, 0) << path;
        std::vector<u8> out;
        // A short read does not end the loop, only 0 or an error does. SYSCONF's 16384 bytes take
        // sixteen reads of 1000, one of 384 and one that returns 0; setting.txt takes one of 256
        // and one of 0. Stopping on an error too keeps a failing read from looping for ever.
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

    // Declaration order matters: members are constructed from top to bottom, trace takes clock,
    // and kernel takes the four above it.
    sim::Memory memory;
    sim::Clock clock;
    sim::Trace trace{clock};
    sim::Scheduler irq;
    // The last argument is called when a request has to wait. Here that is a failure, so the
    // requests in these tests must finish at once. FAIL returns from the lambda only; the test
    // itself runs on.
    sim::ios::Kernel kernel{memory, clock, trace, irq,
                            [](const std::function<bool()>&) { FAIL() << "a request waited"; }};
};

struct ModeCase {
    u32 tv_mode;
    const char* lines; // setting.txt's: a console of the mode's region
    const char* video; // setting.txt's VIDEO: the standard, PAL for PAL at 60 Hz too
    int e60;           // SYSCONF's IPL.E60: PAL colour at 60 Hz
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in ModeCase's namespace.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "tv mode " << c.tv_mode;
}
class SystemFileModes : public testing::TestWithParam<ModeCase> {};

TEST_P(SystemFileModes, SayTheMachinesTvMode) {
    SystemFiles files(GetParam().tv_mode);
    const std::vector<u8> setting = files.read_all(SETTING_TXT_PATH);
    // The system's setting.txt is 256 bytes: its lines, then NULs.
    ASSERT_EQ(setting.size(), 256u);
    std::vector<u8> text(256);
    // The same function that scrambles also unscrambles: applied to the stored bytes it gives the
    // plain text.
    setting_txt_scramble(setting.data(), text.data(), 256);
    std::string lines = GetParam().lines;
    // Padding to 256 makes the comparison cover the NULs after the text as well.
    lines.resize(256, '\0');
    EXPECT_EQ(std::string(text.begin(), text.end()), lines);
    char video[8];
    // This takes the bytes as stored, still scrambled, not the text decoded above.
    ASSERT_TRUE(setting_txt_value(setting.data(), 256, SETTING_TXT_VIDEO, video, sizeof video));
    EXPECT_STREQ(video, GetParam().video);
    const std::vector<u8> config = files.read_all(SYSCONF_PATH);
    ASSERT_EQ(config.size(), 0x4000u);
    EXPECT_EQ(sysconf_byte(config.data(), 0x4000, SYSCONF_IPL_E60), GetParam().e60);
    EXPECT_EQ(sysconf_byte(config.data(), 0x4000, "IPL.PGS"), 0);
    EXPECT_EQ(std::string(config.end() - 4, config.end()), "SCed");
}

// The PAL and EURGB60 cases have identical text and differ only in e60, so SYSCONF alone tells
// them apart.
INSTANTIATE_TEST_SUITE_P(
    TvModes, SystemFileModes,
    testing::Values(
        ModeCase{VI_NTSC, "AREA=USA\r\nMODEL=RVL-001(USA)\r\nVIDEO=NTSC\r\nGAME=US\r\n", "NTSC", 0},
        ModeCase{VI_PAL, "AREA=EUR\r\nMODEL=RVL-001(EUR)\r\nVIDEO=PAL\r\nGAME=EU\r\n", "PAL", 0},
        ModeCase{VI_MPAL, "AREA=BRA\r\nMODEL=RVL-001(BRA)\r\nVIDEO=MPAL\r\nGAME=US\r\n", "MPAL", 0},
        ModeCase{VI_EURGB60, "AREA=EUR\r\nMODEL=RVL-001(EUR)\r\nVIDEO=PAL\r\nGAME=EU\r\n", "PAL",
                 1}));

// Unscrambling alone would not notice a wrong key used in both directions; bytes worked out
// independently do.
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
    const s32 fd = files.kernel.open(SETTING_TXT_PATH, kReadMode);
    ASSERT_GE(fd, 0);
    // This moves the position to 100, which leaves 256 - 100 = 156 bytes for the next read,
    // however many it asks for.
    EXPECT_EQ(files.kernel.read(fd, kBuffer, 100), 100);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 100, files.memory.cpu(kBuffer, 100)));
    // The rest, into MEM2 by its uncached view: the device gets it by physical address.
    EXPECT_EQ(files.kernel.read(fd, 0xD0000000, 1000), 156);
    EXPECT_TRUE(std::equal(whole.begin() + 100, whole.end(), files.memory.cpu(0x90000000, 156)));
    // At the end a read gives 0, not an error; read_all relies on this to stop.
    EXPECT_EQ(files.kernel.read(fd, kBuffer, 1000), 0);
    EXPECT_EQ(files.kernel.close(fd), 0);
    // Opened again, it reads from its start.
    const s32 again = files.kernel.open(SETTING_TXT_PATH, kReadMode);
    EXPECT_EQ(files.kernel.read(again, kBuffer, 4), 4);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 4, files.memory.cpu(kBuffer, 4)));
    EXPECT_EQ(files.kernel.close(again), 0);
}

TEST(SystemFile, RefusesWritingAndWhatAFileDoesNotTake) {
    SystemFiles files(VI_NTSC);
    sim::ios::Kernel& kernel = files.kernel;
    // Write, read-write and no-access opens: the file system's permissions deny them.
    EXPECT_EQ(kernel.open(SYSCONF_PATH, 2), sim::ios::kFsAccessDenied);
    EXPECT_EQ(kernel.open(SYSCONF_PATH, 3), sim::ios::kFsAccessDenied);
    EXPECT_EQ(kernel.open(SYSCONF_PATH, 0), sim::ios::kFsAccessDenied);
    const s32 fd = kernel.open(SYSCONF_PATH, kReadMode);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kernel.ioctl(fd, 1, 0, 0, kBuffer, 32), IPC_EINVAL);
    EXPECT_EQ(kernel.ioctlv(fd, 1, 0, 0, 0), IPC_EINVAL);
    // A buffer outside RAM never reaches the file.
    EXPECT_EQ(kernel.read(fd, 0x81800000, 16), IPC_EINVAL);
    // The refused requests before this moved nothing: the first successful read still begins at
    // the file's first byte.
    EXPECT_EQ(kernel.read(fd, kBuffer, 6), 6);
    EXPECT_EQ(std::string(files.memory.cpu(kBuffer, 4), files.memory.cpu(kBuffer, 4) + 4), "SCv0");
    EXPECT_EQ(kernel.close(fd), 0);
    // A closed descriptor is refused with IPC_EINVAL, while a bad seek on an open one gives
    // kFsInvalid.
    EXPECT_EQ(kernel.read(fd, kBuffer, 6), IPC_EINVAL);
    EXPECT_EQ(kernel.seek(fd, 0, 0), IPC_EINVAL);
}

TEST(SystemFile, SeeksFromTheStartThePositionOrTheEndWithinTheFile) {
    constexpr u32 kSet = 0;
    constexpr u32 kCurrent = 1;
    constexpr u32 kEnd = 2;
    struct Case {
        const char* what;
        s32 start; // the position before the seek
        s32 offset;
        u32 whence;
        s32 result; // the new position, or the error (the position then stays at start)
    };
    // setting.txt is 256 bytes.
    const Case cases[] = {
        {"set to the start", 100, 0, kSet, 0},
        {"set into the file", 0, 100, kSet, 100},
        {"set to the end itself", 0, 256, kSet, 256},
        {"forward from the position", 100, 20, kCurrent, 120},
        {"back from the position", 100, -40, kCurrent, 60},
        {"nowhere from the position", 100, 0, kCurrent, 100},
        {"back from the end", 0, -6, kEnd, 250},
        {"to the end", 100, 0, kEnd, 256},
        {"set past the end", 100, 257, kSet, sim::ios::kFsInvalid},
        {"set before the start", 100, -1, kSet, sim::ios::kFsInvalid},
        {"back from the position before the start", 100, -101, kCurrent, sim::ios::kFsInvalid},
        {"forward from the position past the end", 100, 157, kCurrent, sim::ios::kFsInvalid},
        {"past the end from the end", 100, 1, kEnd, sim::ios::kFsInvalid},
        {"before the start from the end", 100, -257, kEnd, sim::ios::kFsInvalid},
        {"the most negative offset", 100, INT32_MIN, kCurrent, sim::ios::kFsInvalid},
        {"an unknown whence", 100, 0, 3, sim::ios::kFsInvalid},
    };
    SystemFiles files(VI_NTSC);
    const std::vector<u8> whole = sim::ios::setting_txt(VI_NTSC);
    const s32 fd = files.kernel.open(SETTING_TXT_PATH, kReadMode);
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
        // All cases share one descriptor, so each first sets its own start from the beginning of
        // the file and does not depend on where the last one ended.
        ASSERT_EQ(files.kernel.seek(fd, c.start, kSet), c.start) << c.what;
        EXPECT_EQ(files.kernel.seek(fd, c.offset, c.whence), c.result) << c.what;
        // The next read starts at the new position, or where the refused seek left it.
        const s32 at = c.result >= 0 ? c.result : c.start;
        // Near the end fewer than 8 bytes remain: at 250 the read gives 6, and at 256 it gives 0
        // and the comparison below is of an empty range.
        const s32 n = std::min<s32>(8, 256 - at);
        ASSERT_EQ(files.kernel.read(fd, kBuffer, 8), n) << c.what;
        EXPECT_TRUE(
            std::equal(whole.begin() + at, whole.begin() + at + n, files.memory.cpu(kBuffer, 8)))
            << c.what;
    }
    EXPECT_EQ(files.kernel.close(fd), 0);
}

TEST(SystemFile, EachDescriptorHasAPositionOfItsOwn) {
    SystemFiles files(VI_PAL);
    sim::ios::Kernel& kernel = files.kernel;
    const std::vector<u8> whole = sim::ios::setting_txt(VI_PAL);
    // Each call also moves the descriptor on by the 4 bytes it reads. That is why later checks
    // expect 104 for a after reading at 100, 204 for b after 200, and 4 for c after 0.
    const auto reads_at = [&](s32 fd, size_t at) {
        return kernel.read(fd, kBuffer, 4) == 4 &&
               std::equal(whole.begin() + static_cast<std::ptrdiff_t>(at),
                          whole.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          files.memory.cpu(kBuffer, 4));
    };
    const s32 a = kernel.open(SETTING_TXT_PATH, kReadMode);
    const s32 b = kernel.open(SETTING_TXT_PATH, kReadMode);
    const s32 config = kernel.open(SYSCONF_PATH, kReadMode);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(config, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(kernel.read(a, kBuffer, 100), 100);
    // b starts at the start, whatever a read; a seek of b leaves a where it was.
    EXPECT_TRUE(reads_at(b, 0));
    EXPECT_EQ(kernel.seek(b, 200, 0), 200);
    EXPECT_TRUE(reads_at(a, 100));
    // A seek of 0 from the current position moves nothing and reports where the descriptor stands.
    EXPECT_EQ(kernel.seek(a, 0, 1), 104);
    EXPECT_EQ(kernel.close(a), 0);
    // Closing a leaves b's position; a new descriptor starts at the start again.
    EXPECT_TRUE(reads_at(b, 200));
    const s32 c = kernel.open(SETTING_TXT_PATH, kReadMode);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(reads_at(c, 0));
    EXPECT_TRUE(reads_at(b, 204));
    // The other file's descriptor is its own too: SYSCONF's end mark, 4 bytes before its end.
    EXPECT_EQ(kernel.seek(config, -4, 2), 0x4000 - 4);
    // Asks for 16 bytes with 4 left, so the count is cut to what remains.
    EXPECT_EQ(kernel.read(config, kBuffer, 16), 4);
    EXPECT_EQ(std::string(files.memory.cpu(kBuffer, 4), files.memory.cpu(kBuffer, 4) + 4), "SCed");
    EXPECT_TRUE(reads_at(c, 4));
    for (const s32 fd : {b, c, config}) {
        EXPECT_EQ(kernel.close(fd), 0);
    }
    // Counts a as well, closed earlier: no descriptor may stay open.
    EXPECT_EQ(kernel.open_count(), 0);
}

TEST(SystemFile, ReadsAndSeeksAreTracedWithTheirArguments) {
    SystemFiles files(VI_NTSC);
    const s32 fd = files.kernel.open(SETTING_TXT_PATH, kReadMode);
    // Asks for more than the file holds, so that the trace shows the length asked for, 300, apart
    // from the result, 256.
    files.kernel.read(fd, kBuffer, 300);
    // From position 256 this would land at -44, so it is refused; the event still records the
    // arguments and the position it started from.
    files.kernel.seek(fd, -300, 1);
    files.kernel.close(fd);
    const auto& events = files.trace.events();
    // The default "" passes over events that have no "op" instead of failing on them.
    const auto read = std::find_if(events.begin(), events.end(),
                                   [](const auto& e) { return e.value("op", "") == "read"; });
    ASSERT_NE(read, events.end());
    EXPECT_EQ((*read)["path"], SETTING_TXT_PATH);
    EXPECT_EQ((*read)["result"], 256);
    // The trace holds the physical address: kBuffer 0x80100000 appears as 0x00100000.
    EXPECT_EQ((*read)["out"]["phys"], 0x00100000);
    EXPECT_EQ((*read)["out"]["len"], 300);
    const auto seek = std::find_if(events.begin(), events.end(),
                                   [](const auto& e) { return e.value("op", "") == "seek"; });
    ASSERT_NE(seek, events.end());
    EXPECT_EQ((*seek)["path"], SETTING_TXT_PATH);
    EXPECT_EQ((*seek)["offset"], -300);
    EXPECT_EQ((*seek)["whence"], 1);
    EXPECT_EQ((*seek)["result"], sim::ios::kFsInvalid);
    EXPECT_EQ((*seek)["decoded"]["from"], 256);
}

} // namespace
