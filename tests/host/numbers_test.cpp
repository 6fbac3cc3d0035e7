// Numbers in text: a whole text is one number or none, in its type's range and the caller's, and
// numbers shown in hexadecimal as the messages and the trace show them.
#include "host/numbers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace {

// A text and the 32-bit number it reads as, if any.
struct TextCase {
    const char* text;
    std::optional<u32> value;
};

TEST(Number, IsTheWholeTextInDecimalWithinTheTypeAndTheRange) {
    const TextCase cases[] = {
        {"0", 0u},
        {"42", 42u},
        {"007", 7u}, // leading zeros are digits like any other
        {"4294967295", 0xFFFFFFFFu},
        // Past 32 bits: not wrapped round to a small number.
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        // Nothing, or anything but digits around or among them.
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt}, // hexadecimal only where asked for
        {"ten", std::nullopt},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(host::number<u32>(c.text), c.value) << '"' << c.text << '"';
    }
    // The type's own range: a byte is not 256, a 64-bit number is all twenty digits.
    EXPECT_EQ(host::number<u8>("255"), u8{255});
    EXPECT_EQ(host::number<u8>("256"), std::nullopt);
    EXPECT_EQ(host::number<u64>("18446744073709551615"), std::numeric_limits<u64>::max());
    EXPECT_EQ(host::number<u64>("18446744073709551616"), std::nullopt);
}

TEST(Number, RefusesWhatLiesOutsideTheRangeAtEitherEnd) {
    EXPECT_EQ(host::number<u32>("0", 1), std::nullopt);
    EXPECT_EQ(host::number<u32>("1", 1), 1u);
    EXPECT_EQ(host::number<u16>("1021", 1, 1021), u16{1021});
    EXPECT_EQ(host::number<u16>("1022", 1, 1021), std::nullopt);
    // A number past the type is refused even where the range would take it.
    EXPECT_EQ(host::number<u16>("65536", 0, 65535), std::nullopt);
}

TEST(HexNumber, TakesDigitsOfEitherCaseAfterAnOptionalPrefix) {
    const TextCase cases[] = {
        {"ff", 0xFFu},
        {"FF", 0xFFu},
        {"0xfF", 0xFFu},
        {"0X80004000", 0x80004000u},
        {"ffffffff", 0xFFFFFFFFu},
        {"100000000", std::nullopt}, // 33 bits
        {"", std::nullopt},
        {"0x", std::nullopt}, // a prefix and no digits
        {"x1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"-1", std::nullopt},
        {"0x-1", std::nullopt},
        {"12g", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(host::hex_number<u32>(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(host::hex_number<u16>("0", 1), std::nullopt);
    EXPECT_EQ(host::hex_number<u32>("FFFFFF", 0, 0xFFFFFF), 0xFFFFFFu);
    EXPECT_EQ(host::hex_number<u32>("1000000", 0, 0xFFFFFF), std::nullopt);
}

TEST(Hex, ShowsZeroXAndAtLeastTheDigitsAsked) {
    struct Case {
        u64 value;
        int digits;
        host::Letters letters;
        const char* text;
    };
    constexpr auto kCapital = host::Letters::Capital;
    constexpr auto kSmall = host::Letters::Small;
    const Case cases[] = {
        {0, 0, kCapital, "0x0"},
        {0x1F, 0, kCapital, "0x1F"},
        {0x1F, 8, kCapital, "0x0000001F"},
        {0xCC000000, 8, kCapital, "0xCC000000"},
        {5, 4, kCapital, "0x0005"},
        {0x12345, 4, kCapital, "0x12345"}, // the digits asked are the least, not the most
        {0xABCDEF, 8, kSmall, "0x00abcdef"},
        {std::numeric_limits<u64>::max(), 0, kCapital, "0xFFFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::hex(c.value, c.digits, c.letters), c.text);
    }
}

TEST(Hex, ReadsBackAsTheNumberItShows) {
    for (const u32 v : {0u, 1u, 0x1Fu, 0x80004000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(host::hex_number<u32>(host::hex(v)), v);
        EXPECT_EQ(host::hex_number<u32>(host::hex(v, 8, host::Letters::Small)), v);
    }
}

} // namespace
