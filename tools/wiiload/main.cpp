// wiiload: sends a program to a console's loader over the network, which starts it.
//
//   wiiload [--host HOST] [--port PORT] [--uncompressed] PROGRAM [ARGUMENT...]
//
// The console is WIILOAD=tcp:HOST[:PORT] unless --host (and --port) name it; the port is 4299
// by default. The program goes compressed with zlib (as it is with --uncompressed, as older
// senders did), after the header "HAXX", version 0.5, the arguments' length and the program's
// compressed and uncompressed lengths, big-endian; then the arguments: the program's file name
// and each ARGUMENT, each ended by a 0 byte.
//
// Exit status 0 when the whole transfer was sent, 1 when the program cannot be read or the
// console cannot be reached or the transfer fails (a one-line reason on standard error), 2 for
// a wrong command line. On a terminal, a line says what is sent where, and a progress bar
// follows the transfer; elsewhere a transfer that works says nothing.
#include "tools/wiiload/transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: wiiload [--host HOST] [--port PORT] [--uncompressed] PROGRAM [ARGUMENT...]\n";
constexpr const char* kHelp =
    "Sends PROGRAM (an ELF or DOL file) to a console's loader over the network; the loader\n"
    "starts it. The console is named by WIILOAD=tcp:HOST[:PORT] or by --host and --port.\n"
    "\n"
    "  --host HOST       the console's address or name (instead of WIILOAD's)\n"
    "  --port PORT       its port (default 4299)\n"
    "  --uncompressed    send the program as it is, not compressed with zlib\n"
    "  --help, --version this text, the version\n"
    "\n"
    "The ARGUMENTs go after the program, as the protocol carries them (the loader reads and\n"
    "drops them). On a terminal a progress bar follows the transfer.\n"
    "\n"
    "Exit status: 0 the whole transfer was sent; 1 the program could not be read, the console\n"
    "could not be reached or the transfer failed; 2 a wrong command line.\n";

// A wrong command line: what is wrong, and where the help is.
int usage(const std::string& why) {
    std::fprintf(stderr, "wiiload: %s\nwiiload --help lists the options.\n", why.c_str());
    return 2;
}

// A port number from 1 to 65535.
bool parse_port(const std::string& text, u16* port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    const unsigned long n = std::stoul(text);
    if (n == 0 || n > 65535) {
        return false;
    }
    *port = static_cast<u16>(n);
    return true;
}

// A progress bar on standard error, where it is a terminal: "[#####     ]  42% 123456/293344".
void show_progress(u64 sent, u64 total) {
    constexpr int kBar = 40;
    const int filled = total == 0 ? kBar : static_cast<int>(sent * kBar / total);
    const int percent = total == 0 ? 100 : static_cast<int>(sent * 100 / total);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% %llu/%llu", filled,
                 "########################################", kBar - filled, "", percent,
                 static_cast<unsigned long long>(sent), static_cast<unsigned long long>(total));
    if (sent == total) {
        std::fputc('\n', stderr);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string host;
    u16 port = wiiload::kDefaultPort;
    bool port_given = false;
    bool compress = true;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--version") {
            std::puts("wiiload (Pellowin) " PELLOWIN_VERSION);
            return 0;
        }
        if (a == "--uncompressed") {
            compress = false;
        } else if (a == "--host" || a == "--port") {
            if (i + 1 == argc) {
                return usage(a + " needs a value");
            }
            const std::string value = argv[++i];
            if (a == "--host") {
                host = value;
            } else if (!parse_port(value, &port)) {
                return usage("--port: " + value + " is not a port from 1 to 65535");
            } else {
                port_given = true;
            }
        } else if (a == "--") {
            ++i;
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            break;
        }
    }
    if (i == argc) {
        return usage("no program to send");
    }
    const std::string program = argv[i];
    std::vector<std::string> arguments(argv + i + 1, argv + argc);

    if (host.empty()) {
        const char* env = std::getenv("WIILOAD");
        if (env == nullptr || *env == '\0') {
            return usage("no console: set WIILOAD=tcp:HOST[:PORT] or give --host");
        }
        u16 env_port = port;
        const std::string error = wiiload::parse_target(env, &host, &env_port);
        if (!error.empty()) {
            return usage("WIILOAD=" + std::string(env) + ": " + error);
        }
        if (!port_given) {
            port = env_port;
        }
    }

    std::ifstream in(program, std::ios::binary);
    std::vector<u8> image;
    if (in) {
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in && !in.eof()) {
        std::fprintf(stderr, "wiiload: cannot read %s: %s\n", program.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (image.empty()) {
        std::fprintf(stderr, "wiiload: %s is empty: there is no program to send\n",
                     program.c_str());
        return 1;
    }
    const std::string name = program.substr(program.find_last_of('/') + 1);
    arguments.insert(arguments.begin(), name);
    std::string error;
    const auto transfer = wiiload::make_transfer(image, arguments, compress, &error);
    if (!transfer) {
        std::fprintf(stderr, "wiiload: %s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (terminal) {
        std::fprintf(stderr, "wiiload: sending %s (%zu bytes, %zu on the wire) to %s:%u\n",
                     name.c_str(), image.size(), transfer->size(), host.c_str(), unsigned{port});
    }
    error = wiiload::send(host, port, *transfer, terminal ? show_progress : nullptr);
    if (!error.empty()) {
        std::fprintf(stderr, "wiiload: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
