/*
 * Serves a block of bytes held in memory through open, read, seek and close, and builds two such
 * blocks from a TV mode. open hands out an index into positions_; the other calls use that index
 * unchecked, so they need a handle that is open. Each open position stays between 0 and the size
 * of the contents, which read and seek both rely on. The two builders share no state with the
 * descriptors and return a fresh vector.
 */
#include "sim/ios/system_file.h"

#include "platform/memory.h"
#include "platform/video.h"

#include <algorithm>
#include <string>

namespace sim::ios {

namespace {

// The open mode for reading.
constexpr u32 kRead = 1;

constexpr size_t kSettingTxtSize = 256;
constexpr u32 kSettingKey = 0x73B5DBFA;
constexpr size_t kSysconfSize = 0x4000;
// A record's head byte: its type (bits 5-7) and its name's length less one (bits 0-4).
constexpr u8 kTypeByte = 3;

} // namespace

s32 SystemFile::open(u32 mode, Decoded& decoded) {
    decoded["mode"] = mode;
    if (mode != kRead) {
        decoded["error"] = "the file is read-only";
        return kFsAccessDenied;
    }
    // The lowest free slot is reused: with handles 0 and 2 open and 1 closed, the next open gets
    // 1. The index is taken before emplace_back, which invalidates free.
    const auto free = std::find(positions_.begin(), positions_.end(), std::nullopt);
    const auto handle = free - positions_.begin();
    if (free == positions_.end()) {
        positions_.emplace_back();
    }
    positions_[static_cast<size_t>(handle)] = 0;
    return static_cast<s32>(handle);
}

s32 SystemFile::close(s32 handle, Decoded& /*decoded*/) {
    positions_[static_cast<size_t>(handle)].reset();
    return 0;
}

s32 SystemFile::read(s32 handle, const Buffer& out, Decoded& decoded) {
    size_t& position = *positions_[static_cast<size_t>(handle)];
    // The subtraction cannot wrap, as the position never passes the size. In a file of 256 bytes,
    // a 100-byte read at 200 copies 56.
    const size_t n = std::min<size_t>(out.len, contents_.size() - position);
    std::copy_n(contents_.begin() + static_cast<std::ptrdiff_t>(position), n, out.data);
    decoded["position"] = position;
    position += n;
    return static_cast<s32>(n);
}

s32 SystemFile::seek(s32 handle, s32 offset, u32 whence, Decoded& decoded) {
    size_t& position = *positions_[static_cast<size_t>(handle)];
    decoded["from"] = position;
    const s64 bases[] = {0, static_cast<s64>(position), static_cast<s64>(contents_.size())};
    if (whence >= std::size(bases)) {
        decoded["error"] = "whence " + std::to_string(whence) + " is not 0, 1 or 2";
        return kFsInvalid;
    }
    // Signed 64-bit arithmetic lets a negative offset count back from the end: with 256 bytes,
    // whence 2 and offset -6 give 250.
    const s64 to = bases[whence] + offset;
    if (to < 0 || to > static_cast<s64>(contents_.size())) {
        decoded["error"] = "position " + std::to_string(to) + " is outside the file's " +
                           std::to_string(contents_.size()) + " bytes";
        return kFsInvalid;
    }
    position = static_cast<size_t>(to);
    return static_cast<s32>(to);
}

std::vector<u8> setting_txt(u32 tv_mode) {
    const char* area = "USA";
    const char* game = "US";
    const char* video = "NTSC";
    if (tv_mode == VI_PAL || tv_mode == VI_EURGB60) {
        area = "EUR";
        game = "EU";
        video = "PAL";
    } else if (tv_mode == VI_MPAL) {
        area = "BRA";
        video = "MPAL";
    }
    const std::string text = std::string("AREA=") + area + "\r\nMODEL=RVL-001(" + area +
                             ")\r\nVIDEO=" + video + "\r\nGAME=" + game + "\r\n";
    std::vector<u8> file(kSettingTxtSize, 0);
    std::copy(text.begin(), text.end(), file.begin());
    // The NUL padding is scrambled too. The first byte, 'A' (0x41), becomes 0x41 ^ 0xFA = 0xBB,
    // and the next is XORed with 0xF4.
    u32 key = kSettingKey;
    for (u8& b : file) {
        b = static_cast<u8>(b ^ (key & 0xFF));
        key = key << 1 | key >> 31;
    }
    return file;
}

std::vector<u8> sysconf(u32 tv_mode) {
    struct Record {
        std::string name;
        u8 value;
    };
    const Record records[] = {{"IPL.PGS", 0}, {"IPL.E60", tv_mode == VI_EURGB60 ? u8{1} : u8{0}}};
    constexpr size_t kCount = std::size(records);
    std::vector<u8> file(kSysconfSize, 0);
    std::copy_n("SCv0", 4, file.begin());
    store_be16(file.data() + 4, static_cast<u16>(kCount));
    // The records follow the magic, the count and three offsets: 6 + 2 * 3 = 12. Each takes 1 + 7
    // + 1 bytes, so the offsets are 12, 21 and, for the end, 30.
    size_t at = 6 + 2 * (kCount + 1);
    for (size_t i = 0; i < kCount; ++i) {
        const Record& r = records[i];
        store_be16(file.data() + 6 + 2 * i, static_cast<u16>(at));
        file[at] = static_cast<u8>(kTypeByte << 5 | (r.name.size() - 1));
        std::copy(r.name.begin(), r.name.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 1));
        file[at + 1 + r.name.size()] = r.value;
        at += 1 + r.name.size() + 1;
    }
    store_be16(file.data() + 6 + 2 * kCount, static_cast<u16>(at));
    std::copy_n("SCed", 4, file.end() - 4);
    return file;
}

} // namespace sim::ios
