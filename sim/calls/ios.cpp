// Platform calls: IOS requests.
#include "platform/ios.h"

#include "sim/machine.h"

// Passes each IOS request to the machine's ios() object and returns its result unchanged. The
// ioctl and ioctlv numbers, signed here, go on as u32. The Async forms make the same calls as the
// plain ones, with a Completion holding the callback and its usrdata added.
s32 IOS_Open(const char* path, u32 mode) {
    return sim::machine().ios().open(path, mode);
}

s32 IOS_Close(s32 fd) {
    return sim::machine().ios().close(fd);
}

s32 IOS_Ioctl(s32 fd, s32 ioctl, u32 buffer_in, u32 len_in, u32 buffer_io, u32 len_io) {
    return sim::machine().ios().ioctl(fd, static_cast<u32>(ioctl), buffer_in, len_in, buffer_io,
                                      len_io);
}

s32 IOS_Ioctlv(s32 fd, s32 ioctl, s32 cnt_in, s32 cnt_io, u32 argv) {
    // Tested before the casts below: a count of -1 would turn into 4294967295 vectors.
    if (cnt_in < 0 || cnt_io < 0) {
        return IPC_EINVAL;
    }
    return sim::machine().ios().ioctlv(fd, static_cast<u32>(ioctl), static_cast<u32>(cnt_in),
                                       static_cast<u32>(cnt_io), argv);
}

s32 IOS_IoctlAsync(s32 fd, s32 ioctl, u32 buffer_in, u32 len_in, u32 buffer_io, u32 len_io,
                   ipccallback callback, void* usrdata) {
    const sim::ios::Completion c{callback, usrdata};
    return sim::machine().ios().ioctl(fd, static_cast<u32>(ioctl), buffer_in, len_in, buffer_io,
                                      len_io, &c);
}

s32 IOS_IoctlvAsync(s32 fd, s32 ioctl, s32 cnt_in, s32 cnt_io, u32 argv, ipccallback callback,
                    void* usrdata) {
    // On this path the error is only returned: the callback is never handed on, so it does not
    // run.
    if (cnt_in < 0 || cnt_io < 0) {
        return IPC_EINVAL;
    }
    const sim::ios::Completion c{callback, usrdata};
    return sim::machine().ios().ioctlv(fd, static_cast<u32>(ioctl), static_cast<u32>(cnt_in),
                                       static_cast<u32>(cnt_io), argv, &c);
}
