// Requests to the I/O processor's firmware (IOS).
//
// Buffers are given by console address; the IPC layer writes them back from the data cache and
// hands the device their physical addresses. Results are the device's: 0 or more on success,
// a negative IOS error otherwise.
#pragma once

#include "platform/gctypes.h"
#include "platform/memory.h"

// IOS errors, as the firmware returns them.
constexpr s32 IPC_EACCES = -1;     // access denied
constexpr s32 IPC_EEXIST = -2;     // exists
constexpr s32 IPC_EINVAL = -4;     // invalid argument
constexpr s32 IPC_EMAX = -5;       // too many open descriptors
constexpr s32 IPC_ENOENT = -6;     // not found
constexpr s32 IPC_EQUEUEFULL = -8; // queue full
constexpr s32 IPC_EIO = -12;       // I/O error
constexpr s32 IPC_ENOMEM = -22;    // out of memory

// One entry of a vector table: a buffer's address and length. The IPC layer replaces the
// address by the physical one in place, so a table is filled anew before each request.
struct ioctlv {
    be32 data;
    be32 len;
};
static_assert(sizeof(ioctlv) == 8);

// Opens the device at path: a descriptor (0 or more) or a negative error.
s32 IOS_Open(const char* path, u32 mode);
s32 IOS_Close(s32 fd);
// Request ioctl with one input buffer and one output buffer (address 0, length 0 for none).
s32 IOS_Ioctl(s32 fd, s32 ioctl, u32 buffer_in, u32 len_in, u32 buffer_io, u32 len_io);
// Request ioctl with a vector table at argv: cnt_in inputs, then cnt_io input/outputs.
s32 IOS_Ioctlv(s32 fd, s32 ioctl, s32 cnt_in, s32 cnt_io, u32 argv);
