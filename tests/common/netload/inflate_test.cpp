// Our inflate against zlib's on the same streams: what zlib's deflate makes at each level and
// strategy, every prefix of a stream, every byte of a stream corrupted. The reference takes a
// stream as ours must: whole, checksum right, no byte after it, the output within its room.
#include "common/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// zlib's inflate of the whole of in into room bytes: the output, or nullopt.
std::optional<std::vector<u8>> reference(const std::vector<u8>& in, u32 room) {
    // Z_FINISH asks for the whole stream in one call, so too small a room or a cut stream comes
    // back as something other than Z_STREAM_END.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return std::nullopt;
    }
    // The spare byte keeps out.data() from being null when room is 0, which inflate would refuse
    // as a bad argument. avail_out leaves it out, so it adds no room.
    std::vector<u8> out(room + 1);
    z.next_in = const_cast<u8*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = room;
    const int r = inflate(&z, Z_FINISH);
    // inflate stops right after the checksum and still says Z_STREAM_END when bytes follow; only
    // avail_in shows them.
    const bool whole = r == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? std::optional(out) : std::nullopt;
}

// Ours into room bytes, with guard bytes after the room that must stay as they were.
std::optional<std::vector<u8>> ours(const std::vector<u8>& in, u32 room, s32* result = nullptr) {
    // 64 bytes of 0xA5 follow the room. They and len are checked before the result is looked at,
    // so a refused stream must keep within the room too.
    std::vector<u8> out(room + 64, 0xA5);
    u32 len = 0;
    const s32 r = zlib_inflate(in.data(), static_cast<u32>(in.size()), out.data(), room, &len);
    for (u32 i = room; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xA5) << "written past the room at " << i;
    }
    EXPECT_LE(len, room);
    // Stored before the early return below: callers want the code most when there is no output.
    if (result != nullptr) {
        *result = r;
    }
    if (r != INFLATE_OK) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// window_bits is the base-2 logarithm of the window: 15 lets matches reach back 32 KiB, 9 only 512
// bytes.
std::vector<u8> deflate_with(const std::vector<u8>& data, int level, int strategy,
                             int window_bits = 15) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    // deflateBound depends on the settings given to deflateInit2, so it comes after it. With that
    // much room a single Z_FINISH call must reach Z_STREAM_END.
    std::vector<u8> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<u8*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Inputs of the kinds a program holds: code-like bytes, text, runs, noise.
std::vector<std::vector<u8>> inputs() {
    std::vector<u8> text;
    const std::string words = "loading section .text @ 0x80004000 (0x00000830 bytes)\n";
    while (text.size() < 50000) {
        text.insert(text.end(), words.begin(), words.end());
        // Each round adds 54 bytes and a digit taken from the size so far, so the digits
        // alternate: 54 gives '4', 109 gives '9'.
        text.push_back(static_cast<u8>('0' + text.size() % 10));
    }
    // A stored block holds at most 65535 bytes, so at level 0 these 70000 need more than one.
    std::vector<u8> noise(70000);
    u32 x = 12345;
    for (u8& b : noise) {
        x = x * 1103515245 + 12345;
        // The low bits of such a generator repeat after a few steps, so the byte comes from bits
        // 16 to 23. The fixed start makes every run the same.
        b = static_cast<u8>(x >> 16);
    }
    std::vector<u8> code(40000);
    for (size_t i = 0; i < code.size(); ++i) {
        // Every fourth byte stays within 0x38 to 0x3F and changes every 256 bytes: at 1024 it is
        // 0x38 + 4 = 0x3C. The others climb slowly: at 5 it is 65 >> 3 = 8.
        code[i] = static_cast<u8>(i % 4 == 0 ? 0x38 + (i >> 8) % 8 : (i * 13) >> 3);
    }
    return {{}, {0x42}, text, noise, code, std::vector<u8>(300000, 0)};
}

TEST(Inflate, GivesWhatZlibGivesForEveryLevelAndStrategy) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const std::vector<u8>& data : inputs()) {
        for (const int level : {0, 1, 6, 9}) {
            for (const int strategy : strategies) {
                for (const int window : {9, 15}) {
                    const std::vector<u8> z = deflate_with(data, level, strategy, window);
                    // Exactly the output's size: a stream that fills its room to the last byte
                    // must be taken.
                    const u32 room = static_cast<u32>(data.size());
                    const auto want = reference(z, room);
                    // The reference must give the data back first, so that a difference below can
                    // only come from ours.
                    ASSERT_TRUE(want.has_value());
                    ASSERT_EQ(*want, data);
                    EXPECT_EQ(ours(z, room), want)
                        << data.size() << " bytes, level " << level << ", strategy " << strategy;
                }
            }
        }
    }
}

TEST(Inflate, RefusesAStreamThatWritesPastItsRoom) {
    for (const std::vector<u8>& data : inputs()) {
        // There is no room one byte short of nothing: 0 - 1 would wrap to 4294967295. The one-byte
        // input gives a room of 0.
        if (data.empty()) {
            continue;
        }
        const std::vector<u8> z = deflate_with(data, 6, Z_DEFAULT_STRATEGY);
        const u32 room = static_cast<u32>(data.size()) - 1;
        EXPECT_FALSE(reference(z, room));
        s32 r = 0;
        EXPECT_FALSE(ours(z, room, &r));
        EXPECT_EQ(r, INFLATE_TOO_LONG);
    }
}

TEST(Inflate, RefusesEveryPrefixOfAStream) {
    const std::vector<u8> data = inputs()[2];
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        // Level 0 makes stored blocks whatever the strategy; level 9 makes compressed ones.
        for (const int level : {0, 9}) {
            const std::vector<u8> z =
                deflate_with({data.begin(), data.begin() + 3000}, level, strategy);
            // From no bytes at all to all but the checksum's last. The room holds the full 3000
            // bytes, so the longest prefixes can give the whole output and must still be refused.
            for (size_t n = 0; n < z.size(); ++n) {
                const std::vector<u8> prefix(z.begin(), z.begin() + static_cast<long>(n));
                EXPECT_FALSE(reference(prefix, 3000)) << n;
                s32 r = 0;
                EXPECT_FALSE(ours(prefix, 3000, &r)) << n << " of " << z.size();
                // Cut inside the stream, or inside its checksum.
                EXPECT_TRUE(r == INFLATE_TRUNCATED || r == INFLATE_BROKEN) << n << ": " << r;
            }
        }
    }
}

TEST(Inflate, AgreesWithZlibOnEveryCorruptedByte) {
    const std::vector<u8> data = inputs()[2];
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
        const std::vector<u8> z = deflate_with({data.begin(), data.begin() + 2000}, 9, strategy);
        for (size_t i = 0; i < z.size(); ++i) {
            for (const u8 flip : {0x01, 0x10, 0xFF}) {
                std::vector<u8> bad = z;
                // One byte is changed at a time, by its lowest bit, by bit 4 or by all eight.
                bad[i] ^= flip;
                // No outcome is presumed: both must refuse, or both give the same bytes. The room
                // is twice the data's 2000 bytes, so a corrupted stream may run past the right
                // length without being refused for that alone.
                EXPECT_EQ(ours(bad, 4000), reference(bad, 4000))
                    << "byte " << i << " ^ " << int(flip) << ", strategy " << strategy;
            }
        }
    }
}

TEST(Inflate, TellsTheFailuresApart) {
    const std::vector<u8> data(1000, 'x');
    std::vector<u8> z = deflate_with(data, 6, Z_DEFAULT_STRATEGY);
    struct Case {
        const char* name;
        std::vector<u8> stream;
        s32 result;
    };
    std::vector<u8> checksum = z;
    // Only the last byte of the stored Adler-32 changes; the compressed data before it still
    // inflates to the right bytes.
    checksum.back() ^= 0x40;
    std::vector<u8> trailing = z;
    trailing.push_back(0);
    // The header's check bits right, with the preset-dictionary flag: a sender has none to give.
    std::vector<u8> dictionary = {0x78, 0xBB, 0, 0, 0, 1};
    std::vector<u8> method = z;
    // The low four bits name the method, 8 for deflate; the high four, the window's size, stay as
    // they were.
    method[0] = 0x79;
    const Case cases[] = {
        {"checksum", checksum, INFLATE_CHECKSUM},
        {"trailing byte", trailing, INFLATE_TRAILING},
        {"preset dictionary", dictionary, INFLATE_BROKEN},
        {"method 9", method, INFLATE_BROKEN},
        {"empty", {}, INFLATE_TRUNCATED},
    };
    for (const Case& c : cases) {
        s32 r = 0;
        // 2000 bytes are twice what the data needs, so a lack of room cannot hide the failure
        // meant.
        EXPECT_FALSE(ours(c.stream, 2000, &r)) << c.name;
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_FALSE(reference(c.stream, 2000)) << c.name;
    }
}

} // namespace
