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

// One entry of a vector table: a buffer's address and length. The IPC layer hands the device the
// physical addresses; the caller's table reads as it was once the request returns, so a table
// may be passed again.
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

// Asynchronous requests. The request is queued to the I/O processor and the call returns at once:
// 0 when queued, a negative IOS error when it could not be sent (IPC_EINVAL for negative counts,
// IPC_EQUEUEFULL with too many requests in flight; the callback then never runs). The device's
// result, errors included, comes with the reply, later, at one of the machine's interrupt points
// (a retrace wait, a sleep, a thread-queue sleep, a synchronous request waiting for its reply),
// only while external interrupts are enabled; one that came while they were off is taken as soon
// as mtmsr enables them again. callback(result, usrdata) then runs in the receive context, with
// interrupts off, and must not block. Buffers, the vector table included, stay the IPC layer's
// until the callback has run; the callback may be null.
using ipccallback = s32 (*)(s32 result, void* usrdata);

s32 IOS_IoctlAsync(s32 fd, s32 ioctl, u32 buffer_in, u32 len_in, u32 buffer_io, u32 len_io,
                   ipccallback callback, void* usrdata);
s32 IOS_IoctlvAsync(s32 fd, s32 ioctl, s32 cnt_in, s32 cnt_io, u32 argv, ipccallback callback,
                    void* usrdata);
