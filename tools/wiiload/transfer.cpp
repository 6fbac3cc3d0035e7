/*
 * Builds the byte stream that carries a program to a console's loader and sends it over TCP.
 * make_transfer lays out header, program and arguments in one buffer, so the lengths in the header
 * are settled before a connection is opened; send then passes those bytes on without looking into
 * them. parse_target supplies the host and port that send connects to. An empty string from
 * parse_target or send means success, while make_transfer returns no value and puts the reason in
 * *error.
 */
#include "tools/wiiload/transfer.h"

#include "platform/memory.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace wiiload {

namespace {

// Closes a socket at the end of the scope it was opened in.
struct SocketGuard {
    int fd = -1;
    ~SocketGuard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

std::vector<u8> header(u8 major, u8 minor, u16 args_len, u32 compressed_len, u32 uncompressed_len) {
    std::vector<u8> h(16);
    std::memcpy(h.data(), "HAXX", 4);
    h[4] = major;
    h[5] = minor;
    store_be16(&h[6], args_len);
    store_be32(&h[8], compressed_len);
    store_be32(&h[12], uncompressed_len);
    return h;
}

std::optional<std::vector<u8>> make_transfer(const std::vector<u8>& image,
                                             const std::vector<std::string>& arguments,
                                             bool compress, std::string* error) {
    std::vector<u8> args;
    for (const std::string& a : arguments) {
        args.insert(args.end(), a.begin(), a.end());
        // The 0 byte counts towards the length in the header: "a.dol" and "x" take 6 + 2 = 8
        // bytes, and an empty argument still takes one.
        args.push_back(0);
    }
    if (args.size() > std::numeric_limits<u16>::max()) {
        *error = "the arguments take " + std::to_string(args.size()) +
                 " bytes; the protocol carries 65535 at most";
        return std::nullopt;
    }
    if (image.size() > std::numeric_limits<u32>::max()) {
        *error = "the program is larger than the protocol's 4 GiB";
        return std::nullopt;
    }
    std::vector<u8> body = image;
    // Stays 0 in the header when the program goes as it is; its size is then in the compressed
    // length field.
    u32 uncompressed = 0;
    if (compress) {
        // The worst-case size, so the output has room even for data that does not shrink.
        // compress2 takes len as the capacity and leaves the bytes written in it, hence the second
        // resize.
        uLongf len = compressBound(static_cast<uLong>(image.size()));
        body.resize(len);
        if (compress2(body.data(), &len, image.data(), static_cast<uLong>(image.size()), 6) !=
            Z_OK) {
            *error = "zlib could not compress it";
            return std::nullopt;
        }
        body.resize(len);
        uncompressed = static_cast<u32>(image.size());
    }
    std::vector<u8> out =
        header(0, 5, static_cast<u16>(args.size()), static_cast<u32>(body.size()), uncompressed);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

std::string parse_target(const std::string& value, std::string* host, u16* port) {
    if (value.rfind("tcp:", 0) != 0 || value.size() == 4) {
        return "not tcp:HOST[:PORT]";
    }
    std::string rest = value.substr(4);
    const auto colon = rest.rfind(':');
    // Without a colon *port keeps the caller's value, so the default must be in it beforehand.
    if (colon != std::string::npos) {
        const std::string digits = rest.substr(colon + 1);
        // The checks run in this order so that std::stoul sees one to five digits and cannot
        // throw.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(digits) == 0 || std::stoul(digits) > 65535) {
            return "the port is not a number from 1 to 65535";
        }
        *port = static_cast<u16>(std::stoul(digits));
        rest = rest.substr(0, colon);
    }
    if (rest.empty()) {
        return "no host";
    }
    *host = rest;
    return {};
}

std::string send(const std::string& host, u16 port, const std::vector<u8>& data,
                 Progress progress) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string where = host + ":" + std::to_string(port);
    if (const int r = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        r != 0) {
        return "cannot find " + host + ": " + gai_strerror(r);
    }
    SocketGuard s;
    int connect_errno = 0;
    // Tries the addresses in turn until one connects; s.fd then ends the loop.
    for (const addrinfo* a = found; a != nullptr && s.fd < 0; a = a->ai_next) {
        s.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s.fd >= 0 && ::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) {
            // Saved at once, since close may change errno.
            connect_errno = errno;
            ::close(s.fd);
            // Without this the guard would close the same descriptor again, and the loop would
            // stop as if connected.
            s.fd = -1;
        }
    }
    freeaddrinfo(found);
    if (s.fd < 0) {
        return "cannot connect to " + where + ": " + std::strerror(connect_errno);
    }
    size_t sent = 0;
    while (sent < data.size()) {
        const size_t piece = std::min(kPieceSize, data.size() - sent);
        // MSG_NOSIGNAL turns a connection closed by the console into an EPIPE error instead of a
        // SIGPIPE that ends the process. The call may take less than piece, so sent advances by n.
        const ssize_t n = ::send(s.fd, data.data() + sent, piece, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return "sending to " + where + " failed after " + std::to_string(sent) + " of " +
                   std::to_string(data.size()) + " bytes: " + std::strerror(errno);
        }
        sent += static_cast<size_t>(n);
        if (progress != nullptr) {
            progress(sent, data.size());
        }
    }
    // Everything is sent before the connection closes: the loader reads to the last byte.
    ::shutdown(s.fd, SHUT_WR);
    return {};
}

} // namespace wiiload
