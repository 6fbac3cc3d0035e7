/*
 * Recovers the console program's text from raw bytes in three independent steps. elf_function
 * walks the ELF section headers to a symbol table and returns a function's address. Once a call to
 * that address is seen, format_call rebuilds the printed line from the argument registers, reading
 * the format and strings through the memory view it is given. unmirror then turns the caret
 * escapes of that line back into bytes. No state is kept between calls, and file offsets are
 * checked against the file's size before the bytes there are read.
 */
#include "sim/boot/report.h"

#include "platform/memory.h"

#include <cstdio>

namespace sim::boot {

namespace {

constexpr u32 kShtSymtab = 2;
constexpr u32 kSttFunc = 2;
// The longest string a format or a %s argument is read to.
constexpr u32 kStringMax = 1024;

u32 be32(std::string_view f, size_t at) {
    return load_be32(reinterpret_cast<const u8*>(f.data() + at));
}
u32 be16(std::string_view f, size_t at) {
    return load_be16(reinterpret_cast<const u8*>(f.data() + at));
}

bool within(std::string_view f, u64 at, u64 len) {
    // Subtracting instead of adding at + len keeps a huge offset from wrapping round. With 100
    // bytes, at 90 and len 20, 20 <= 10 fails.
    return at <= f.size() && len <= f.size() - at;
}

// The NUL-terminated string at processor address addr, or nullopt when it leaves RAM.
std::optional<std::string> string_at(const cpu::Seen& memory, u32 addr) {
    std::string s;
    for (u32 i = 0; i < kStringMax; ++i) {
        // Asked for one byte at a time, so a string that ends just before the edge of RAM still
        // reads whole.
        const u8* at = memory(addr + i, 1);
        if (at == nullptr) {
            return std::nullopt;
        }
        const char c = static_cast<char>(*at);
        if (c == '\0') {
            return s;
        }
        s += c;
    }
    // No NUL within kStringMax bytes: the first 1024 characters stand as the string.
    return s;
}

// Takes upper case only, so "^4a" is not an escape for unmirror and stays as written.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<u32> elf_function(std::string_view f, std::string_view name) {
    constexpr size_t kHeader = 52, kSection = 40, kSymbol = 16;
    // The length test must come first: the tests after it index into the header. Byte 4 is the
    // class (1 is 32-bit), byte 5 the byte order (2 is big-endian).
    if (!within(f, 0, kHeader) ||
        f.substr(0, 4) != "\x7F"
                          "ELF" ||
        f[4] != 1 || f[5] != 2) {
        return std::nullopt;
    }
    const u32 shoff = be32(f, 32);
    const u32 shentsize = be16(f, 46);
    const u32 shnum = be16(f, 48);
    if (shentsize < kSection || !within(f, shoff, u64{shentsize} * shnum)) {
        return std::nullopt;
    }
    for (u32 i = 0; i < shnum; ++i) {
        const size_t sh = shoff + size_t{i} * shentsize;
        if (be32(f, sh + 4) != kShtSymtab) {
            continue;
        }
        const u32 offset = be32(f, sh + 16), size = be32(f, sh + 20), link = be32(f, sh + 24);
        if (link >= shnum || !within(f, offset, size)) {
            return std::nullopt;
        }
        // A symbol table's link field is the index of the section that holds its names.
        const size_t strtab = shoff + size_t{link} * shentsize;
        const u32 str_offset = be32(f, strtab + 16), str_size = be32(f, strtab + 20);
        if (!within(f, str_offset, str_size)) {
            return std::nullopt;
        }
        const std::string_view strings = f.substr(str_offset, str_size);
        // Counts whole entries only: a size of 40 gives entries at 0 and 16, and the last 8 bytes
        // are ignored.
        for (u32 at = 0; at + kSymbol <= size; at += kSymbol) {
            const size_t sym = offset + at;
            const u32 name_at = be32(f, sym);
            const u8 info = static_cast<u8>(f[sym + 12]);
            // The low four bits of info are the symbol's type, the high four its binding: 0x12, a
            // global function, gives 2.
            if ((info & 0xF) != kSttFunc || name_at >= strings.size()) {
                continue;
            }
            const std::string_view sym_name = strings.substr(name_at);
            if (sym_name.substr(0, sym_name.find('\0')) == name) {
                return be32(f, sym + 4);
            }
        }
    }
    return std::nullopt;
}

std::string format_call(const cpu::Seen& memory, const std::array<u32, 8>& args) {
    constexpr const char* kBad = "(bad address)";
    const auto format = string_at(memory, args[0]);
    if (!format) {
        return kBad;
    }
    // args[0] was the format, so conversions draw on args[1] to args[7].
    size_t next = 1;
    const auto arg = [&] { return next < args.size() ? args[next++] : 0u; };
    std::string out;
    const std::string& f = *format;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            out += f[i];
            continue;
        }
        // One conversion: %[flags][width][.precision][length]conversion, made again for the
        // host's snprintf with the argument as a 32-bit value.
        std::string spec = "%";
        size_t j = i + 1;
        while (j < f.size() && std::string_view("-+ #0").find(f[j]) != std::string_view::npos) {
            spec += f[j++];
        }
        while (j < f.size() && ((f[j] >= '0' && f[j] <= '9') || f[j] == '.')) {
            spec += f[j++];
        }
        // Lengths are skipped, not copied: "%08lx" becomes "%08x", which fits the 32-bit argument
        // on a host whose long may be wider.
        while (j < f.size() && (f[j] == 'h' || f[j] == 'l' || f[j] == 'z')) {
            ++j;
        }
        // A format that ends inside a conversion loses that unfinished piece.
        if (j == f.size()) {
            break;
        }
        const char conversion = f[j];
        // The loop's ++i then resumes just past the conversion character.
        i = j;
        char piece[64];
        switch (conversion) {
        case 'd':
        case 'i':
            std::snprintf(piece, sizeof piece, (spec + "d").c_str(), static_cast<s32>(arg()));
            out += piece;
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            std::snprintf(piece, sizeof piece, (spec + conversion).c_str(), arg());
            out += piece;
            break;
        case 'p':
            std::snprintf(piece, sizeof piece, "0x%08x", arg());
            out += piece;
            break;
        case 'c':
            out += static_cast<char>(arg());
            break;
        case 's': {
            const auto s = string_at(memory, arg());
            out += s ? *s : kBad;
            break;
        }
        case '%':
            out += '%';
            break;
        default:
            // An unknown conversion is echoed without its length letters and uses up no argument.
            out += spec + conversion;
            break;
        }
    }
    return out;
}

std::string unmirror(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        // A caret that ends the line has nothing to escape and is kept.
        if (line[i] != '^' || i + 1 == line.size()) {
            out += line[i];
        } else if (line[i + 1] == '^') {
            out += '^';
            ++i;
        } else if (i + 2 < line.size() && hex_digit(line[i + 1]) >= 0 &&
                   hex_digit(line[i + 2]) >= 0) {
            // "^41" gives 4 << 4 | 1 = 0x41, 'A'. "^^41" gives "^41", since the doubled caret is
            // taken first.
            out += static_cast<char>(hex_digit(line[i + 1]) << 4 | hex_digit(line[i + 2]));
            i += 2;
        } else {
            out += line[i];
        }
    }
    return out;
}

} // namespace sim::boot
