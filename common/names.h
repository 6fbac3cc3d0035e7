// File names as the console's text font shows them. The font holds one glyph per Latin-1
// character; names on the card are UTF-16 (long names) or bytes as stored (8.3 names). The
// menus, the messages that name a file and the host tools all show a name through font_name.
#pragma once

#include "platform/gctypes.h"

// Converts the NUL-terminated UTF-16 name to the console font's 8-bit set, into out (size
// bytes, at least 1, always NUL-terminated): each printable Latin-1 character (0x20-0x7E,
// 0xA0-0xFF) as its own byte, every other character as '?': control characters (which the
// console would act on), characters beyond Latin-1 (a surrogate pair is one character) and
// lone surrogates. Characters beyond size - 1 are not written. Returns the number of
// characters of the whole name.
u32 font_name(const char16_t* name, char* out, u32 size);

// The same for a name of bytes (an 8.3 name as stored), each byte taken as a Latin-1 character.
u32 font_name(const char* name, char* out, u32 size);

// A shown name cut to the columns of a menu or a message.
constexpr u32 CUT_MAX = 80;
struct CutName {
    char text[CUT_MAX + 1];
};
// The mark that stands in a cut name's last column: the name goes on.
constexpr char CUT_MARK = '~';

// shown (in the font's set) as it fits room columns (1 to CUT_MAX): whole when it has at most
// room characters, otherwise its first room - 1 characters and CUT_MARK.
CutName cut_name(const char* shown, u32 room);

// Writes the UTF-16 name as UTF-8 into out (size bytes, NUL-terminated). False, with out
// undefined, when the name holds a lone surrogate (no UTF-8 spells it) or does not fit.
bool utf16_to_utf8(const char16_t* name, char* out, u32 size);
