// /dev/net/ip/top, the simulated socket device, on its own: the records as the console's system
// library sends them, each malformed one refused (never a success for a request it did not
// understand), the socket calls' own errors, and a listening socket bound on the host to the
// loopback address only.
#include "sim/ios/net_ip_top.h"

#include "platform/memory.h"
#include "platform/network.h"
#include "tests/sim/ios/lone_kernel.h"
#include "tests/support/loopback_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

constexpr u32 kIn = 0x80100000;
constexpr u32 kOut = 0x80100100;
constexpr u32 kData = 0x80101000;
constexpr u32 kVectors = 0x80100200;

struct SocketDevice : testing::Test, support::LoneKernel {
    const support::LoopbackPort held;
    const u16 port = held.port();
    sim::ios::NetIpTop& device = kernel.add(std::make_unique<sim::ios::NetIpTop>(config()));
    s32 fd = kernel.open(NET_IP_TOP_PATH, 0);

    sim::ios::NetConfig config() const {
        sim::ios::NetConfig c;
        c.port = port;
        return c;
    }

    // A request with words in, nothing out.
    s32 words(u32 request, std::initializer_list<u32> in, u32 out_len = 0) {
        u32 at = kIn;
        for (const u32 w : in) {
            store_be32(memory.cpu(at, 4), w);
            at += 4;
        }
        return kernel.ioctl(fd, request, in.size() == 0 ? 0 : kIn, at - kIn,
                            out_len == 0 ? 0 : kOut, out_len);
    }
    s32 bind(s32 s, u16 console_port) {
        u8* b = memory.cpu(kIn, 36);
        std::memset(b, 0, 36);
        store_be32(b, static_cast<u32>(s));
        store_be32(b + 4, 1);
        b[8] = 8;
        b[9] = SO_AF_INET;
        store_be16(b + 10, console_port);
        return kernel.ioctl(fd, IOCTL_SO_BIND, kIn, 36, 0, 0);
    }
    s32 listening_socket() {
        EXPECT_EQ(words(IOCTL_SO_STARTUP, {}), 0);
        const s32 s = words(IOCTL_SO_SOCKET, {SO_AF_INET, SO_SOCK_STREAM, SO_IPPROTO_IP});
        EXPECT_GE(s, 0);
        EXPECT_EQ(bind(s, 4299), 0);
        EXPECT_EQ(words(IOCTL_SO_LISTEN, {static_cast<u32>(s), 1}), 0);
        return s;
    }
    s32 poll(s32 s, s32 timeout = 0) {
        store_be32(memory.cpu(kIn, 4), 0);
        store_be32(memory.cpu(kIn + 4, 4), static_cast<u32>(timeout));
        u8* e = memory.cpu(kOut, 12);
        store_be32(e, static_cast<u32>(s));
        store_be32(e + 4, SO_POLLIN);
        store_be32(e + 8, 0);
        return kernel.ioctl(fd, IOCTL_SO_POLL, kIn, 8, kOut, 12);
    }
    s32 recv(s32 s, u32 len) {
        store_be32(memory.cpu(kIn, 4), static_cast<u32>(s));
        store_be32(memory.cpu(kIn + 4, 4), 0);
        u8* v = memory.cpu(kVectors, 24);
        store_be32(v, kIn);
        store_be32(v + 4, 8);
        store_be32(v + 8, kData);
        store_be32(v + 12, len);
        store_be32(v + 16, 0);
        store_be32(v + 20, 0);
        return kernel.ioctlv(fd, IOCTLV_SO_RECVFROM, 1, 2, kVectors);
    }
    // A sender connected to the host's port.
    int connect_sender() {
        const int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return c;
    }
    // The accepted connection, once its sender's connection has reached the listener.
    s32 accept(s32 listener) {
        for (int i = 0; i < 100 && poll(listener) == 0; ++i) {
        }
        return words(IOCTL_SO_ACCEPT, {static_cast<u32>(listener)}, 8);
    }
};

TEST_F(SocketDevice, RefusesEverythingBeforeStartUp) {
    EXPECT_EQ(words(IOCTL_SO_GETHOSTID, {}), IPC_EINVAL);
    EXPECT_EQ(words(IOCTL_SO_SOCKET, {SO_AF_INET, SO_SOCK_STREAM, 0}), IPC_EINVAL);
    EXPECT_EQ(words(IOCTL_SO_STARTUP, {}), 0);
    // The console's address: the loopback one, where a sender on this machine connects.
    EXPECT_EQ(static_cast<u32>(words(IOCTL_SO_GETHOSTID, {})), 0x7F000001u);
}

TEST_F(SocketDevice, RefusesMalformedRecords) {
    ASSERT_EQ(words(IOCTL_SO_STARTUP, {}), 0);
    const s32 s = words(IOCTL_SO_SOCKET, {SO_AF_INET, SO_SOCK_STREAM, 0});
    ASSERT_GE(s, 0);
    const u32 us = static_cast<u32>(s);
    struct Case {
        const char* what;
        std::function<s32()> request;
    };
    const Case cases[] = {
        {"start-up with a buffer", [&] { return words(IOCTL_SO_STARTUP, {0}); }},
        {"socket of 8 bytes",
         [&] {
             return words(IOCTL_SO_SOCKET, {SO_AF_INET, 1});
         }},
        {"a UDP socket",
         [&] {
             return words(IOCTL_SO_SOCKET, {SO_AF_INET, 2, 0});
         }},
        {"an IPv6 socket",
         [&] {
             return words(IOCTL_SO_SOCKET, {23, 1, 0});
         }},
        {"bind of 8 bytes",
         [&] {
             return words(IOCTL_SO_BIND, {us, 1});
         }},
        {"listen of 4 bytes", [&] { return words(IOCTL_SO_LISTEN, {us}); }},
        {"accept with 4 bytes out", [&] { return words(IOCTL_SO_ACCEPT, {us}, 4); }},
        {"close of 8 bytes",
         [&] {
             return words(IOCTL_SO_CLOSE, {us, 0});
         }},
        {"a poll that waits", [&] { return poll(s, 100); }},
        {"a poll of nothing",
         [&] {
             return words(IOCTL_SO_POLL, {0, 0});
         }},
        {"request 0x20", [&] { return words(0x20, {}); }},
        {"receive with 2 vectors in",
         [&] { return kernel.ioctlv(fd, IOCTLV_SO_RECVFROM, 2, 1, kVectors); }},
    };
    // The vector table of the last case: two empty inputs, one empty output.
    std::memset(memory.cpu(kVectors, 24), 0, 24);
    for (const Case& c : cases) {
        EXPECT_EQ(c.request(), IPC_EINVAL) << c.what;
    }
    // A bind whose address is not of length 8 and family 2.
    u8* b = memory.cpu(kIn, 36);
    std::memset(b, 0, 36);
    store_be32(b, us);
    store_be32(b + 4, 1);
    b[8] = 16;
    b[9] = SO_AF_INET;
    EXPECT_EQ(kernel.ioctl(fd, IOCTL_SO_BIND, kIn, 36, 0, 0), IPC_EINVAL);
}

TEST_F(SocketDevice, GivesTheSocketCallsOwnErrors) {
    ASSERT_EQ(words(IOCTL_SO_STARTUP, {}), 0);
    // No such socket: EBADF, the socket device's 8.
    EXPECT_EQ(words(IOCTL_SO_CLOSE, {7}), -8);
    EXPECT_EQ(words(IOCTL_SO_LISTEN, {7, 1}), -8);
    EXPECT_EQ(recv(7, 16), -8);
    const s32 s = words(IOCTL_SO_SOCKET, {SO_AF_INET, SO_SOCK_STREAM, 0});
    // Listen before bind, receive on a socket not connected: EINVAL, its 28.
    EXPECT_EQ(words(IOCTL_SO_LISTEN, {static_cast<u32>(s), 1}), -28);
    EXPECT_EQ(recv(s, 16), -28);
    ASSERT_EQ(bind(s, 4299), 0);
    EXPECT_EQ(bind(s, 4299), -28);
    // A second socket on the same host port: EADDRINUSE, its 3.
    const s32 t = words(IOCTL_SO_SOCKET, {SO_AF_INET, SO_SOCK_STREAM, 0});
    ASSERT_EQ(words(IOCTL_SO_LISTEN, {static_cast<u32>(s), 1}), 0);
    EXPECT_EQ(bind(t, 4299), -3);
    // Nothing to accept: EAGAIN (a program polls first; the device never waits).
    EXPECT_EQ(words(IOCTL_SO_ACCEPT, {static_cast<u32>(s)}, 8), SO_EAGAIN);
}

TEST_F(SocketDevice, ListensOnTheLoopbackAddressOnly) {
    listening_socket();
    // The host's table of TCP sockets: the listener's local address is 127.0.0.1 (0100007F, in
    // the kernel's byte order), its state 0A (listening).
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    bool found = false;
    while (std::getline(tcp, line)) {
        const auto at = line.find(wanted);
        if (at != std::string::npos && at < 20 && line.find(" 0A ") != std::string::npos) {
            EXPECT_NE(line.find("0100007F" + std::string(wanted)), std::string::npos) << line;
            found = true;
        }
    }
    EXPECT_TRUE(found) << "no listener on port " << port;
}

TEST_F(SocketDevice, AcceptsAndReceivesWhatASenderSends) {
    const s32 listener = listening_socket();
    EXPECT_EQ(poll(listener), 0);
    const int c = connect_sender();
    const s32 conn = accept(listener);
    ASSERT_GE(conn, 0);
    // The sender's address: length 8, family 2, its port, 127.0.0.1.
    const u8* peer = memory.cpu(kOut, 8);
    EXPECT_EQ(peer[0], 8);
    EXPECT_EQ(peer[1], SO_AF_INET);
    EXPECT_EQ(load_be32(peer + 4), 0x7F000001u);
    ASSERT_EQ(::send(c, "HAXX", 4, 0), 4);
    for (int i = 0; i < 100 && poll(conn) == 0; ++i) {
    }
    EXPECT_EQ(load_be32(memory.cpu(kOut + 8, 4)), SO_POLLIN);
    EXPECT_EQ(recv(conn, 16), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.cpu(kData, 4)), 4), "HAXX");
    close(c);
    for (int i = 0; i < 100 && poll(conn) == 0; ++i) {
    }
    // The sender gone: the receive takes 0 bytes.
    EXPECT_EQ(recv(conn, 16), 0);
    EXPECT_EQ(words(IOCTL_SO_CLOSE, {static_cast<u32>(conn)}), 0);
    EXPECT_EQ(words(IOCTL_SO_CLOSE, {static_cast<u32>(listener)}), 0);
    EXPECT_EQ(device.socket_count(), 0);
}

TEST(NetConfig, TakesTheFaultsTheOptionSpells) {
    sim::ios::NetConfig c;
    EXPECT_EQ(c.add_fault("reset=100"), "");
    EXPECT_EQ(c.add_fault("short=1"), "");
    EXPECT_EQ(c.add_fault("stall=0"), "");
    EXPECT_EQ(c.reset_after, 100u);
    EXPECT_EQ(c.short_reads, 1u);
    EXPECT_EQ(c.stall_after, 0u);
    for (const char* bad : {"reset", "short=0", "stall=x", "drop=3", "reset=-1", ""}) {
        EXPECT_NE(c.add_fault(bad), "") << bad;
    }
}

} // namespace
