// The console's system files as its programs read them and the simulated console makes them:
// setting.txt's scrambled KEY=VALUE lines and SYSCONF's records. A file comes from the console's
// storage, so a reader takes whatever bytes a read gave: short, cut or odd files say nothing,
// and nothing is read past the bytes given (each fixture is a buffer of exactly those bytes).
#include "common/system_files.h"

#include "platform/memory.h"
#include "platform/video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// setting.txt as the console holds it: the text scrambled, in a buffer of its bytes alone.
std::vector<u8> scrambled(const std::string& text) {
    std::vector<u8> file(text.begin(), text.end());
    setting_txt_scramble(file.data(), file.data(), static_cast<u32>(file.size()));
    return file;
}

std::string unscrambled(const std::vector<u8>& file) {
    std::vector<u8> text(file.size());
    setting_txt_scramble(file.data(), text.data(), static_cast<u32>(file.size()));
    return {text.begin(), text.end()};
}

std::optional<std::string> value_of(const std::vector<u8>& file, const char* key, u32 size = 16) {
    std::vector<char> value(size, '\x55');
    if (!setting_txt_value(file.data(), static_cast<u32>(file.size()), key, value.data(), size)) {
        return std::nullopt;
    }
    return std::string(value.data());
}

TEST(SettingTxt, ScramblesWithAKeyTurningLeftByOneBitPerByte) {
    // The key's low bytes, worked by hand from 0x73B5DBFA: after 32 bytes it has turned whole.
    const std::vector<u8> kKeyBytes = {0xFA, 0xF4, 0xE9, 0xD3, 0xA7, 0x4E, 0x9C, 0x39, 0x73,
                                       0xE7, 0xCE, 0x9D, 0x3B, 0x76, 0xED, 0xDA, 0xB5, 0x6B,
                                       0xD7, 0xAE, 0x5D, 0xBB, 0x76, 0xED, 0xDB, 0xB7, 0x6F,
                                       0xDF, 0xBF, 0x7F, 0xFE, 0xFD, 0xFA, 0xF4};
    EXPECT_EQ(scrambled(std::string(kKeyBytes.size(), '\0')), kKeyBytes);
    // "AREA=USA\r\n", a console's first line, scrambled by hand.
    EXPECT_EQ(scrambled("AREA=USA\r\n"),
              std::vector<u8>({0xBB, 0xA6, 0xAC, 0x92, 0x9A, 0x1B, 0xCF, 0x78, 0x7E, 0xED}));
    // The same XOR unscrambles, into other bytes or in place.
    std::string text(256, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>(i * 7);
    }
    const std::vector<u8> file = scrambled(text);
    EXPECT_NE(std::string(file.begin(), file.end()), text);
    EXPECT_EQ(unscrambled(file), text);
}

TEST(SettingTxt, MakesTheLinesPaddedWithNulsToTheFilesSize) {
    const SettingLine lines[] = {{"AREA", "USA"}, {"VIDEO", "PAL"}, {"GAME", ""}};
    std::vector<u8> file(SETTING_TXT_SIZE, 0x55);
    ASSERT_TRUE(setting_txt_make(lines, 3, file.data()));
    std::string text = "AREA=USA\r\nVIDEO=PAL\r\nGAME=\r\n";
    text.resize(SETTING_TXT_SIZE, '\0');
    EXPECT_EQ(unscrambled(file), text);
    // No lines: NULs alone.
    ASSERT_TRUE(setting_txt_make(lines, 0, file.data()));
    EXPECT_EQ(unscrambled(file), std::string(SETTING_TXT_SIZE, '\0'));
}

TEST(SettingTxt, MakesLinesThatFillTheFileAndRefusesMore) {
    // KEY=VALUE CR LF: a value of 250 bytes under a key of 3 takes 256 bytes.
    const struct {
        u32 value_bytes;
        bool fits;
    } kCases[] = {{250, true}, {251, false}, {1000, false}};
    for (const auto& c : kCases) {
        const std::string value(c.value_bytes, 'v');
        const SettingLine line = {"KEY", value.c_str()};
        std::vector<u8> file(SETTING_TXT_SIZE, 0x55);
        EXPECT_EQ(setting_txt_make(&line, 1, file.data()), c.fits) << c.value_bytes;
        if (c.fits) {
            EXPECT_EQ(unscrambled(file), "KEY=" + value + "\r\n");
        } else {
            EXPECT_EQ(file, std::vector<u8>(SETTING_TXT_SIZE, 0x55)) << "the file is untouched";
        }
    }
    // The line past the file is the second: the first alone would fit.
    const std::string value(240, 'v');
    const SettingLine two[] = {{"KEY", value.c_str()}, {"VIDEO", "PAL"}};
    std::vector<u8> file(SETTING_TXT_SIZE, 0x55);
    EXPECT_FALSE(setting_txt_make(two, 2, file.data()));
    EXPECT_EQ(file, std::vector<u8>(SETTING_TXT_SIZE, 0x55));
}

TEST(SettingTxt, TheValueIsTheFirstLineOfTheKeyUpToItsCarriageReturn) {
    const struct {
        std::string text;
        std::optional<std::string> video;
    } kCases[] = {
        {"AREA=USA\r\nVIDEO=PAL\r\nGAME=US\r\n", "PAL"},
        {"VIDEO=MPAL\r\nAREA=BRA\r\n", "MPAL"},
        {"VIDEO=NTSC\r\nVIDEO=PAL\r\n", "NTSC"},
        {"VIDEO=\r\n", ""},
        // A line feed alone ends a line too; a carriage return alone does not.
        {"AREA=USA\nVIDEO=PAL\r\n", "PAL"},
        {"AREA=USA\rVIDEO=PAL\r\n", std::nullopt},
        // The key is the line's start, whole, then '='.
        {"XVIDEO=PAL\r\n", std::nullopt},
        {"AREA=USA VIDEO=PAL\r\n", std::nullopt},
        {"VIDEOS=PAL\r\nVIDEO=NTSC\r\n", "NTSC"},
        {"VIDE=PAL\r\n", std::nullopt},
        {"VIDEO PAL\r\n", std::nullopt},
        {"video=PAL\r\n", std::nullopt},
        // The value ends at a carriage return, within the file.
        {"VIDEO=PAL", std::nullopt},
        {"VIDEO=PAL\n", std::nullopt},
        {"VIDEO=PAL\nGAME=EU\r\n", std::nullopt},
        {std::string("VIDEO=PA\0L\r\n", 12), std::nullopt},
        {std::string("VIDEO=PAL\r\n\0\0\0", 14), "PAL"},
        // Short and cut files.
        {"", std::nullopt},
        {"V", std::nullopt},
        {"AREA=USA\r\nVIDE", std::nullopt},
        {"AREA=USA\r\nVIDEO=", std::nullopt},
        {"AREA=USA\r\n", std::nullopt},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(value_of(scrambled(c.text), SETTING_TXT_VIDEO), c.video) << c.text;
    }
    // Other keys, by the same rule.
    const std::vector<u8> file = scrambled("AREA=EUR\r\nMODEL=RVL-001(EUR)\r\nGAME=EU\r\n");
    EXPECT_EQ(value_of(file, "MODEL"), "RVL-001(EUR)");
    EXPECT_EQ(value_of(file, "GAME"), "EU");
    EXPECT_EQ(value_of(file, "AREA"), "EUR");
    EXPECT_EQ(value_of(file, "VIDEO"), std::nullopt);
}

TEST(SettingTxt, AValueFitsTheBufferWithItsNulOrIsNone) {
    const std::vector<u8> file = scrambled("VIDEO=MPAL\r\n");
    EXPECT_EQ(value_of(file, SETTING_TXT_VIDEO, 5), "MPAL");
    EXPECT_EQ(value_of(file, SETTING_TXT_VIDEO, 4), std::nullopt);
    EXPECT_EQ(value_of(file, SETTING_TXT_VIDEO, 1), std::nullopt);
    EXPECT_EQ(value_of(scrambled("VIDEO=\r\n"), SETTING_TXT_VIDEO, 1), "");
}

TEST(SettingTxt, ReadsTheFilesBytesAtMostWhateverTheCount) {
    // A count past setting.txt's size: only its 256 bytes are read (the buffer is no larger).
    const SettingLine line = {"VIDEO", "PAL"};
    std::vector<u8> file(SETTING_TXT_SIZE);
    ASSERT_TRUE(setting_txt_make(&line, 1, file.data()));
    char value[8];
    EXPECT_TRUE(setting_txt_value(file.data(), 0x4000, "VIDEO", value, sizeof value));
    EXPECT_STREQ(value, "PAL");
    EXPECT_EQ(setting_txt_video(file.data(), 0x4000), VI_PAL);
    // The last line reaches the file's end without its carriage return, or without the '='
    // after its key.
    for (const char* last : {"VIDEO=PAL", "VIDEO=", "VIDEO"}) {
        std::string text(SETTING_TXT_SIZE - strlen(last), '\n');
        text += last;
        EXPECT_EQ(setting_txt_video(scrambled(text).data(), 0x4000), VI_NTSC) << last;
    }
}

TEST(SettingTxt, TheVideoLineSaysTheStandard) {
    const struct {
        std::string text;
        u32 standard;
    } kCases[] = {
        {"VIDEO=NTSC\r\n", VI_NTSC},
        {"VIDEO=PAL\r\n", VI_PAL},
        {"VIDEO=MPAL\r\n", VI_MPAL},
        // Anything else, or nothing, is the console's own NTSC.
        {"VIDEO=pal\r\n", VI_NTSC},
        {"VIDEO=PAL60\r\n", VI_NTSC},
        {"VIDEO=MPALX\r\n", VI_NTSC},
        {"VIDEO=PA\r\n", VI_NTSC},
        {"VIDEO=EURGB60\r\n", VI_NTSC},
        {"VIDEO=\r\n", VI_NTSC},
        {"VIDEO=PAL", VI_NTSC},
        {"AREA=EUR\r\n", VI_NTSC},
        {"", VI_NTSC},
    };
    for (const auto& c : kCases) {
        const std::vector<u8> file = scrambled(c.text);
        EXPECT_EQ(setting_txt_video(file.data(), static_cast<u32>(file.size())), c.standard)
            << c.text;
    }
}

TEST(SettingTxt, EachTvModesVideoValueSaysItsStandard) {
    const struct {
        u32 tv_mode;
        const char* name;
        u32 standard; // PAL colour at 60 Hz is PAL here; SYSCONF tells it apart
    } kCases[] = {
        {VI_NTSC, "NTSC", VI_NTSC},
        {VI_PAL, "PAL", VI_PAL},
        {VI_MPAL, "MPAL", VI_MPAL},
        {VI_EURGB60, "PAL", VI_PAL},
        // A mode of no standard of its own.
        {3, "NTSC", VI_NTSC},
    };
    for (const auto& c : kCases) {
        EXPECT_STREQ(setting_txt_video_name(c.tv_mode), c.name) << c.tv_mode;
        const SettingLine line = {SETTING_TXT_VIDEO, setting_txt_video_name(c.tv_mode)};
        std::vector<u8> file(SETTING_TXT_SIZE);
        ASSERT_TRUE(setting_txt_make(&line, 1, file.data()));
        EXPECT_EQ(setting_txt_video(file.data(), SETTING_TXT_SIZE), c.standard) << c.tv_mode;
    }
}

// SYSCONF's bytes as a table of (offset, bytes) on zeros of the file's size.
std::vector<u8> sysconf_of(const std::vector<std::pair<u32, std::string>>& parts,
                           u32 size = SYSCONF_SIZE) {
    std::vector<u8> file(size, 0);
    for (const auto& [at, bytes] : parts) {
        std::copy(bytes.begin(), bytes.end(), file.begin() + at);
    }
    return file;
}

std::optional<u8> byte_of(const std::vector<u8>& file, const char* name) {
    return sysconf_byte(file.data(), static_cast<u32>(file.size()), name);
}

TEST(Sysconf, MakesTheHeadTheRecordsAndTheEndMagic) {
    const SysconfByte records[] = {{"IPL.PGS", 0}, {"IPL.E60", 1}};
    std::vector<u8> file(SYSCONF_SIZE, 0x55);
    ASSERT_TRUE(sysconf_make(records, 2, file.data()));
    // Worked by hand: the records after three offsets (two and the end's), at 12 and 21, each
    // a head byte 0x66 (a byte record, 3 << 5, of a name of 7 bytes, 6), its name and value.
    const std::vector<u8> expected =
        sysconf_of({{0, std::string("SCv0\x00\x02\x00\x0C\x00\x15\x00\x1E", 12)},
                    {12, std::string("\x66IPL.PGS\x00", 9)},
                    {21, std::string("\x66IPL.E60\x01", 9)},
                    {SYSCONF_SIZE - 4, "SCed"}});
    EXPECT_EQ(file, expected);
    EXPECT_EQ(byte_of(file, "IPL.PGS"), 0);
    EXPECT_EQ(byte_of(file, SYSCONF_IPL_E60), 1);
    // No records: the head, the end's offset and the end magic.
    ASSERT_TRUE(sysconf_make(records, 0, file.data()));
    EXPECT_EQ(file, sysconf_of(
                        {{0, std::string("SCv0\x00\x00\x00\x08", 8)}, {SYSCONF_SIZE - 4, "SCed"}}));
    EXPECT_EQ(byte_of(file, "IPL.PGS"), std::nullopt);
}

TEST(Sysconf, MakesRecordsThatFitAndRefusesOthers) {
    const std::string longest(SYSCONF_NAME_MAX, 'N');
    const std::string too_long(SYSCONF_NAME_MAX + 1, 'N');
    // A record of a name of 32 bytes takes 34 bytes and an offset of 2: with the head (6), the
    // end's offset (2) and the end magic (4), 454 of them fit the 16 KiB, 455 do not.
    const struct {
        const char* what;
        std::string name;
        u32 count;
        bool fits;
    } kCases[] = {
        {"a name of the longest", longest, 1, true},
        {"a name too long", too_long, 1, false},
        {"an empty name", "", 1, false},
        {"as many as fit", longest, 454, true},
        {"one more than fit", longest, 455, false},
    };
    for (const auto& c : kCases) {
        const std::vector<SysconfByte> records(c.count, SysconfByte{c.name.c_str(), 7});
        std::vector<u8> file(SYSCONF_SIZE, 0x55);
        EXPECT_EQ(sysconf_make(records.data(), c.count, file.data()), c.fits) << c.what;
        if (c.fits) {
            EXPECT_EQ(byte_of(file, c.name.c_str()), 7) << c.what;
            EXPECT_EQ(std::string(file.end() - 4, file.end()), "SCed") << c.what;
        } else {
            EXPECT_EQ(file, std::vector<u8>(SYSCONF_SIZE, 0x55)) << c.what << ": untouched";
        }
    }
    // The records end at the end magic at most: 454 of the longest and one of a name of 24
    // bytes take the file up to it, one of 25 bytes the end magic's first byte.
    for (const u32 last : {24u, 25u}) {
        const std::string name(last, 'L');
        std::vector<SysconfByte> records(454, SysconfByte{longest.c_str(), 7});
        records.push_back({name.c_str(), 9});
        std::vector<u8> file(SYSCONF_SIZE, 0x55);
        const u32 count = static_cast<u32>(records.size());
        ASSERT_EQ(sysconf_make(records.data(), count, file.data()), last == 24) << last;
        if (last == 24) {
            EXPECT_EQ(load_be16(file.data() + SYSCONF_OFFSETS + 2 * count), SYSCONF_SIZE - 4);
            EXPECT_EQ(byte_of(file, name.c_str()), 9);
            EXPECT_EQ(std::string(file.end() - 4, file.end()), "SCed");
        }
    }
}

TEST(Sysconf, FindsAByteRecordByItsWholeName) {
    // Four records: a byte record, one of another type (an array, 1 << 5) of the name asked
    // for, a byte record of a shorter name and one of a longer name.
    const std::vector<u8> file = sysconf_of({
        {0, std::string("SCv0\x00\x04\x00\x10\x00\x19\x00\x22\x00\x2A\x00\x34", 16)},
        {0x10, std::string("\x66IPL.E60\x01", 9)},
        {0x19, std::string("\x26IPL.PGS\x01", 9)},
        {0x22, std::string("\x65IPL.AR\x02", 8)},
        {0x2A, std::string("\x67IPL.CDIR\x03", 10)},
    });
    const struct {
        const char* name;
        std::optional<u8> value;
    } kCases[] = {
        {"IPL.E60", 1},
        {"IPL.PGS", std::nullopt},
        {"IPL.AR", 2},
        {"IPL.CDIR", 3},
        {"IPL.A", std::nullopt},
        {"IPL.ARX", std::nullopt},
        {"ipl.e60", std::nullopt},
        {"IPL.E6", std::nullopt},
        {"BT.DINF", std::nullopt},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(byte_of(file, c.name), c.value) << c.name;
    }
}

TEST(Sysconf, ShortCutAndOddFilesHoldNoRecord) {
    const std::string head = std::string("SCv0\x00\x01\x00\x0A\x00\x13", 10);
    const std::string record = std::string("\x66IPL.E60\x01", 9);
    const std::vector<u8> whole = sysconf_of({{0, head}, {10, record}}, 19);
    ASSERT_EQ(byte_of(whole, SYSCONF_IPL_E60), 1);
    const struct {
        const char* what;
        std::vector<u8> file;
    } kCases[] = {
        {"no bytes", {}},
        {"the magic alone", sysconf_of({{0, "SCv0"}}, 4)},
        {"the magic and half the count", sysconf_of({{0, "SCv0"}}, 5)},
        {"another magic", sysconf_of({{0, "SCv1" + head.substr(4)}, {10, record}}, 19)},
        {"the end magic first", sysconf_of({{0, "SCed" + head.substr(4)}, {10, record}}, 19)},
        {"cut in the offsets", {whole.begin(), whole.begin() + 7}},
        {"cut in the record's name", {whole.begin(), whole.begin() + 14}},
        {"cut before the record's value", {whole.begin(), whole.begin() + 18}},
        {"a count of none",
         sysconf_of({{0, head.substr(0, 5) + '\0' + head.substr(6)}, {10, record}}, 19)},
        {"an offset past the bytes", sysconf_of({{0, head.substr(0, 6) + "\x40\x00"}}, 19)},
        {"a count past the offsets", sysconf_of({{0, std::string("SCv0\x00\x09", 6)}}, 8)},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(byte_of(c.file, SYSCONF_IPL_E60), std::nullopt) << c.what;
    }
}

} // namespace
