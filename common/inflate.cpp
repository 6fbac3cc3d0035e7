#include "common/inflate.h"

namespace {

// A canonical Huffman code (RFC 1951, 3.2.2) as the decoder walks it: the number of codes of
// each length, and the symbols ordered by code.
constexpr u32 MAX_BITS = 15;
constexpr u32 MAX_LITERALS = 288;
constexpr u32 MAX_DISTANCES = 30;
struct Huffman {
    u16 count[MAX_BITS + 1];
    u16 symbol[MAX_LITERALS];
};

// Where the decoder is: input bytes and their bits (least significant first), the output.
struct Stream {
    const u8* in;
    u32 in_len;
    u32 in_pos;
    u32 bit_buffer;
    u32 bit_count;
    u8* out;
    u32 room;
    u32 out_pos;
};

Huffman lengths_code;
Huffman literal_code;
Huffman distance_code;
u16 code_lengths[MAX_LITERALS + MAX_DISTANCES];

// The lengths of the code-length code's symbols come in this order (RFC 1951, 3.2.7).
constexpr u8 kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Length symbols 257 to 285: base length and extra bits; distance symbols 0 to 29 likewise.
constexpr u16 kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr u32 END_OF_BLOCK = 256;

// The next n bits (n at most 16) into *value: false when the input ends first.
bool bits(Stream& s, u32 n, u32* value) {
    while (s.bit_count < n) {
        if (s.in_pos == s.in_len) {
            return false;
        }
        s.bit_buffer |= u32{s.in[s.in_pos++]} << s.bit_count;
        s.bit_count += 8;
    }
    *value = s.bit_buffer & ((1u << n) - 1);
    s.bit_buffer >>= n;
    s.bit_count -= n;
    return true;
}

// Builds h from the code lengths of n symbols. False for an over-subscribed set, and for an
// incomplete one unless it has no code at all or (where single is true) one code of one bit,
// which is what zlib accepts; a code that is not in the set is then refused when it is met.
bool build(Huffman& h, const u16* lengths, u32 n, bool single) {
    for (u16& c : h.count) {
        c = 0;
    }
    u32 longest = 0;
    for (u32 i = 0; i < n; ++i) {
        ++h.count[lengths[i]];
        longest = lengths[i] > longest ? lengths[i] : longest;
    }
    s32 left = 1;
    u16 offsets[MAX_BITS + 1];
    offsets[1] = 0;
    for (u32 len = 1; len <= MAX_BITS; ++len) {
        left = left * 2 - h.count[len];
        if (left < 0) {
            return false;
        }
        if (len < MAX_BITS) {
            offsets[len + 1] = static_cast<u16>(offsets[len] + h.count[len]);
        }
    }
    if (left > 0 && longest != 0 && !(single && longest == 1)) {
        return false;
    }
    for (u32 i = 0; i < n; ++i) {
        if (lengths[i] != 0) {
            h.symbol[offsets[lengths[i]]++] = static_cast<u16>(i);
        }
    }
    return true;
}

// The next symbol of code h into *symbol. INFLATE_OK, INFLATE_TRUNCATED, or INFLATE_BROKEN for
// a code that is not in the set.
s32 decode(Stream& s, const Huffman& h, u32* symbol) {
    s32 code = 0;
    s32 first = 0;
    s32 index = 0;
    for (u32 len = 1; len <= MAX_BITS; ++len) {
        u32 bit = 0;
        if (!bits(s, 1, &bit)) {
            return INFLATE_TRUNCATED;
        }
        code |= static_cast<s32>(bit);
        const s32 count = h.count[len];
        if (code - count < first) {
            *symbol = h.symbol[index + (code - first)];
            return INFLATE_OK;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return INFLATE_BROKEN;
}

// A stored block: its length, the length's complement, the bytes.
s32 stored(Stream& s) {
    s.bit_buffer = 0;
    s.bit_count = 0;
    if (s.in_len - s.in_pos < 4) {
        return INFLATE_TRUNCATED;
    }
    const u32 len = s.in[s.in_pos] | u32{s.in[s.in_pos + 1]} << 8;
    const u32 nlen = s.in[s.in_pos + 2] | u32{s.in[s.in_pos + 3]} << 8;
    s.in_pos += 4;
    if (len != (~nlen & 0xFFFF)) {
        return INFLATE_BROKEN;
    }
    if (s.in_len - s.in_pos < len) {
        return INFLATE_TRUNCATED;
    }
    if (s.room - s.out_pos < len) {
        return INFLATE_TOO_LONG;
    }
    for (u32 i = 0; i < len; ++i) {
        s.out[s.out_pos++] = s.in[s.in_pos++];
    }
    return INFLATE_OK;
}

// The symbols of a Huffman-coded block, up to its end-of-block code.
s32 codes(Stream& s, const Huffman& literals, const Huffman& distances) {
    while (true) {
        u32 symbol = 0;
        if (const s32 r = decode(s, literals, &symbol); r != INFLATE_OK) {
            return r;
        }
        if (symbol < END_OF_BLOCK) {
            if (s.out_pos == s.room) {
                return INFLATE_TOO_LONG;
            }
            s.out[s.out_pos++] = static_cast<u8>(symbol);
            continue;
        }
        if (symbol == END_OF_BLOCK) {
            return INFLATE_OK;
        }
        symbol -= END_OF_BLOCK + 1;
        if (symbol >= 29) {
            return INFLATE_BROKEN;
        }
        u32 extra = 0;
        if (!bits(s, kLengthExtra[symbol], &extra)) {
            return INFLATE_TRUNCATED;
        }
        const u32 len = kLengthBase[symbol] + extra;
        if (const s32 r = decode(s, distances, &symbol); r != INFLATE_OK) {
            return r;
        }
        if (symbol >= MAX_DISTANCES) {
            return INFLATE_BROKEN;
        }
        if (!bits(s, kDistanceExtra[symbol], &extra)) {
            return INFLATE_TRUNCATED;
        }
        const u32 distance = kDistanceBase[symbol] + extra;
        if (distance > s.out_pos) {
            return INFLATE_BROKEN;
        }
        if (s.room - s.out_pos < len) {
            return INFLATE_TOO_LONG;
        }
        // Byte by byte: a copy may overlap the bytes it is writing.
        for (u32 i = 0; i < len; ++i) {
            s.out[s.out_pos] = s.out[s.out_pos - distance];
            ++s.out_pos;
        }
    }
}

s32 fixed(Stream& s) {
    u32 i = 0;
    for (; i < 144; ++i) {
        code_lengths[i] = 8;
    }
    for (; i < 256; ++i) {
        code_lengths[i] = 9;
    }
    for (; i < 280; ++i) {
        code_lengths[i] = 7;
    }
    for (; i < MAX_LITERALS; ++i) {
        code_lengths[i] = 8;
    }
    build(literal_code, code_lengths, MAX_LITERALS, true);
    // 32 distance codes of 5 bits, of which 30 and 31 never occur in a valid stream.
    for (i = 0; i < 32; ++i) {
        code_lengths[i] = 5;
    }
    build(distance_code, code_lengths, 32, true);
    return codes(s, literal_code, distance_code);
}

s32 dynamic(Stream& s) {
    u32 nlen = 0;
    u32 ndist = 0;
    u32 ncode = 0;
    if (!bits(s, 5, &nlen) || !bits(s, 5, &ndist) || !bits(s, 4, &ncode)) {
        return INFLATE_TRUNCATED;
    }
    nlen += 257;
    ndist += 1;
    ncode += 4;
    if (nlen > 286 || ndist > MAX_DISTANCES) {
        return INFLATE_BROKEN;
    }
    u16 lengths[19] = {};
    for (u32 i = 0; i < ncode; ++i) {
        u32 len = 0;
        if (!bits(s, 3, &len)) {
            return INFLATE_TRUNCATED;
        }
        lengths[kLengthOrder[i]] = static_cast<u16>(len);
    }
    if (!build(lengths_code, lengths, 19, false)) {
        return INFLATE_BROKEN;
    }
    u32 index = 0;
    while (index < nlen + ndist) {
        u32 symbol = 0;
        if (const s32 r = decode(s, lengths_code, &symbol); r != INFLATE_OK) {
            return r;
        }
        if (symbol < 16) {
            code_lengths[index++] = static_cast<u16>(symbol);
            continue;
        }
        u16 repeated = 0;
        u32 times = 0;
        if (symbol == 16) {
            if (index == 0) {
                return INFLATE_BROKEN;
            }
            repeated = code_lengths[index - 1];
            if (!bits(s, 2, &times)) {
                return INFLATE_TRUNCATED;
            }
            times += 3;
        } else if (symbol == 17) {
            if (!bits(s, 3, &times)) {
                return INFLATE_TRUNCATED;
            }
            times += 3;
        } else {
            if (!bits(s, 7, &times)) {
                return INFLATE_TRUNCATED;
            }
            times += 11;
        }
        if (index + times > nlen + ndist) {
            return INFLATE_BROKEN;
        }
        while (times-- != 0) {
            code_lengths[index++] = repeated;
        }
    }
    // A block with no end-of-block code could never end.
    if (code_lengths[END_OF_BLOCK] == 0) {
        return INFLATE_BROKEN;
    }
    if (!build(literal_code, code_lengths, nlen, true) ||
        !build(distance_code, code_lengths + nlen, ndist, true)) {
        return INFLATE_BROKEN;
    }
    return codes(s, literal_code, distance_code);
}

u32 adler32(const u8* p, u32 len) {
    constexpr u32 kBase = 65521;
    u32 a = 1;
    u32 b = 0;
    while (len != 0) {
        // 5552 bytes keep b below 2^32 before the reduction (as zlib's NMAX).
        u32 n = len < 5552 ? len : 5552;
        len -= n;
        while (n-- != 0) {
            a += *p++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return b << 16 | a;
}

} // namespace

s32 zlib_inflate(const u8* in, u32 in_len, u8* out, u32 room, u32* out_len) {
    Stream s{in, in_len, 0, 0, 0, out, room, 0};
    *out_len = 0;
    if (in_len < 2) {
        return INFLATE_TRUNCATED;
    }
    const u32 cmf = in[0];
    const u32 flg = in[1];
    s.in_pos = 2;
    // Method 8 (deflate) with a window of at most 32 KiB, the check bits right, no preset
    // dictionary (a sender has none to give us).
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20) != 0) {
        return INFLATE_BROKEN;
    }
    u32 last = 0;
    do {
        u32 type = 0;
        if (!bits(s, 1, &last) || !bits(s, 2, &type)) {
            return INFLATE_TRUNCATED;
        }
        s32 r = INFLATE_BROKEN;
        switch (type) {
        case 0:
            r = stored(s);
            break;
        case 1:
            r = fixed(s);
            break;
        case 2:
            r = dynamic(s);
            break;
        default:
            break;
        }
        *out_len = s.out_pos;
        if (r != INFLATE_OK) {
            return r;
        }
    } while (last == 0);
    // The Adler-32 of the output, most significant byte first, from the next whole byte.
    if (s.in_len - s.in_pos < 4) {
        return INFLATE_TRUNCATED;
    }
    u32 check = 0;
    for (u32 i = 0; i < 4; ++i) {
        check = check << 8 | in[s.in_pos++];
    }
    if (check != adler32(out, s.out_pos)) {
        return INFLATE_CHECKSUM;
    }
    return s.in_pos == in_len ? INFLATE_OK : INFLATE_TRAILING;
}
