// Names in the console font's set: what the menus, the messages and the tools show of a name.
// The font holds the printable Latin-1 characters; the console acts on control characters, so
// none may reach it from a name.
#include "common/names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string shown(const std::u16string& name, u32 size = 256) {
    std::string out(size, '\x55');
    const u32 chars = font_name(name.c_str(), out.data(), size);
    EXPECT_EQ(chars, [&] {
        // One character per unit, a surrogate pair counted once.
        u32 n = 0;
        for (size_t i = 0; i < name.size(); ++i, ++n) {
            if (name[i] >= 0xD800 && name[i] <= 0xDBFF && i + 1 < name.size() &&
                name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
                ++i;
            }
        }
        return n;
    }()) << std::string(name.begin(), name.end());
    return out.c_str();
}

TEST(FontName, LatinOneCharactersShowAsThemselvesOthersAsQuestionMarks) {
    const struct {
        std::u16string name;
        std::string shown;
    } kCases[] = {
        {u"My Homebrew Game.elf", "My Homebrew Game.elf"},
        {u"snes9x_gx_emulator.dol", "snes9x_gx_emulator.dol"},
        // Latin-1 letters are the font's own bytes.
        {u"Se\u00f1or \u00c5ngstr\u00f6m \u00e9t\u00e9.dol",
         "Se\xf1or \xc5ngstr\xf6m \xe9t\xe9.dol"},
        {u"\u00a0\u00ff", "\xa0\xff"},
        // Control characters, C0, DEL and C1, which the console would act on or drop.
        {u"a\u001b[2Jb\nc\u007f\u0080\u009f.elf", "a?[2Jb?c???.elf"},
        // Beyond Latin-1: one '?' per character, a surrogate pair included.
        {u"\u20ac \u65e5\u672c \U0001F600.dol", "? ?? ?.dol"},
        // A lone surrogate, of either half.
        {u"a\xd800"
         u"b\xdc00"
         u"c",
         "a?b?c"},
        {u"", ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(shown(c.name), c.shown) << c.shown;
    }
}

TEST(FontName, WritesWhatFitsAndCountsTheWholeName) {
    EXPECT_EQ(shown(u"ABCDEFG", 4), "ABC");
    EXPECT_EQ(shown(u"\U0001F600\U0001F600x", 3), "??");
    EXPECT_EQ(shown(u"ABC", 1), "");
    // A name of 255 units, the longest long name.
    EXPECT_EQ(shown(std::u16string(255, u'n'), 80), std::string(79, 'n'));
}

TEST(FontName, BytesOfAShortNameAreTakenAsLatinOne) {
    char out[16];
    EXPECT_EQ(font_name("A\x1b"
                        "B\x7f"
                        ".\xe9\x85",
                        out, sizeof out),
              7u);
    EXPECT_STREQ(out, "A?B?.\xe9?");
    EXPECT_EQ(font_name("BOOT.ELF", out, 5), 8u);
    EXPECT_STREQ(out, "BOOT");
}

TEST(CutName, ANameLongerThanTheRoomEndsInTheMark) {
    const struct {
        const char* shown;
        u32 room;
        const char* cut;
    } kCases[] = {
        {"MYHOME~1.ELF", 12, "MYHOME~1.ELF"},
        {"My Homebrew Game.elf", 21, "My Homebrew Game.elf"},
        {"My Homebrew Game.elf", 20, "My Homebrew Game.elf"},
        {"My Homebrew Game.elf", 19, "My Homebrew Game.e~"},
        {"My Homebrew Game.elf", 12, "My Homebrew~"},
        {"ab", 1, "~"},
        {"", 5, ""},
    };
    for (const auto& c : kCases) {
        EXPECT_STREQ(cut_name(c.shown, c.room).text, c.cut) << c.shown << " in " << c.room;
    }
    const std::string longest(CUT_MAX + 1, 'x');
    EXPECT_EQ(cut_name(longest.c_str(), CUT_MAX).text, std::string(CUT_MAX - 1, 'x') + "~");
}

TEST(Utf16ToUtf8, SpellsEveryCharacterAndRefusesLoneSurrogates) {
    char out[64];
    ASSERT_TRUE(utf16_to_utf8(u"a\u00e9\u20ac\U0001F600", out, sizeof out));
    EXPECT_STREQ(out, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    ASSERT_TRUE(utf16_to_utf8(u"", out, 1));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(utf16_to_utf8(u"a\xd800", out, sizeof out));
    EXPECT_FALSE(utf16_to_utf8(u"\xdc00"
                               u"a",
                               out, sizeof out));
    // Exactly the room, and one byte short of it.
    EXPECT_TRUE(utf16_to_utf8(u"\u00e9\u00e9", out, 5));
    EXPECT_FALSE(utf16_to_utf8(u"\u00e9\u00e9", out, 4));
    // The longest name of three-byte characters fits the room the program table gives it.
    const std::u16string longest(255, u'\u65e5');
    std::string big(255 * 3 + 1, '\0');
    EXPECT_TRUE(utf16_to_utf8(longest.c_str(), big.data(), static_cast<u32>(big.size())));
    EXPECT_EQ(std::string(big.c_str()).size(), 255u * 3);
}

} // namespace
