// A read-only file of the console's system storage, opened by path as a device node:
// /title/00000001/00000002/data/setting.txt (the system menu's settings: region, model, video
// standard) and /shared2/sys/SYSCONF (the system configuration's records). Both are made at
// power-on from the machine's TV mode, so a program that reads the console's video setting
// from them finds the mode the machine shows.
//
// It opens for reading only; read (at the descriptor's position, into the caller's buffer by
// physical address) returns the count of bytes read, 0 at the end; close. Anything else is
// refused.
#pragma once

#include "sim/ios/device.h"

#include <vector>

namespace sim::ios {

// The file system's own error for a file opened with access its permissions deny.
constexpr s32 kFsAccessDenied = -102;

class SystemFile : public Device {
  public:
    SystemFile(std::string path, std::vector<u8> contents)
        : Device(std::move(path)), contents_(std::move(contents)) {}

    s32 open(u32 mode, Decoded& decoded) override;
    s32 close(Decoded& decoded) override;
    s32 read(const Buffer& out, Decoded& decoded) override;

  private:
    std::vector<u8> contents_;
    bool open_ = false;
    size_t position_ = 0;
};

constexpr const char* kSettingTxtPath = "/title/00000001/00000002/data/setting.txt";
constexpr const char* kSysconfPath = "/shared2/sys/SYSCONF";

// setting.txt for a console of TV mode tv_mode (VI_NTSC, VI_PAL, VI_MPAL, VI_EURGB60): its
// KEY=VALUE lines, each ended by CR LF, VIDEO= NTSC, PAL (also for EURGB60) or MPAL, padded
// with NULs to the file's 256 bytes and scrambled byte by byte with a key that starts at
// 0x73B5DBFA and turns left by one bit per byte.
std::vector<u8> setting_txt(u32 tv_mode);
// SYSCONF for a console of TV mode tv_mode: "SCv0", the big-endian count of records, their
// offsets and the end of the last one; records of a byte each (IPL.PGS, progressive scan off,
// and IPL.E60, 1 only for EURGB60: PAL colour at 60 Hz); "SCed" at the end of its 16 KiB.
std::vector<u8> sysconf(u32 tv_mode);

} // namespace sim::ios
