// UTF-8 path elements, decoded to the UTF-16 units that long names are stored in.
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
