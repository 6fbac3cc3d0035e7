// The network calls over IOS's socket device: each builds its request's record in console
// memory and sends it. Record layouts as the socket device reads them (docs/network.md).
#include "platform/network.h"

#include "platform/ios.h"
#include "platform/memory.h"

#include <array>

namespace {

struct SocketArgs {
    be32 domain;
    be32 type;
    be32 protocol;
};
static_assert(sizeof(SocketArgs) == 12);

// The address follows a word that says one is given; its room is the largest socket address.
struct BindArgs {
    be32 socket;
    be32 has_name;
    so_sockaddr_in name;
    u8 name_rest[20];
};
static_assert(sizeof(BindArgs) == 36 && offsetof(BindArgs, name) == 8);

struct ListenArgs {
    be32 socket;
    be32 backlog;
};
static_assert(sizeof(ListenArgs) == 8);

struct SocketArg {
    be32 socket;
};
static_assert(sizeof(SocketArg) == 4);

// The poll request's input: a word the device ignores, then the timeout in milliseconds.
struct PollArgs {
    be32 unused;
    be32 timeout_ms;
};
static_assert(sizeof(PollArgs) == 8);

struct PollEntry {
    be32 socket;
    be32 events;
    be32 revents;
};
static_assert(sizeof(PollEntry) == 12 && offsetof(PollEntry, revents) == 8);

struct RecvArgs {
    be32 socket;
    be32 flags;
};
static_assert(sizeof(RecvArgs) == 8);

// The receive request's vectors: its arguments in, then the data and the sender's address (none
// asked for) in and out.
using RecvVectors = std::array<ioctlv, 3>;

IoBuffer<SocketArgs> socket_args;
IoBuffer<BindArgs> bind_args;
IoBuffer<ListenArgs> listen_args;
IoBuffer<SocketArg> socket_arg;
IoBuffer<so_sockaddr_in> peer_address;
IoBuffer<PollArgs> poll_args;
IoBuffer<PollEntry> poll_entry;
IoBuffer<RecvArgs> recv_args;
IoBuffer<RecvVectors> recv_vectors;

// The socket device's descriptor while the network is started; negative otherwise.
s32 top_fd = -1;

s32 on_socket(u32 request, s32 s, u32 out, u32 out_len) {
    socket_arg->socket = static_cast<u32>(s);
    return IOS_Ioctl(top_fd, static_cast<s32>(request), socket_arg.addr(), socket_arg.size(), out,
                     out_len);
}

} // namespace

s32 net_init() {
    if (top_fd >= 0) {
        return 0;
    }
    const s32 fd = IOS_Open(NET_IP_TOP_PATH, 0);
    if (fd < 0) {
        return fd;
    }
    if (const s32 r = IOS_Ioctl(fd, IOCTL_SO_STARTUP, 0, 0, 0, 0); r < 0) {
        IOS_Close(fd);
        return r;
    }
    top_fd = fd;
    return 0;
}

void net_deinit() {
    if (top_fd >= 0) {
        IOS_Close(top_fd);
        top_fd = -1;
    }
}

void net_test_reset() {
    top_fd = -1;
}

u32 net_gethostip() {
    const s32 r = IOS_Ioctl(top_fd, IOCTL_SO_GETHOSTID, 0, 0, 0, 0);
    // The address is the whole result word; the IPC layer's errors are small negative numbers,
    // which no host address has (they would be 255.255.255.x).
    return r < 0 && r > -256 ? 0 : static_cast<u32>(r);
}

s32 net_socket(u32 domain, u32 type, u32 protocol) {
    socket_args->domain = domain;
    socket_args->type = type;
    socket_args->protocol = protocol;
    return IOS_Ioctl(top_fd, IOCTL_SO_SOCKET, socket_args.addr(), socket_args.size(), 0, 0);
}

s32 net_bind(s32 s, u16 port) {
    BindArgs& b = *bind_args;
    b = BindArgs{};
    b.socket = static_cast<u32>(s);
    b.has_name = 1;
    b.name.len = sizeof(so_sockaddr_in);
    b.name.family = SO_AF_INET;
    b.name.port = port;
    b.name.addr = 0;
    return IOS_Ioctl(top_fd, IOCTL_SO_BIND, bind_args.addr(), bind_args.size(), 0, 0);
}

s32 net_listen(s32 s, u32 backlog) {
    listen_args->socket = static_cast<u32>(s);
    listen_args->backlog = backlog;
    return IOS_Ioctl(top_fd, IOCTL_SO_LISTEN, listen_args.addr(), listen_args.size(), 0, 0);
}

s32 net_accept(s32 s, u32* peer) {
    *peer_address = so_sockaddr_in{};
    peer_address->len = sizeof(so_sockaddr_in);
    const s32 r = on_socket(IOCTL_SO_ACCEPT, s, peer_address.addr(), peer_address.size());
    *peer = r >= 0 ? u32{peer_address->addr} : 0;
    return r;
}

s32 net_close(s32 s) {
    return on_socket(IOCTL_SO_CLOSE, s, 0, 0);
}

s32 net_poll(s32 s, u32 events, s32 timeout_ms) {
    poll_args->unused = 0;
    poll_args->timeout_ms = static_cast<u32>(timeout_ms);
    poll_entry->socket = static_cast<u32>(s);
    poll_entry->events = events;
    poll_entry->revents = 0;
    const s32 r = IOS_Ioctl(top_fd, IOCTL_SO_POLL, poll_args.addr(), poll_args.size(),
                            poll_entry.addr(), poll_entry.size());
    if (r <= 0) {
        return r;
    }
    return static_cast<s32>(u32{poll_entry->revents});
}

s32 net_recv(s32 s, u32 addr, u32 len) {
    recv_args->socket = static_cast<u32>(s);
    recv_args->flags = 0;
    RecvVectors& v = *recv_vectors;
    v[0].data = recv_args.addr();
    v[0].len = recv_args.size();
    v[1].data = addr;
    v[1].len = len;
    v[2].data = 0;
    v[2].len = 0;
    return IOS_Ioctlv(top_fd, IOCTLV_SO_RECVFROM, 1, 2, recv_vectors.addr());
}
