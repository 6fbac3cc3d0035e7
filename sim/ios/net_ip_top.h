// /dev/net/ip/top: IOS's socket device, over the host's sockets.
//
// A socket the program binds is bound on the host to the loopback address only, on the port the
// simulator's user chose (whatever port the program names: the console's port is forwarded to
// that one), so nothing outside this machine reaches the simulated console. The console's
// address is 127.0.0.1: what a sender on this machine connects to. Every request is one ioctl
// (receive: one ioctlv) with the records the console's system library builds; a malformed one
// gets IPC_EINVAL, a socket call that fails the socket device's own negative error. Requests
// never wait: a poll takes a timeout of 0 only, and a receive or accept with nothing to take
// answers SO_EAGAIN (a program polls first).
//
// Faults for tests, per connection, on the bytes the program has received of it: the
// connection reset after N bytes, reads cut to N bytes at most, the sender stalled after N
// bytes (it sends nothing more and never closes: the stall runs on the virtual clock).
#pragma once

#include "sim/ios/device.h"
#include "sim/trace.h"

#include <map>
#include <optional>
#include <string>

namespace sim::ios {

struct NetConfig {
    u16 port = 0; // the host's port the console's port is forwarded to; 0: no network
    std::optional<u32> reset_after;
    std::optional<u32> short_reads;
    std::optional<u32> stall_after;

    // Adds one fault as the simulator's --net-fault option spells it (reset=N, short=N,
    // stall=N). An empty string, or a one-line reason why spec is not one.
    std::string add_fault(const std::string& spec);
};

class NetIpTop : public Device {
  public:
    // The socket device's requests.
    enum Ioctl : u32 {
        kAccept = 0x01,
        kBind = 0x02,
        kClose = 0x03,
        kListen = 0x0A,
        kPoll = 0x0B,
        kRecvFrom = 0x0C,
        kSocket = 0x0F,
        kGetHostId = 0x10,
        kStartup = 0x1F,
    };
    // The console's address as the host id reports it: 127.0.0.1.
    static constexpr u32 kHostId = 0x7F000001;

    explicit NetIpTop(const NetConfig& config);
    ~NetIpTop() override;

    s32 open(u32 mode, Decoded& decoded) override;
    s32 ioctl(const IoctlRequest& req, Decoded& decoded) override;
    s32 ioctlv(const IoctlvRequest& req, Decoded& decoded) override;

    // Sockets the program has open, for tests.
    int socket_count() const { return static_cast<int>(sockets_.size()); }

  private:
    enum class Kind { Fresh, Bound, Listening, Connected };
    struct Socket {
        Kind kind = Kind::Fresh;
        int host = -1; // the host's socket, once bound or accepted
        u32 received = 0;
        bool reset = false; // the reset fault has been delivered
    };

    Socket* find(u32 fd, Decoded& decoded);
    s32 startup(const IoctlRequest& req, Decoded& decoded);
    s32 socket(const IoctlRequest& req, Decoded& decoded);
    s32 bind(const IoctlRequest& req, Decoded& decoded);
    s32 listen(const IoctlRequest& req, Decoded& decoded);
    s32 accept(const IoctlRequest& req, Decoded& decoded);
    s32 close_socket(const IoctlRequest& req, Decoded& decoded);
    s32 poll(const IoctlRequest& req, Decoded& decoded);
    s32 recv(const IoctlvRequest& req, Decoded& decoded);
    // The bytes a receive may take now, within the faults: 0 while stalled.
    u32 allowed(const Socket& s, u32 len) const;
    bool stalled(const Socket& s) const;

    NetConfig config_;
    bool started_ = false;
    std::map<u32, Socket> sockets_;
};

} // namespace sim::ios
