// The sender's side of a transfer to a loader: the bytes on the wire, and the connection that
// carries them. Also used by the tests to send hostile transfers.
#pragma once

#include "platform/gctypes.h"

#include <optional>
#include <string>
#include <vector>

namespace wiiload {

constexpr u16 kDefaultPort = 4299;
// The sender writes the transfer in pieces of this size, as the public sender does.
constexpr size_t kPieceSize = 128 * 1024;

// The header's fields, big-endian: "HAXX", version, the arguments' length, the lengths.
std::vector<u8> header(u8 major, u8 minor, u16 args_len, u32 compressed_len, u32 uncompressed_len);

// The whole transfer of image with arguments (each sent with its 0 byte): compressed with zlib,
// or as it is (uncompressed length 0). nullopt with *error set when it does not fit the
// protocol's lengths.
std::optional<std::vector<u8>> make_transfer(const std::vector<u8>& image,
                                             const std::vector<std::string>& arguments,
                                             bool compress, std::string* error);

// WIILOAD's value "tcp:HOST[:PORT]" into *host and *port (left as it is without one). An empty
// string, or why the value is not one.
std::string parse_target(const std::string& value, std::string* host, u16* port);

// Connects to host:port and sends data in pieces, calling progress(sent, total) after each
// (when given), then closes the connection. An empty string, or a one-line reason.
using Progress = void (*)(u64 sent, u64 total);
std::string send(const std::string& host, u16 port, const std::vector<u8>& data, Progress progress);

} // namespace wiiload
