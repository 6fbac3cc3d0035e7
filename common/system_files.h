// The console's system files that hold its settings, as its programs read them from the
// console's storage and the simulated console makes them: setting.txt, the system menu's
// settings (area, model, video standard, game region), and SYSCONF, the system configuration's
// records. The console build's video reads the console's video setting from them; the simulated
// IOS serves the two files of its TV mode.
//
// setting.txt: SETTING_TXT_SIZE bytes, lines KEY=VALUE each ended by CR LF, padded with NULs,
// scrambled byte by byte (setting_txt_scramble).
//
// SYSCONF: SYSCONF_SIZE bytes, big-endian: SYSCONF_MAGIC, the count of records, their offsets
// from the file's start and the offset of the last one's end, the records, SYSCONF_END_MAGIC in
// its last four bytes. A record: its head byte (its type, its name's length less one), its name,
// its value; a byte record's value is one byte.
#pragma once

#include "platform/gctypes.h"

#include <optional>

constexpr const char* SETTING_TXT_PATH = "/title/00000001/00000002/data/setting.txt";
constexpr u32 SETTING_TXT_SIZE = 256;
// The scrambling key at the file's first byte; it turns left by one bit per byte.
constexpr u32 SETTING_TXT_KEY = 0x73B5DBFA;
// The line that says the video standard: NTSC, PAL (also for PAL at 60 Hz) or MPAL.
constexpr const char* SETTING_TXT_VIDEO = "VIDEO";

constexpr const char* SYSCONF_PATH = "/shared2/sys/SYSCONF";
constexpr u32 SYSCONF_SIZE = 0x4000;
// The file's head: the magic, the big-endian 16-bit count of records, then one 16-bit offset per
// record and the offset of the last record's end.
constexpr u32 SYSCONF_MAGIC_AT = 0x00;
constexpr u32 SYSCONF_COUNT = 0x04;
constexpr u32 SYSCONF_OFFSETS = 0x06;
constexpr u32 SYSCONF_MAGIC_SIZE = 4;
constexpr char SYSCONF_MAGIC[] = "SCv0";
constexpr char SYSCONF_END_MAGIC[] = "SCed";
constexpr u32 SYSCONF_END_MAGIC_AT = SYSCONF_SIZE - SYSCONF_MAGIC_SIZE;
// A record: its head byte, type << SYSCONF_TYPE_SHIFT | name length - 1, then its name, then its
// value.
constexpr u32 SYSCONF_RECORD_HEAD = 0;
constexpr u32 SYSCONF_RECORD_NAME = 1;
constexpr u32 SYSCONF_TYPE_SHIFT = 5;
constexpr u8 SYSCONF_NAME_MASK = 0x1F;
constexpr u32 SYSCONF_NAME_MAX = SYSCONF_NAME_MASK + 1u;
// The type of a record whose value is one byte.
constexpr u8 SYSCONF_TYPE_BYTE = 3;
// The byte record that is 1 for PAL colour at 60 Hz on a PAL console.
constexpr const char* SYSCONF_IPL_E60 = "IPL.E60";

static_assert(sizeof SYSCONF_MAGIC == SYSCONF_MAGIC_SIZE + 1 &&
                  sizeof SYSCONF_END_MAGIC == SYSCONF_MAGIC_SIZE + 1,
              "the magics are four bytes each, stored without their NUL");
static_assert(SYSCONF_MAGIC_AT + SYSCONF_MAGIC_SIZE == SYSCONF_COUNT &&
                  SYSCONF_COUNT + 2 == SYSCONF_OFFSETS,
              "the count follows the magic, the 16-bit offsets the count");
static_assert(SYSCONF_RECORD_HEAD + 1 == SYSCONF_RECORD_NAME &&
                  SYSCONF_NAME_MASK + 1u == 1u << SYSCONF_TYPE_SHIFT &&
                  (SYSCONF_TYPE_BYTE << SYSCONF_TYPE_SHIFT | SYSCONF_NAME_MASK) <= 0xFF,
              "a record's head is one byte, its type above its name's length less one");
static_assert(SYSCONF_SIZE <= 0x10000, "every offset in the file fits its 16-bit field");

// Scrambles len bytes of a setting.txt from in into out, or unscrambles them (the same either
// way): each byte XOR the low byte of the key, which is SETTING_TXT_KEY at the file's first byte
// and turns left by one bit per byte. in and out may be the same bytes.
void setting_txt_scramble(const u8* in, u8* out, u32 len);

// A line of setting.txt.
struct SettingLine {
    const char* key;
    const char* value;
};

// Writes the setting.txt of the count lines into file (SETTING_TXT_SIZE bytes): each line as
// KEY=VALUE CR LF, NULs to the file's end, scrambled. False, with file untouched, when the lines
// take more than the file's bytes.
bool setting_txt_make(const SettingLine* lines, u32 count, u8* file);

// The value of the first line KEY=VALUE of the setting.txt whose first len bytes (scrambled, as
// read; SETTING_TXT_SIZE at most are read) are at file: the line's first bytes are key and '=',
// and its value runs to the CR that ends it. Copied into value (size bytes, at least 1,
// NUL-terminated); false, with value undefined, when no line starts so, or its value holds a
// NUL or a line feed, has no CR in the len bytes, or does not fit size - 1 bytes.
bool setting_txt_value(const u8* file, u32 len, const char* key, char* value, u32 size);

// The video standard of the setting.txt whose first len bytes are at file: VI_PAL or VI_MPAL
// when its VIDEO line says PAL or MPAL, VI_NTSC for NTSC and for any other value or none (the
// console's own standard when the file says nothing it knows).
u32 setting_txt_video(const u8* file, u32 len);

// setting.txt's VIDEO value for a console of TV mode tv_mode (VI_NTSC, VI_PAL, VI_MPAL,
// VI_EURGB60): NTSC, PAL (also for EURGB60: PAL colour at 60 Hz) or MPAL; NTSC for any other.
const char* setting_txt_video_name(u32 tv_mode);

// A byte record of SYSCONF.
struct SysconfByte {
    const char* name;
    u8 value;
};

// Writes the SYSCONF of the count byte records into file (SYSCONF_SIZE bytes): the head, the
// records in their order, zeros up to the end magic. False, with file untouched, when a name is
// empty or longer than SYSCONF_NAME_MAX bytes, or the records do not fit before the end magic.
bool sysconf_make(const SysconfByte* records, u32 count, u8* file);

// The value of the byte record name in the SYSCONF whose first len bytes are at file; nullopt
// when the bytes do not start with SYSCONF_MAGIC and a count, or no byte record of that name
// lies whole within them (an offset or a record past len is passed over).
std::optional<u8> sysconf_byte(const u8* file, u32 len, const char* name);
