// A read-only file of the console's system storage, opened by path as a device node:
// /title/00000001/00000002/data/setting.txt (the system menu's settings: region, model, video
// standard) and /shared2/sys/SYSCONF (the system configuration's records). Both are made at
// power-on from the machine's TV mode, so a program that reads the console's video setting
// from them finds the mode the machine shows. The files' layouts are common/system_files.h's.
//
// It opens for reading only, as often as a program likes, each descriptor with a position of
// its own from the file's start: read (at the position, into the caller's buffer by physical
// address) returns the count of bytes read, 0 at the end; seek (offset from the start, the
// position or the end) returns the new position, anywhere from the start to the end itself, and
// refuses any other with the file system's invalid-argument error, the position kept; close.
// Anything else is refused.
#pragma once

#include "sim/ios/device.h"

#include <optional>
#include <vector>

namespace sim::ios {

// The file system's own errors: an argument it does not take (a seek out of the file, an
// unknown whence), and a file opened with access its permissions deny.
constexpr s32 kFsInvalid = -101;
constexpr s32 kFsAccessDenied = -102;

class SystemFile : public Device {
  public:
    SystemFile(std::string path, std::vector<u8> contents)
        : Device(std::move(path)), contents_(std::move(contents)) {}

    s32 open(u32 mode, Decoded& decoded) override;
    s32 close(s32 handle, Decoded& decoded) override;
    s32 read(s32 handle, const Buffer& out, Decoded& decoded) override;
    s32 seek(s32 handle, s32 offset, u32 whence, Decoded& decoded) override;

  private:
    std::vector<u8> contents_;
    // The positions of the open descriptors, by handle; a closed one's slot is empty, and the
    // next open takes it.
    std::vector<std::optional<size_t>> positions_;
};

// setting.txt for a console of TV mode tv_mode (VI_NTSC, VI_PAL, VI_MPAL, VI_EURGB60): its lines
// AREA, MODEL, VIDEO (the standard the mode shows, PAL for EURGB60 too) and GAME of a console
// of the mode's region, scrambled as the console's file.
std::vector<u8> setting_txt(u32 tv_mode);
// SYSCONF for a console of TV mode tv_mode: its byte records IPL.PGS (progressive scan, off) and
// IPL.E60 (1 only for EURGB60: PAL colour at 60 Hz).
std::vector<u8> sysconf(u32 tv_mode);

} // namespace sim::ios
