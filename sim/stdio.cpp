/*
 * Replaces the global stdout and stderr pointers with unbuffered cookie streams whose writes reach
 * the sink, and restores the saved host pointers on destruction.
 */
#include "sim/stdio.h"

namespace sim {

StdioRoute::StdioRoute(Sink sink, bool echo)
    : sink_(std::move(sink)), echo_(echo), out_{this, stdout}, err_{this, stderr} {
    // Text buffered before the swap goes out now, not after later routed output.
    std::fflush(stdout);
    std::fflush(stderr);
    stdout = open(out_);
    stderr = open(err_);
}

StdioRoute::~StdioRoute() {
    stdout = close(out_);
    stderr = close(err_);
}

std::FILE* StdioRoute::open(Stream& stream) {
    cookie_io_functions_t io{};
    // With no close handler set, fclose leaves the cookie, a member of this object, alone.
    io.write = &StdioRoute::write;
    stream.routed = fopencookie(&stream, "w", io);
    if (stream.routed == nullptr) {
        return stream.host; // out of memory: output stays on the host's stream
    }
    std::setvbuf(stream.routed, nullptr, _IONBF, 0);
    return stream.routed;
}

std::FILE* StdioRoute::close(Stream& stream) {
    if (stream.routed != nullptr) {
        std::fclose(stream.routed);
    }
    return stream.host;
}

ssize_t StdioRoute::write(void* cookie, const char* data, size_t size) {
    const auto& stream = *static_cast<Stream*>(cookie);
    stream.route->sink_({data, size});
    if (stream.route->echo_) {
        std::fwrite(data, 1, size, stream.host);
    }
    // A short echo is not reported, so the routed stream sees no error.
    return static_cast<ssize_t>(size);
}

} // namespace sim
