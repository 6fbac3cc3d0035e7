#include "common/system_files.h"

#include "platform/memory.h"
#include "platform/video.h"

#include <cstring>

namespace {

// The VIDEO values by TV mode; a value's first entry is the standard it says.
struct VideoName {
    u32 tv_mode;
    const char* name;
};
constexpr VideoName kVideoNames[] = {
    {VI_NTSC, "NTSC"}, {VI_PAL, "PAL"}, {VI_MPAL, "MPAL"}, {VI_EURGB60, "PAL"}};

// Room for the longest VIDEO value the console knows and its NUL: a longer value does not fit,
// and says no standard it knows.
constexpr u32 kVideoValueSize = 5;

// The record's offset in a SYSCONF's offset table.
constexpr u32 offset_at(u32 index) {
    return SYSCONF_OFFSETS + 2 * index;
}

// The bytes of a byte record whose name is name_len bytes: its head, its name, its value.
constexpr u32 record_size(u32 name_len) {
    return SYSCONF_RECORD_NAME + name_len + 1;
}

} // namespace

void setting_txt_scramble(const u8* in, u8* out, u32 len) {
    u32 key = SETTING_TXT_KEY;
    for (u32 i = 0; i < len; ++i) {
        out[i] = static_cast<u8>(in[i] ^ (key & 0xFF));
        key = key << 1 | key >> 31;
    }
}

bool setting_txt_make(const SettingLine* lines, u32 count, u8* file) {
    u8 text[SETTING_TXT_SIZE] = {};
    u32 at = 0;
    for (u32 i = 0; i < count; ++i) {
        const char* parts[] = {lines[i].key, "=", lines[i].value, "\r\n"};
        for (const char* part : parts) {
            const size_t n = strlen(part);
            if (n > SETTING_TXT_SIZE - at) {
                return false;
            }
            memcpy(text + at, part, n);
            at += static_cast<u32>(n);
        }
    }
    setting_txt_scramble(text, file, SETTING_TXT_SIZE);
    return true;
}

bool setting_txt_value(const u8* file, u32 len, const char* key, char* value, u32 size) {
    if (len > SETTING_TXT_SIZE) {
        len = SETTING_TXT_SIZE;
    }
    u8 text[SETTING_TXT_SIZE];
    setting_txt_scramble(file, text, len);
    const u32 key_len = static_cast<u32>(strlen(key));
    // Each line's start: the file's, and each one after a line feed.
    for (u32 line = 0; line < len;) {
        const u32 from = line + key_len + 1;
        if (from <= len && memcmp(text + line, key, key_len) == 0 && text[line + key_len] == '=') {
            for (u32 at = from, n = 0; at < len; ++at, ++n) {
                if (text[at] == '\r') {
                    value[n] = '\0';
                    return true;
                }
                if (text[at] == '\0' || text[at] == '\n' || n + 1 == size) {
                    return false;
                }
                value[n] = static_cast<char>(text[at]);
            }
            return false;
        }
        const auto* end = static_cast<const u8*>(memchr(text + line, '\n', len - line));
        if (end == nullptr) {
            break;
        }
        line = static_cast<u32>(end - text) + 1;
    }
    return false;
}

u32 setting_txt_video(const u8* file, u32 len) {
    char value[kVideoValueSize];
    if (!setting_txt_value(file, len, SETTING_TXT_VIDEO, value, sizeof value)) {
        return VI_NTSC;
    }
    // The whole value (the console's own C library has no strcmp).
    const size_t value_len = strlen(value);
    for (const VideoName& v : kVideoNames) {
        if (strlen(v.name) == value_len && memcmp(value, v.name, value_len) == 0) {
            return v.tv_mode;
        }
    }
    return VI_NTSC;
}

const char* setting_txt_video_name(u32 tv_mode) {
    for (const VideoName& v : kVideoNames) {
        if (v.tv_mode == tv_mode) {
            return v.name;
        }
    }
    return kVideoNames[0].name;
}

bool sysconf_make(const SysconfByte* records, u32 count, u8* file) {
    // The records start after the offset table: an offset per record and the end's.
    u32 at = offset_at(count + 1);
    for (u32 i = 0; i < count; ++i) {
        const size_t name_len = strlen(records[i].name);
        if (name_len == 0 || name_len > SYSCONF_NAME_MAX) {
            return false;
        }
        at += record_size(static_cast<u32>(name_len));
        if (at > SYSCONF_END_MAGIC_AT) {
            return false;
        }
    }
    memset(file, 0, SYSCONF_SIZE);
    memcpy(file + SYSCONF_MAGIC_AT, SYSCONF_MAGIC, SYSCONF_MAGIC_SIZE);
    store_be16(file + SYSCONF_COUNT, static_cast<u16>(count));
    at = offset_at(count + 1);
    for (u32 i = 0; i < count; ++i) {
        const SysconfByte& r = records[i];
        const u32 name_len = static_cast<u32>(strlen(r.name));
        store_be16(file + offset_at(i), static_cast<u16>(at));
        file[at + SYSCONF_RECORD_HEAD] =
            static_cast<u8>(SYSCONF_TYPE_BYTE << SYSCONF_TYPE_SHIFT | (name_len - 1));
        memcpy(file + at + SYSCONF_RECORD_NAME, r.name, name_len);
        file[at + SYSCONF_RECORD_NAME + name_len] = r.value;
        at += record_size(name_len);
    }
    store_be16(file + offset_at(count), static_cast<u16>(at));
    memcpy(file + SYSCONF_END_MAGIC_AT, SYSCONF_END_MAGIC, SYSCONF_MAGIC_SIZE);
    return true;
}

std::optional<u8> sysconf_byte(const u8* file, u32 len, const char* name) {
    if (len < SYSCONF_OFFSETS ||
        memcmp(file + SYSCONF_MAGIC_AT, SYSCONF_MAGIC, SYSCONF_MAGIC_SIZE) != 0) {
        return std::nullopt;
    }
    const u32 count = load_be16(file + SYSCONF_COUNT);
    const u32 name_len = static_cast<u32>(strlen(name));
    for (u32 i = 0; i < count && offset_at(i) + 2 <= len; ++i) {
        const u32 at = load_be16(file + offset_at(i));
        if (at + record_size(name_len) > len) {
            continue;
        }
        const u8 head = file[at + SYSCONF_RECORD_HEAD];
        if (head >> SYSCONF_TYPE_SHIFT == SYSCONF_TYPE_BYTE &&
            (head & SYSCONF_NAME_MASK) + 1u == name_len &&
            memcmp(file + at + SYSCONF_RECORD_NAME, name, name_len) == 0) {
            return file[at + SYSCONF_RECORD_NAME + name_len];
        }
    }
    return std::nullopt;
}
