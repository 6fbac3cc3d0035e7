// IPC to the I/O processor's firmware (IOS), without interrupts: requests are sent through the
// IPC registers and their replies taken by polling. A synchronous request waits for its reply;
// the replies of asynchronous ones are kept until a wait point (wait.cpp) runs their callbacks.
#include "platform/ios.h"
#include "console/hardware.h"
#include "platform/cache.h"

#include <cstring>
#include <iterator>

namespace {

// IPC registers: the request's physical address, control, the reply's physical address.
constexpr u32 IPC_PPCMSG = 0xCD000000;
constexpr u32 IPC_PPCCTRL = 0xCD000004;
constexpr u32 IPC_ARMMSG = 0xCD000008;
// Control bits: send, request acknowledged, reply waiting, let IOS go on; 0x30 are kept.
constexpr u32 CTRL_SEND = 0x1;
constexpr u32 CTRL_ACK = 0x2;
constexpr u32 CTRL_REPLY = 0x4;
constexpr u32 CTRL_RELAUNCH = 0x8;
constexpr u32 CTRL_KEEP = 0x30;

enum Command : u32 { IOS_OPEN = 1, IOS_CLOSE = 2, IOS_READ = 3, IOS_IOCTL = 6, IOS_IOCTLV = 7 };

// A request as IOS reads it: command, result, descriptor, five arguments.
struct Request {
    u32 command;
    s32 result;
    s32 fd;
    u32 args[5];
};
static_assert(sizeof(Request) == 32);

constexpr u32 kMaxVectors = 16;
constexpr u32 kPathSize = 64;

// One request in flight with what IOS reads beside it (the vector table with physical
// addresses, the path) and what the platform keeps: the caller's buffers to invalidate when
// the reply comes, and for an asynchronous request its callback.
struct alignas(32) Slot {
    Request request;
    ioctlv table[kMaxVectors];
    char path[kPathSize];
    u32 io_addr[kMaxVectors];
    u32 io_len[kMaxVectors];
    u32 io_count;
    ipccallback callback;
    void* usrdata;
    bool busy;
    bool replied;
};
static_assert(offsetof(Slot, table) % 32 == 0 && offsetof(Slot, path) % 32 == 0);

// Slot 0 is the synchronous request's; the others hold asynchronous ones.
constexpr u32 kSlots = 16;
Slot slots[kSlots];

// Replied asynchronous requests, in the order of their replies, until a wait point runs them.
u32 replied[kSlots];
u32 replied_head = 0;
u32 replied_count = 0;

// Between two reads of a hardware register: the emulator of the console slows down on busy
// register loops, and the hardware needs none faster.
constexpr u32 kRegisterPollUs = 4;

u32 keep() {
    return console::read32(IPC_PPCCTRL) & CTRL_KEEP;
}

u32 phys(const void* p) {
    return console::physical(reinterpret_cast<u32>(p));
}

// Takes the reply waiting in the IPC registers and marks its request replied.
void take_reply() {
    const u32 addr = console::read32(IPC_ARMMSG);
    console::write32(IPC_PPCCTRL, keep() | CTRL_REPLY);
    console::write32(IPC_PPCCTRL, keep() | CTRL_RELAUNCH);
    for (u32 i = 0; i < kSlots; ++i) {
        Slot& s = slots[i];
        if (!s.busy || s.replied || phys(&s.request) != addr) {
            continue;
        }
        DCInvalidateRange(reinterpret_cast<u32>(&s.request), sizeof s.request);
        for (u32 v = 0; v < s.io_count; ++v) {
            DCInvalidateRange(s.io_addr[v], s.io_len[v]);
        }
        s.replied = true;
        if (i != 0) {
            replied[(replied_head + replied_count) % kSlots] = i;
            ++replied_count;
        }
        return;
    }
    // A reply to no request of ours (one the program before this one left): dropped.
}

void send(Slot& s) {
    DCFlushRange(reinterpret_cast<u32>(&s), offsetof(Slot, io_addr));
    console::write32(IPC_PPCMSG, phys(&s.request));
    console::write32(IPC_PPCCTRL, keep() | CTRL_SEND);
    while (true) {
        const u32 ctrl = console::read32(IPC_PPCCTRL);
        if (ctrl & CTRL_ACK) {
            console::write32(IPC_PPCCTRL, keep() | CTRL_ACK);
            return;
        }
        if (ctrl & CTRL_REPLY) {
            take_reply();
        }
        console::spin_us(kRegisterPollUs);
    }
}

Slot& begin(Slot& s, u32 command, s32 fd) {
    s.request = Request{command, 0, fd, {}};
    s.io_count = 0;
    s.busy = true;
    s.replied = false;
    return s;
}

// A free slot begun for an asynchronous request, or null when all are in flight.
Slot* begin_async(u32 command, s32 fd) {
    for (u32 i = 1; i < kSlots; ++i) {
        if (!slots[i].busy) {
            return &begin(slots[i], command, fd);
        }
    }
    return nullptr;
}

// The caller's buffer of len bytes at addr, handed over by physical address: written back from
// the data cache now; with io, dropped from it again when the reply comes.
u32 buffer(Slot& s, u32 addr, u32 len, bool io) {
    if (addr == 0) {
        return 0;
    }
    DCFlushRange(addr, len);
    if (io) {
        s.io_addr[s.io_count] = addr;
        s.io_len[s.io_count] = len;
        ++s.io_count;
    }
    return console::physical(addr);
}

s32 set_open(Slot& s, const char* path, u32 mode) {
    const size_t len = strlen(path);
    if (len >= kPathSize) {
        s.busy = false;
        return IPC_EINVAL;
    }
    memcpy(s.path, path, len + 1);
    s.request.args[0] = phys(s.path);
    s.request.args[1] = mode;
    return 0;
}

void set_ioctl(Slot& s, s32 ioctl, u32 in, u32 len_in, u32 io, u32 len_io) {
    s.request.args[0] = static_cast<u32>(ioctl);
    s.request.args[1] = buffer(s, in, len_in, false);
    s.request.args[2] = len_in;
    s.request.args[3] = buffer(s, io, len_io, true);
    s.request.args[4] = len_io;
}

// The caller's table stays as it is: IOS reads a copy with physical addresses.
s32 set_ioctlv(Slot& s, s32 ioctl, s32 cnt_in, s32 cnt_io, u32 argv) {
    if (cnt_in < 0 || cnt_io < 0 ||
        static_cast<u32>(cnt_in) + static_cast<u32>(cnt_io) > kMaxVectors) {
        s.busy = false;
        return IPC_EINVAL;
    }
    const u32 count = static_cast<u32>(cnt_in + cnt_io);
    const auto* table = reinterpret_cast<const ioctlv*>(argv);
    for (u32 i = 0; i < count; ++i) {
        const bool io = i >= static_cast<u32>(cnt_in);
        s.table[i].data = buffer(s, table[i].data, table[i].len, io);
        s.table[i].len = table[i].len;
    }
    s.request.args[0] = static_cast<u32>(ioctl);
    s.request.args[1] = static_cast<u32>(cnt_in);
    s.request.args[2] = static_cast<u32>(cnt_io);
    s.request.args[3] = phys(s.table);
    return 0;
}

s32 sync(Slot& s) {
    send(s);
    while (true) {
        console::ipc_poll();
        if (s.replied) {
            break;
        }
        console::spin_us(kRegisterPollUs);
    }
    s.busy = false;
    return s.request.result;
}

s32 queue(Slot& s, ipccallback callback, void* usrdata) {
    s.callback = callback;
    s.usrdata = usrdata;
    send(s);
    return 0;
}

} // namespace

void console::ipc_init() {
    const u32 ctrl = read32(IPC_PPCCTRL);
    if (ctrl & CTRL_ACK) {
        write32(IPC_PPCCTRL, keep() | CTRL_ACK);
    }
    if (ctrl & CTRL_REPLY) {
        take_reply();
    }
}

void console::ipc_poll() {
    const u32 ctrl = read32(IPC_PPCCTRL);
    if (ctrl & CTRL_REPLY) {
        take_reply();
    }
}

void console::ipc_run_replies() {
    while (replied_count != 0) {
        Slot& s = slots[replied[replied_head]];
        replied_head = (replied_head + 1) % kSlots;
        --replied_count;
        const ipccallback callback = s.callback;
        void* const usrdata = s.usrdata;
        const s32 result = s.request.result;
        s.busy = false;
        if (callback != nullptr) {
            callback(result, usrdata);
        }
    }
}

s32 IOS_Open(const char* path, u32 mode) {
    Slot& s = begin(slots[0], IOS_OPEN, 0);
    const s32 r = set_open(s, path, mode);
    return r < 0 ? r : sync(s);
}

s32 IOS_Close(s32 fd) {
    return sync(begin(slots[0], IOS_CLOSE, fd));
}

s32 console::ios_read(s32 fd, u32 addr, u32 len) {
    Slot& s = begin(slots[0], IOS_READ, fd);
    s.request.args[0] = buffer(s, addr, len, true);
    s.request.args[1] = len;
    return sync(s);
}

s32 IOS_Ioctl(s32 fd, s32 ioctl, u32 buffer_in, u32 len_in, u32 buffer_io, u32 len_io) {
    Slot& s = begin(slots[0], IOS_IOCTL, fd);
    set_ioctl(s, ioctl, buffer_in, len_in, buffer_io, len_io);
    return sync(s);
}

s32 IOS_Ioctlv(s32 fd, s32 ioctl, s32 cnt_in, s32 cnt_io, u32 argv) {
    Slot& s = begin(slots[0], IOS_IOCTLV, fd);
    const s32 r = set_ioctlv(s, ioctl, cnt_in, cnt_io, argv);
    return r < 0 ? r : sync(s);
}

s32 IOS_IoctlAsync(s32 fd, s32 ioctl, u32 buffer_in, u32 len_in, u32 buffer_io, u32 len_io,
                   ipccallback callback, void* usrdata) {
    Slot* s = begin_async(IOS_IOCTL, fd);
    if (s == nullptr) {
        return IPC_EQUEUEFULL;
    }
    set_ioctl(*s, ioctl, buffer_in, len_in, buffer_io, len_io);
    return queue(*s, callback, usrdata);
}

s32 IOS_IoctlvAsync(s32 fd, s32 ioctl, s32 cnt_in, s32 cnt_io, u32 argv, ipccallback callback,
                    void* usrdata) {
    Slot* s = begin_async(IOS_IOCTLV, fd);
    if (s == nullptr) {
        return IPC_EQUEUEFULL;
    }
    const s32 r = set_ioctlv(*s, ioctl, cnt_in, cnt_io, argv);
    return r < 0 ? r : queue(*s, callback, usrdata);
}

namespace {

// The system's own services, open from start-up to shutdown as the console's system library
// keeps them: the programs' own descriptors come after theirs.
constexpr const char* kServices[] = {"/dev/es", "/dev/stm/immediate", "/dev/stm/eventhook"};
s32 service_fds[std::size(kServices)];

} // namespace

void console::ios_open_services() {
    for (size_t i = 0; i < std::size(kServices); ++i) {
        service_fds[i] = IOS_Open(kServices[i], 0);
    }
}

// Closes the services of start-up, and takes a reply still coming, so that none of the loader's
// is pending when the started program sets up its own IPC.
void __IOS_ShutdownSubsystems() {
    for (s32& fd : service_fds) {
        if (fd >= 0) {
            IOS_Close(fd);
            fd = -1;
        }
    }
    console::ipc_poll();
}
