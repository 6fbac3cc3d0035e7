#include "common/names.h"

#include <cstring>

namespace {

bool high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The font's byte for code point cp: itself for a printable Latin-1 character, '?' otherwise.
char font_char(u32 cp) {
    const bool printable = (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF);
    return printable ? static_cast<char>(cp) : '?';
}

// Adds c at position n of out when there is room for it and the NUL.
void put(char* out, u32 size, u32 n, char c) {
    if (n + 1 < size) {
        out[n] = c;
        out[n + 1] = '\0';
    }
}

} // namespace

u32 font_name(const char16_t* name, char* out, u32 size) {
    out[0] = '\0';
    u32 n = 0;
    for (u32 i = 0; name[i] != u'\0'; ++i, ++n) {
        // A pair stands for one character beyond Latin-1: one '?'.
        if (high_surrogate(name[i]) && low_surrogate(name[i + 1])) {
            ++i;
            put(out, size, n, '?');
        } else {
            put(out, size, n, font_char(name[i]));
        }
    }
    return n;
}

u32 font_name(const char* name, char* out, u32 size) {
    out[0] = '\0';
    u32 n = 0;
    for (; name[n] != '\0'; ++n) {
        put(out, size, n, font_char(static_cast<unsigned char>(name[n])));
    }
    return n;
}

CutName cut_name(const char* shown, u32 room) {
    CutName cut{};
    const size_t len = strlen(shown);
    if (len <= room) {
        memcpy(cut.text, shown, len);
    } else {
        memcpy(cut.text, shown, room - 1);
        cut.text[room - 1] = CUT_MARK;
    }
    return cut;
}

bool utf16_to_utf8(const char16_t* name, char* out, u32 size) {
    u32 n = 0;
    for (u32 i = 0; name[i] != u'\0'; ++i) {
        u32 cp = name[i];
        if (high_surrogate(name[i]) && low_surrogate(name[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (high_surrogate(name[i]) || low_surrogate(name[i])) {
            return false;
        }
        u8 bytes[4];
        u32 len = 0;
        if (cp < 0x80) {
            bytes[len++] = static_cast<u8>(cp);
        } else if (cp < 0x800) {
            bytes[len++] = static_cast<u8>(0xC0 | cp >> 6);
            bytes[len++] = static_cast<u8>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            bytes[len++] = static_cast<u8>(0xE0 | cp >> 12);
            bytes[len++] = static_cast<u8>(0x80 | (cp >> 6 & 0x3F));
            bytes[len++] = static_cast<u8>(0x80 | (cp & 0x3F));
        } else {
            bytes[len++] = static_cast<u8>(0xF0 | cp >> 18);
            bytes[len++] = static_cast<u8>(0x80 | (cp >> 12 & 0x3F));
            bytes[len++] = static_cast<u8>(0x80 | (cp >> 6 & 0x3F));
            bytes[len++] = static_cast<u8>(0x80 | (cp & 0x3F));
        }
        if (n + len + 1 > size) {
            return false;
        }
        memcpy(out + n, bytes, len);
        n += len;
    }
    if (n + 1 > size) {
        return false;
    }
    out[n] = '\0';
    return true;
}
