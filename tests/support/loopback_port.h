// A port on the loopback address for a test's simulated network, held for the test's lifetime:
// a socket bound to it (with SO_REUSEADDR, never listening) keeps the system from handing the
// port to another test running beside it, while the simulated socket device, which binds with
// SO_REUSEADDR too, listens on it.
#pragma once

#include "platform/gctypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {

class LoopbackPort {
  public:
    LoopbackPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        const int yes = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackPort() { close(fd_); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    u16 port() const { return port_; }

  private:
    int fd_;
    u16 port_ = 0;
};

} // namespace support
