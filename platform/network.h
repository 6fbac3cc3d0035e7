// The network, through IOS's socket device (/dev/net/ip/top): the calls of the console's system
// library that a program receiving over TCP needs, each one request to the device.
//
// Results are the device's: 0 or more on success (a descriptor, a count), a negative value
// otherwise (an IOS error from the IPC layer, or the socket device's own negative error code).
#pragma once

#include "platform/gctypes.h"
#include "platform/memory.h"

// The socket device's path and its requests, as IOS numbers them (all ioctl, receive ioctlv).
constexpr const char* NET_IP_TOP_PATH = "/dev/net/ip/top";
constexpr u32 IOCTL_SO_ACCEPT = 0x01;
constexpr u32 IOCTL_SO_BIND = 0x02;
constexpr u32 IOCTL_SO_CLOSE = 0x03;
constexpr u32 IOCTL_SO_LISTEN = 0x0A;
constexpr u32 IOCTL_SO_POLL = 0x0B;
constexpr u32 IOCTLV_SO_RECVFROM = 0x0C;
constexpr u32 IOCTL_SO_SOCKET = 0x0F;
constexpr u32 IOCTL_SO_GETHOSTID = 0x10;
constexpr u32 IOCTL_SO_STARTUP = 0x1F;

// The socket device's own numbers (prefixed: the host's socket headers define the plain names).
constexpr u32 SO_AF_INET = 2;
constexpr u32 SO_SOCK_STREAM = 1;
constexpr u32 SO_IPPROTO_IP = 0;

// Poll events, in the socket device's own bits: data (normal or priority band) to read, an
// error, the peer gone.
constexpr u32 SO_POLLIN = 0x0003;
constexpr u32 SO_POLLERR = 0x0020;
constexpr u32 SO_POLLHUP = 0x0040;

// The socket device's errors that the receiver tells apart, as negative results.
constexpr s32 SO_EAGAIN = -6;      // nothing to take now
constexpr s32 SO_ECONNRESET = -15; // the peer reset the connection

// An IPv4 socket address as the socket device reads and writes it: its length (8), the family,
// the port and the address, the last two in network byte order (big-endian).
struct so_sockaddr_in {
    u8 len;
    u8 family;
    be16 port;
    be32 addr;
};
static_assert(sizeof(so_sockaddr_in) == 8 && offsetof(so_sockaddr_in, port) == 2 &&
              offsetof(so_sockaddr_in, addr) == 4);

// Opens the socket device and starts the network stack: 0, or a negative result (no device, the
// stack would not start). Every other call needs it first.
s32 net_init();
// The console's IPv4 address, most significant byte first; 0 while the network has none.
u32 net_gethostip();
// A new socket: its descriptor, or a negative result.
s32 net_socket(u32 domain, u32 type, u32 protocol);
// Binds socket s to port on every address of the console: 0 or a negative result.
s32 net_bind(s32 s, u16 port);
s32 net_listen(s32 s, u32 backlog);
// Takes a connection waiting on the listening socket s: the new socket, with its peer's address
// in *peer; or a negative result.
s32 net_accept(s32 s, u32* peer);
// Receives up to len bytes into console memory at addr: the count (0 once the peer has closed
// the connection), or a negative result.
s32 net_recv(s32 s, u32 addr, u32 len);
s32 net_close(s32 s);
// Polls socket s for events (SO_POLLIN), waiting at most timeout_ms (0: not at all): the events
// that hold (SO_POLLIN, SO_POLLERR, SO_POLLHUP), 0 for none, or a negative result.
s32 net_poll(s32 s, u32 events, s32 timeout_ms);
// Closes the socket device, where net_init() opened it.
void net_deinit();
// Tests only: forgets the socket device's descriptor (with the machine that held it).
void net_test_reset();
