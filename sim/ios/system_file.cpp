/*
 * Serves a byte image held in memory through open, close, read and seek, and builds the two
 * images, setting.txt and SYSCONF, from the TV mode. The handle open returns is an index into
 * positions_; the other three calls find their position by it without checking, so they need a
 * handle that is open. No call here changes the contents.
 */
#include "sim/ios/system_file.h"

#include "common/system_files.h"
#include "platform/video.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sim::ios {

namespace {

// The open mode for reading.
constexpr u32 kRead = 1;

} // namespace

s32 SystemFile::open(u32 mode, Decoded& decoded) {
    decoded["mode"] = mode;
    if (mode != kRead) {
        decoded["error"] = "the file is read-only";
        return kFsAccessDenied;
    }
    // The handle is worked out before the vector grows, since growing invalidates the iterator.
    // With handles 0 to 2 given out and 1 closed, the next open returns 1; with none closed it
    // returns 3.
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
    // A read is cut short at the end: from position 250 of a 256-byte file, 16 bytes asked for
    // give 6.
    const size_t n = std::min<size_t>(out.len, contents_.size() - position);
    std::copy_n(contents_.begin() + static_cast<std::ptrdiff_t>(position), n, out.data);
    decoded["position"] = position;
    position += n;
    return static_cast<s32>(n);
}

s32 SystemFile::seek(s32 handle, s32 offset, u32 whence, Decoded& decoded) {
    size_t& position = *positions_[static_cast<size_t>(handle)];
    decoded["from"] = position;
    // Indexed by whence, and signed 64-bit so that a target before the start comes out negative
    // and is refused instead of wrapping.
    const s64 bases[] = {0, static_cast<s64>(position), static_cast<s64>(contents_.size())};
    if (whence >= std::size(bases)) {
        decoded["error"] = "whence " + std::to_string(whence) + " is not 0, 1 or 2";
        return kFsInvalid;
    }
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
    // VI_PAL and VI_EURGB60 change both codes; VI_MPAL changes the area and keeps the game code
    // US.
    if (tv_mode == VI_PAL || tv_mode == VI_EURGB60) {
        area = "EUR";
        game = "EU";
    } else if (tv_mode == VI_MPAL) {
        area = "BRA";
    }
    // Named so that its characters outlive the pointer taken with c_str below.
    const std::string model = std::string("RVL-001(") + area + ")";
    const SettingLine lines[] = {{"AREA", area},
                                 {"MODEL", model.c_str()},
                                 {SETTING_TXT_VIDEO, setting_txt_video_name(tv_mode)},
                                 {"GAME", game}};
    std::vector<u8> file(SETTING_TXT_SIZE);
    if (!setting_txt_make(lines, std::size(lines), file.data())) {
        throw std::length_error("the lines of setting.txt do not fit its bytes");
    }
    return file;
}

std::vector<u8> sysconf(u32 tv_mode) {
    const SysconfByte records[] = {{"IPL.PGS", 0},
                                   {SYSCONF_IPL_E60, tv_mode == VI_EURGB60 ? u8{1} : u8{0}}};
    std::vector<u8> file(SYSCONF_SIZE);
    if (!sysconf_make(records, std::size(records), file.data())) {
        throw std::length_error("the records of SYSCONF do not fit its bytes");
    }
    return file;
}

} // namespace sim::ios
