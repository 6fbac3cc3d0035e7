// Standard output and standard error routed into the simulated console, as the console's
// system library routes them: every write goes to a sink, unbuffered. The host's own streams
// come back when the route goes away.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>
#include <sys/types.h>

namespace sim {

class StdioRoute {
  public:
    using Sink = std::function<void(std::string_view)>;

    // From now on stdout and stderr write to sink; with echo, each write is also copied to the
    // host stream it replaced (test programs keep their own messages visible this way).
    StdioRoute(Sink sink, bool echo);
    ~StdioRoute();
    StdioRoute(const StdioRoute&) = delete;
    StdioRoute& operator=(const StdioRoute&) = delete;

  private:
    struct Stream {
        StdioRoute* route;
        std::FILE* host;             // the stream replaced, put back at the end
        std::FILE* routed = nullptr; // ours; null if it could not be made
    };

    static ssize_t write(void* cookie, const char* data, size_t size);
    static std::FILE* open(Stream& stream);
    static std::FILE* close(Stream& stream);

    Sink sink_;
    bool echo_;
    Stream out_;
    Stream err_;
};

} // namespace sim
