// zlib streams made without zlib, for the builds that have none (PowerPC): stored blocks for any
// bytes, and a fixed-code block of one byte repeated, the shape of a zlib bomb (each 258 bytes
// of output take 13 bits).
#pragma once

#include "platform/gctypes.h"

#include <vector>

namespace netload_test {

inline u32 adler32(const std::vector<u8>& data) {
    u32 a = 1, b = 0;
    for (const u8 byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

inline void put_adler(std::vector<u8>& z, u32 adler) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        z.push_back(static_cast<u8>(adler >> shift));
    }
}

// data as a zlib stream of stored blocks of at most 65535 bytes.
inline std::vector<u8> stored_stream(const std::vector<u8>& data) {
    std::vector<u8> z = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = data.size() - at < 65535 ? data.size() - at : 65535;
        z.push_back(at + n == data.size() ? 1 : 0);
        z.push_back(static_cast<u8>(n));
        z.push_back(static_cast<u8>(n >> 8));
        z.push_back(static_cast<u8>(~n));
        z.push_back(static_cast<u8>(~n >> 8));
        z.insert(z.end(), data.begin() + static_cast<long>(at),
                 data.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < data.size());
    put_adler(z, adler32(data));
    return z;
}

// Bits into a deflate stream, least significant first; Huffman codes most significant first.
struct BitWriter {
    std::vector<u8> bytes = {0x78, 0x01};
    u32 used = 8;
    void bit(u32 b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() = static_cast<u8>(bytes.back() | b << used++);
    }
    void value(u32 v, u32 n) {
        for (u32 i = 0; i < n; ++i) {
            bit(v >> i & 1);
        }
    }
    void code(u32 c, u32 n) {
        for (u32 i = n; i-- > 0;) {
            bit(c >> i & 1);
        }
    }
};

// count (1 + a multiple of 258) copies of byte 0 as one fixed-code block: the literal, then
// matches of 258 at distance 1.
inline std::vector<u8> zeros_stream(u32 count) {
    BitWriter w;
    w.value(1, 1);   // the last block
    w.value(1, 2);   // fixed codes
    w.code(0x30, 8); // literal 0
    for (u32 n = 1; n < count; n += 258) {
        w.code(0xC5, 8); // length 258 (symbol 285)
        w.code(0, 5);    // distance 1
    }
    w.code(0, 7); // end of block
    std::vector<u8> z = w.bytes;
    put_adler(z, adler32(std::vector<u8>(count, 0)));
    return z;
}

} // namespace netload_test
