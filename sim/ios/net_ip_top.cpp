/*
 * Answers the simulated program's socket requests with non-blocking host sockets. Both entry
 * points refuse everything but start-up until start-up has run, then pass the request to a
 * handler, which checks the buffer lengths before it reads a record. A socket lives in a map under
 * the number the program knows, and moves from fresh through bound to listening; accept adds
 * separate entries that start out connected. Only receive raises a connection's byte count, and
 * both poll and receive compare that count with the configured limits to stage a reset or a stall.
 */
#include "sim/ios/net_ip_top.h"

#include "host/numbers.h"
#include "platform/memory.h"
#include "platform/network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace sim::ios {

namespace {

// The socket device's own errors, as negative results (its numbering: the POSIX names in
// alphabetical order from 1).
constexpr s32 kEAddrInUse = -3; // the host's port is taken
constexpr s32 kEBadF = -8;      // no such socket, or not one this call takes
constexpr s32 kEInval = -28;    // the socket is not in the state the call needs
// Ties the literals above to the platform header: if its numbering changed, the build would stop
// here instead of returning wrong error codes.
static_assert(SO_EAGAIN == -6 && SO_ECONNRESET == -15);

// A poll of nothing ready waits this long on the host's sockets: a simulated console that
// runs faster than real time gives a sender on this machine time to be heard.
constexpr int kPaceMs = 1;
constexpr u32 kMaxPollEntries = 16;

// Three big-endian words: the socket at 0, the wanted events at 4, and the returned events at 8,
// which poll fills in.
constexpr u32 POLL_ENTRY_SIZE = 12;
constexpr u32 ADDRESS_SIZE = 8;

// The requests' input records, as the console's system library lays them out, each read whole
// from its buffer (nullopt for a buffer of another length).
struct SocketRecord {
    u32 domain, type, protocol;
};
// The length test comes before any load, so an absent buffer (null data, length 0) is turned away
// without being read. The other record readers work the same way.
std::optional<SocketRecord> socket_record(const Buffer& in) {
    if (in.len != 12) {
        return std::nullopt;
    }
    return SocketRecord{load_be32(in.data), load_be32(in.data + 4), load_be32(in.data + 8)};
}

// The socket, a word that says an address follows, and the address (length, family, port,
// address) in the room of the largest one.
struct BindRecord {
    u32 socket, has_name;
    u8 len, family;
    u16 port;
    u32 addr;
};
std::optional<BindRecord> bind_record(const Buffer& in) {
    // Two words (8 bytes) and 28 bytes of room for the address, of which only the first 8 are
    // read.
    if (in.len != 36) {
        return std::nullopt;
    }
    const u8* name = in.data + 8;
    return BindRecord{load_be32(in.data),  load_be32(in.data + 4), name[0], name[1],
                      load_be16(name + 2), load_be32(name + 4)};
}

// A socket and a word: listen's backlog, receive's flags.
struct SocketWordRecord {
    u32 socket, word;
};
std::optional<SocketWordRecord> socket_word_record(const Buffer& in) {
    if (in.len != 8) {
        return std::nullopt;
    }
    return SocketWordRecord{load_be32(in.data), load_be32(in.data + 4)};
}

// A socket alone: accept's, close's.
std::optional<u32> socket_only(const Buffer& in) {
    if (in.len != 4) {
        return std::nullopt;
    }
    return load_be32(in.data);
}

// Poll's input: a word the device ignores, then the timeout in milliseconds.
std::optional<s32> poll_timeout(const Buffer& in) {
    if (in.len != 8) {
        return std::nullopt;
    }
    // The word is signed: 0xFFFFFFFF becomes -1, which poll refuses like any other timeout but 0.
    return static_cast<s32>(load_be32(in.data + 4));
}

// Maps a host errno to the device's error. Whatever is not listed becomes kEInval, so kEBadF comes
// only from the device's own socket lookup.
s32 host_error(int e) {
    switch (e) {
    case EAGAIN:
        return SO_EAGAIN;
    case ECONNRESET:
    case EPIPE:
        return SO_ECONNRESET;
    case EADDRINUSE:
        return kEAddrInUse;
    default:
        return kEInval;
    }
}

} // namespace

// Splits at the first '='. Without one, key is the whole spec and n stays empty, so the spec is
// refused. Giving the same fault twice keeps the later number.
std::string NetConfig::add_fault(const std::string& spec) {
    const auto eq = spec.find('=');
    const std::string key = spec.substr(0, eq);
    const std::optional<u32> n = eq == std::string::npos
                                     ? std::nullopt
                                     : host::number<u32>(std::string_view(spec).substr(eq + 1));
    if (!n) {
        return "network fault '" + spec + "': known are reset=N, short=N, stall=N (N bytes)";
    }
    if (key == "reset") {
        reset_after = *n;
    } else if (key == "short" && *n != 0) {
        // A limit of 0 is kept out because it would cut every receive to nothing, and the program
        // would see SO_EAGAIN for ever.
        short_reads = *n;
    } else if (key == "stall") {
        stall_after = *n;
    } else {
        return "network fault '" + spec + "': known are reset=N, short=N (N from 1), stall=N";
    }
    return {};
}

// The configuration is copied, so faults must be added to it before the device is built.
NetIpTop::NetIpTop(const NetConfig& config) : Device(NET_IP_TOP_PATH), config_(config) {}

NetIpTop::~NetIpTop() {
    // Sockets that were never bound still have host -1 and own nothing to close.
    for (auto& [fd, s] : sockets_) {
        if (s.host >= 0) {
            ::close(s.host);
        }
    }
}

// Every descriptor gets handle 0, because the sockets and the started flag belong to the device:
// all descriptors share them, and closing a descriptor leaves the sockets open.
s32 NetIpTop::open(u32 /*mode*/, Decoded& /*decoded*/) {
    return 0;
}

// Records the number before the lookup, so the trace shows it for unknown sockets too. The pointer
// goes into a std::map and stays valid when other sockets are added, until this one is erased.
NetIpTop::Socket* NetIpTop::find(u32 fd, Decoded& decoded) {
    decoded["socket"] = fd;
    const auto it = sockets_.find(fd);
    return it == sockets_.end() ? nullptr : &it->second;
}

s32 NetIpTop::ioctl(const IoctlRequest& req, Decoded& decoded) {
    if (req.request != kStartup && !started_) {
        return refuse(decoded, "the socket device is not started (start-up first)");
    }
    switch (req.request) {
    case kStartup:
        return startup(req, decoded);
    case kGetHostId:
        decoded["op"] = "gethostid";
        return req.in.len == 0 && req.out.len == 0
                   ? static_cast<s32>(kHostId)
                   : refuse(decoded, "the host id takes no buffers");
    case kSocket:
        return socket(req, decoded);
    case kBind:
        return bind(req, decoded);
    case kListen:
        return listen(req, decoded);
    case kAccept:
        return accept(req, decoded);
    case kClose:
        return close_socket(req, decoded);
    case kPoll:
        return poll(req, decoded);
    default:
        return refuse(decoded, "unknown socket request");
    }
}

s32 NetIpTop::ioctlv(const IoctlvRequest& req, Decoded& decoded) {
    if (!started_) {
        return refuse(decoded, "the socket device is not started (start-up first)");
    }
    if (req.request != kRecvFrom) {
        return refuse(decoded, "unknown socket vector request");
    }
    return recv(req, decoded);
}

s32 NetIpTop::startup(const IoctlRequest& req, Decoded& decoded) {
    decoded["op"] = "startup";
    if (req.in.len != 0 || req.out.len != 0) {
        return refuse(decoded, "start-up takes no buffers");
    }
    started_ = true;
    return 0;
}

s32 NetIpTop::socket(const IoctlRequest& req, Decoded& decoded) {
    decoded["op"] = "socket";
    const auto r = socket_record(req.in);
    if (!r || req.out.len != 0) {
        return refuse(decoded, "socket takes 12 bytes in: domain, type, protocol");
    }
    decoded["domain"] = r->domain;
    decoded["type"] = r->type;
    decoded["protocol"] = r->protocol;
    if (r->domain != SO_AF_INET || r->type != SO_SOCK_STREAM || r->protocol != SO_IPPROTO_IP) {
        return refuse(decoded, "only TCP sockets of IPv4 (2, 1, 0) are modelled");
    }
    // Takes the lowest free number: with 0 and 2 open, the next is 1. A closed socket's number is
    // therefore used again. The host socket is not made until bind.
    u32 fd = 0;
    while (sockets_.count(fd) != 0) {
        ++fd;
    }
    sockets_[fd] = Socket{};
    return static_cast<s32>(fd);
}

// Errors are ranked: a malformed record gets IPC_EINVAL, then an unknown socket kEBadF, then a
// socket in the wrong state kEInval. The port and address the program names are only traced.
s32 NetIpTop::bind(const IoctlRequest& req, Decoded& decoded) {
    decoded["op"] = "bind";
    const auto r = bind_record(req.in);
    if (!r || req.out.len != 0) {
        return refuse(decoded, "bind takes 36 bytes in: socket, 1, the address");
    }
    Socket* s = find(r->socket, decoded);
    decoded["port"] = r->port;
    decoded["addr"] = r->addr;
    if (r->has_name != 1 || r->len != ADDRESS_SIZE || r->family != SO_AF_INET) {
        return refuse(decoded, "the address is not given as length 8, family 2");
    }
    if (s == nullptr) {
        return kEBadF;
    }
    if (s->kind != Kind::Fresh) {
        return kEInval;
    }
    // Non-blocking, so that a later accept on it returns at once instead of halting the simulator.
    const int h = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (h < 0) {
        return host_error(errno);
    }
    const int yes = 1;
    // Lets the port be bound again while connections of an earlier run still linger in TIME_WAIT.
    setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(config_.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    decoded["host_port"] = config_.port;
    if (::bind(h, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // The error is taken before the close, which may overwrite errno. The socket's entry is
        // still untouched here, so it stays fresh and the program may try bind again.
        const s32 r = host_error(errno);
        ::close(h);
        return r;
    }
    s->host = h;
    s->kind = Kind::Bound;
    return 0;
}

s32 NetIpTop::listen(const IoctlRequest& req, Decoded& decoded) {
    decoded["op"] = "listen";
    const auto r = socket_word_record(req.in);
    if (!r || req.out.len != 0) {
        return refuse(decoded, "listen takes 8 bytes in: socket, backlog");
    }
    Socket* s = find(r->socket, decoded);
    const u32 backlog = r->word;
    decoded["backlog"] = backlog;
    if (s == nullptr) {
        return kEBadF;
    }
    if (s->kind != Kind::Bound) {
        return kEInval;
    }
    if (::listen(s->host, static_cast<int>(backlog)) != 0) {
        return host_error(errno);
    }
    // Changed only after the host has agreed; after a failure the socket stays bound and listen
    // can be repeated.
    s->kind = Kind::Listening;
    return 0;
}

s32 NetIpTop::accept(const IoctlRequest& req, Decoded& decoded) {
    decoded["op"] = "accept";
    const auto listener = socket_only(req.in);
    if (!listener || (req.out.len != 0 && req.out.len != ADDRESS_SIZE)) {
        return refuse(decoded, "accept takes 4 bytes in (the socket), 8 or none out");
    }
    Socket* s = find(*listener, decoded);
    if (s == nullptr) {
        return kEBadF;
    }
    if (s->kind != Kind::Listening) {
        return kEInval;
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // The flags are given again because on Linux an accepted socket does not inherit non-blocking
    // mode from its listener.
    const int h =
        accept4(s->host, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (h < 0) {
        return host_error(errno);
    }
    u32 fd = 0;
    while (sockets_.count(fd) != 0) {
        ++fd;
    }
    // The new entry starts with a received count of 0, so the fault limits apply to each
    // connection afresh.
    sockets_[fd] = Socket{.kind = Kind::Connected, .host = h};
    if (req.out.len == ADDRESS_SIZE) {
        u8* out = req.out.data;
        out[0] = ADDRESS_SIZE;
        out[1] = SO_AF_INET;
        // The host's network-order fields go through host order and are stored big-endian: port
        // 50000 (0xC350) becomes the bytes C3 50.
        store_be16(out + 2, ntohs(a.sin_port));
        store_be32(out + 4, ntohl(a.sin_addr.s_addr));
    }
    decoded["peer_port"] = ntohs(a.sin_port);
    return static_cast<s32>(fd);
}

s32 NetIpTop::close_socket(const IoctlRequest& req, Decoded& decoded) {
    decoded["op"] = "close";
    const auto fd = socket_only(req.in);
    if (!fd || req.out.len != 0) {
        return refuse(decoded, "close takes 4 bytes in: the socket");
    }
    Socket* s = find(*fd, decoded);
    if (s == nullptr) {
        return kEBadF;
    }
    if (s->host >= 0) {
        ::close(s->host);
    }
    // Frees the number for the next socket. Connections accepted from a closed listener have
    // entries and host sockets of their own, and stay open.
    sockets_.erase(*fd);
    return 0;
}

bool NetIpTop::stalled(const Socket& s) const {
    // The kind matters with stall=0: a listener's count is 0 too, and without the test it would
    // count as stalled and no connection could be seen.
    return s.kind == Kind::Connected && config_.stall_after && s.received >= *config_.stall_after;
}

// Cuts len to the short-read size, then to what is left before each limit. With short=100,
// reset=250 and 200 bytes received, a request for 1000 is cut to 100 and then to 50, so the reset
// falls exactly after byte 250.
u32 NetIpTop::allowed(const Socket& s, u32 len) const {
    if (config_.short_reads && len > *config_.short_reads) {
        len = *config_.short_reads;
    }
    for (const auto& limit : {config_.reset_after, config_.stall_after}) {
        // Testing received against the limit first keeps the unsigned subtraction from wrapping
        // once the limit is reached.
        if (limit && s.received < *limit && len > *limit - s.received) {
            len = *limit - s.received;
        }
    }
    return stalled(s) ? 0 : len;
}

// Works in two passes over the entries: the first collects the host sockets to ask about, the
// second turns the host's answers and the faults into returned events.
s32 NetIpTop::poll(const IoctlRequest& req, Decoded& decoded) {
    decoded["op"] = "poll";
    const auto timeout = poll_timeout(req.in);
    if (!timeout || req.out.len == 0 || req.out.len % POLL_ENTRY_SIZE != 0 ||
        req.out.len / POLL_ENTRY_SIZE > kMaxPollEntries) {
        return refuse(decoded, "poll takes 8 bytes in (0, the timeout) and 1 to 16 entries of 12");
    }
    decoded["timeout_ms"] = *timeout;
    if (*timeout != 0) {
        return refuse(decoded, "the simulated socket device polls without waiting (timeout 0)");
    }
    const u32 n = req.out.len / POLL_ENTRY_SIZE;
    // Element i belongs to entry i. Those left at -1 are ignored by the host's poll and come back
    // with no events.
    std::vector<pollfd> host(n, pollfd{-1, 0, 0});
    bool all_stalled = true;
    for (u32 i = 0; i < n; ++i) {
        const u8* e = req.out.data + i * POLL_ENTRY_SIZE;
        const auto it = sockets_.find(load_be32(e));
        if (it == sockets_.end() || it->second.host < 0) {
            continue;
        }
        const Socket& s = it->second;
        const bool reset_due =
            config_.reset_after && !s.reset && s.received >= *config_.reset_after;
        if (stalled(s) || reset_due) {
            continue;
        }
        // Stays true when no entry reaches the host; waiting would then only burn real time, as
        // nothing could become ready.
        all_stalled = false;
        host[i].fd = s.host;
        host[i].events = (load_be32(e + 4) & SO_POLLIN) != 0 ? POLLIN : 0;
    }
    // The first call does not wait, so ready data costs no delay. Only when it finds nothing is
    // the host asked again, for up to kPaceMs.
    if (::poll(host.data(), n, 0) == 0 && !all_stalled) {
        ::poll(host.data(), n, kPaceMs);
    }
    s32 ready = 0;
    for (u32 i = 0; i < n; ++i) {
        u8* e = req.out.data + i * POLL_ENTRY_SIZE;
        const u32 events = load_be32(e + 4);
        u32 revents = 0;
        const auto it = sockets_.find(load_be32(e));
        if (it == sockets_.end()) {
            revents = 0x0080; // invalid socket
        } else if (config_.reset_after && !it->second.reset &&
                   it->second.received >= *config_.reset_after &&
                   it->second.kind == Kind::Connected) {
            // The host was not asked about this connection. Reporting it readable leads the
            // program to receive, which is where the reset is delivered.
            revents = events & SO_POLLIN;
        } else {
            const short h = host[i].revents;
            // Readable is reported only if the entry asked for it; error and hang-up are reported
            // regardless, as the host's poll does.
            revents = ((h & POLLIN) ? events & SO_POLLIN : 0) | ((h & POLLERR) ? SO_POLLERR : 0) |
                      ((h & POLLHUP) ? SO_POLLHUP : 0);
        }
        store_be32(e + 8, revents);
        // Counts entries, not events: one that is both readable and hung up adds 1.
        ready += revents != 0;
    }
    decoded["ready"] = ready;
    return ready;
}

s32 NetIpTop::recv(const IoctlvRequest& req, Decoded& decoded) {
    decoded["op"] = "recvfrom";
    const auto r = req.in.size() == 1 ? socket_word_record(req.in[0]) : std::nullopt;
    if (!r || req.io.size() != 2 || (req.io[1].len != 0 && req.io[1].len != ADDRESS_SIZE)) {
        return refuse(decoded, "receive takes 1 vector in (socket, flags) and 2 in/out (the "
                               "data, the sender's address or nothing)");
    }
    Socket* s = find(r->socket, decoded);
    const u32 flags = r->word;
    decoded["flags"] = flags;
    decoded["len"] = req.io[0].len;
    if (s == nullptr) {
        return kEBadF;
    }
    if (s->kind != Kind::Connected || flags != 0) {
        return kEInval;
    }
    // Tested before the host is read, so bytes beyond the limit never reach the program. The count
    // does not fall, so every later receive on this connection is answered with a reset too.
    if (config_.reset_after && s->received >= *config_.reset_after) {
        decoded["fault"] = "reset";
        s->reset = true;
        return SO_ECONNRESET;
    }
    const u32 len = allowed(*s, req.io[0].len);
    if (len == 0) {
        // A stall must not return 0, which the program would take for the sender having closed the
        // connection; 0 is right only when it asked for no bytes.
        return req.io[0].len == 0 ? 0 : SO_EAGAIN;
    }
    const ssize_t got = ::recv(s->host, req.io[0].data, len, 0);
    if (got < 0) {
        return host_error(errno);
    }
    // Counts the bytes actually handed over, not those asked for. When the sender has closed, got
    // is 0: the count stays and 0 is returned.
    s->received += static_cast<u32>(got);
    decoded["received"] = got;
    return static_cast<s32>(got);
}

} // namespace sim::ios
