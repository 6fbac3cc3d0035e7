// UTF-8 path elements, decoded to the UTF-16 units that long names are stored in, and those units
// folded to upper case for comparing names.
#pragma once

#include "platform/gctypes.h"

// Decodes the UTF-8 sequence at *p and moves *p past it. Gives the code point, or -1 for a
// malformed sequence (a stray continuation byte, a truncated or overlong sequence, a surrogate,
// a value above U+10FFFF), after which *p is past the first byte only.
inline s32 utf8_next(const char** p) {
    const auto* s = reinterpret_cast<const u8*>(*p);
    const u8 lead = s[0];
    u32 len = 0;
    s32 cp = 0;
    if (lead < 0x80) {
        *p += 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4;
        cp = lead & 0x07;
    } else {
        *p += 1;
        return -1;
    }
    for (u32 i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *p += 1;
            return -1;
        }
        cp = cp << 6 | (s[i] & 0x3F);
    }
    constexpr s32 shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *p += 1;
        return -1;
    }
    *p += len;
    return cp;
}

// Writes code point cp as UTF-16 to out (room for 2 units) and gives the units written.
inline u32 utf16_put(s32 cp, char16_t* out) {
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// The upper-case form of a UTF-16 unit, as long names are compared without regard to case: the
// simple mapping of Unicode (one unit to one unit) for Basic Latin, the Latin-1 Supplement, Latin
// Extended-A, Greek and Coptic, Cyrillic and its Supplement; every other unit, and a letter whose
// upper case is no single unit (such as U+00DF), stands as it is.
constexpr char16_t fat_upcase(char16_t c) {
    const auto minus = [](char16_t u, u32 d) { return static_cast<char16_t>(u - d); };
    const bool odd = (c & 1) != 0;
    if (c < 0x80) {
        return c >= u'a' && c <= u'z' ? minus(c, 0x20) : c;
    }
    if (c < 0x100) {
        if (c == 0xB5) {
            return 0x39C; // micro sign: capital mu
        }
        if (c == 0xFF) {
            return 0x178;
        }
        return c >= 0xE0 && c != 0xF7 ? minus(c, 0x20) : c;
    }
    if (c < 0x180) {
        // Pairs of capital and small letter, the capital even, except two runs where it is odd.
        if (c == 0x131) {
            return u'I'; // dotless i
        }
        if (c == 0x17F) {
            return u'S'; // long s
        }
        if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x178) {
            return c;
        }
        const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        return odd != odd_capitals ? minus(c, 1) : c;
    }
    if (c >= 0x370 && c < 0x400) {
        switch (c) {
        case 0x371:
        case 0x373:
        case 0x377:
            return minus(c, 1);
        case 0x3AC:
            return 0x386;
        case 0x3C2:
            return 0x3A3; // final sigma
        case 0x3CC:
            return 0x38C;
        case 0x3CD:
        case 0x3CE:
            return minus(c, 0x3F);
        case 0x3D0:
            return 0x392;
        case 0x3D1:
            return 0x398;
        case 0x3D5:
            return 0x3A6;
        case 0x3D6:
            return 0x3A0;
        case 0x3D7:
            return 0x3CF;
        case 0x3F0:
            return 0x39A;
        case 0x3F1:
            return 0x3A1;
        case 0x3F2:
            return 0x3F9;
        case 0x3F3:
            return 0x37F;
        case 0x3F5:
            return 0x395;
        case 0x3F8:
        case 0x3FB:
            return minus(c, 1);
        default:
            break;
        }
        if (c >= 0x37B && c <= 0x37D) {
            return static_cast<char16_t>(c + 0x82);
        }
        if (c >= 0x3AD && c <= 0x3AF) {
            return minus(c, 0x25);
        }
        if (c >= 0x3B1 && c <= 0x3CB) {
            return minus(c, 0x20);
        }
        return c >= 0x3D9 && c <= 0x3EF && odd ? minus(c, 1) : c;
    }
    if (c >= 0x400 && c < 0x530) {
        if (c >= 0x430 && c <= 0x44F) {
            return minus(c, 0x20);
        }
        if (c >= 0x450 && c <= 0x45F) {
            return minus(c, 0x50);
        }
        if (c == 0x4CF) {
            return 0x4C0;
        }
        // Pairs of capital and small letter, the capital even, except from U+04C1 to U+04CE.
        const bool paired = (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
                            (c >= 0x4C1 && c <= 0x4CE) || c >= 0x4D0;
        const bool odd_capitals = c >= 0x4C1 && c <= 0x4CE;
        return paired && odd != odd_capitals ? minus(c, 1) : c;
    }
    return c;
}
