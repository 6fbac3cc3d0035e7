// The wiiload program as users run it: its command line and exit statuses, and the transfer it
// sends, as a receiver in the test reads it off the wire.
#include "platform/memory.h"
#include "tests/e2e/harness.h"
#include "tests/support/loopback_port.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one run of the program left behind. The tests compare the text of both streams as well as
// the status, since the messages are part of what they pin down.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// A null env removes WIILOAD, so a value set in the tester's own shell cannot reach the run. The
// variable is set in this process before the run and removed after it, so no value carries over to
// the next call.
Outcome wiiload(const std::vector<std::string>& args, const char* env = nullptr) {
    if (env != nullptr) {
        setenv("WIILOAD", env, 1);
    } else {
        unsetenv("WIILOAD");
    }
    const e2e::Result r = e2e::run(WIILOAD, args);
    unsetenv("WIILOAD");
    return {r.status, r.out, r.err};
}

// A listening socket on the loopback address, on a port of the host's choosing.
struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    u16 port = 0;
    Listener() {
        // Zeroed, so sin_port stays 0 and bind picks a free port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Once listen returns, the host queues a connection by itself, so a sender may connect
        // before take() reaches accept.
        EXPECT_EQ(listen(fd, 1), 0);
        socklen_t len = sizeof a;
        // Reads back the port bind picked, in network byte order.
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // Everything one sender sends, to its end.
    std::vector<u8> take() const {
        const int c = accept(fd, nullptr, nullptr);
        std::vector<u8> bytes;
        u8 buffer[65536];
        ssize_t n;
        while ((n = recv(c, buffer, sizeof buffer, 0)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        close(c);
        return bytes;
    }
};

std::vector<u8> file(const char* path) {
    const std::string s = e2e::read_file(path);
    return {s.begin(), s.end()};
}

TEST(Wiiload, HelpAndVersionGoToStandardOutput) {
    const Outcome help = wiiload({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(help.out.rfind("usage: wiiload ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("WIILOAD=tcp:HOST[:PORT]"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status: 0 "), std::string::npos);
    EXPECT_EQ(help.err, "");
    const Outcome version = wiiload({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("wiiload (Pellowin) ", 0), 0u) << version.out;
}

TEST(Wiiload, AWrongCommandLineSaysWhatIsWrongWithStatus2) {
    struct Case {
        std::vector<std::string> args;
        const char* env;
        const char* message;
    };
    const Case cases[] = {
        {{SAMPLE_MEM1}, nullptr, "wiiload: no console: set WIILOAD=tcp:HOST[:PORT] or give --host"},
        {{SAMPLE_MEM1}, "udp:1.2.3.4", "wiiload: WIILOAD=udp:1.2.3.4: not tcp:HOST[:PORT]"},
        {{SAMPLE_MEM1}, "tcp:", "wiiload: WIILOAD=tcp:: not tcp:HOST[:PORT]"},
        {{SAMPLE_MEM1},
         "tcp:host:99999",
         "wiiload: WIILOAD=tcp:host:99999: the port is not a number from 1 to 65535"},
        {{"--port", "0", "--host", "h", SAMPLE_MEM1},
         nullptr,
         "wiiload: --port: 0 is not a port from 1 to 65535"},
        {{"--host"}, nullptr, "wiiload: --host needs a value"},
        {{"--frobnicate", SAMPLE_MEM1}, nullptr, "wiiload: unknown option --frobnicate"},
        {{}, "tcp:127.0.0.1", "wiiload: no program to send"},
    };
    for (const Case& c : cases) {
        const Outcome o = wiiload(c.args, c.env);
        EXPECT_EQ(o.status, 2) << c.message;
        // Compared whole: the complaint, the hint and nothing else.
        EXPECT_EQ(o.err, std::string(c.message) + "\nwiiload --help lists the options.\n");
    }
}

TEST(Wiiload, AProgramOrConsoleThatFailsGivesOneLineAndStatus1) {
    const e2e::TempDir dir;
    const std::string empty = dir.write("empty.elf", "");
    // A port held, where nothing listens.
    const support::LoopbackPort held;
    const u16 port = held.port();
    const std::string target = "tcp:127.0.0.1:" + std::to_string(port);
    // The target refuses connections, so an error about the file here and in the empty case shows
    // that the file is checked before connecting.
    const Outcome missing = wiiload({dir.path("none.elf")}, target.c_str());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "wiiload: cannot read " + dir.path("none.elf") + ": No such file or directory\n");
    const Outcome nothing = wiiload({empty}, target.c_str());
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err, "wiiload: " + empty + " is empty: there is no program to send\n");
    const Outcome refused = wiiload({SAMPLE_MEM1}, target.c_str());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("wiiload: cannot connect to 127.0.0.1:" + std::to_string(port) +
                               ": Connection refused\n"),
              std::string::npos)
        << refused.err;
}

// The transfer on the wire: the header, the program, the arguments (the file's name first).
struct Transfer {
    std::vector<u8> header;
    std::vector<u8> body;
    std::string args;
};
// Cuts the wire by the header's own lengths: bytes 8 to 11 give the body, bytes 6 and 7 the
// arguments. With a body of 1000 and arguments of 17, the wire must be 1033 bytes and the
// arguments start at 1016.
Transfer parse(const std::vector<u8>& wire) {
    Transfer t;
    EXPECT_GE(wire.size(), 16u);
    t.header.assign(wire.begin(), wire.begin() + 16);
    const u32 compressed = load_be32(&wire[8]);
    EXPECT_EQ(wire.size(), 16 + compressed + load_be16(&wire[6]));
    t.body.assign(wire.begin() + 16, wire.begin() + 16 + compressed);
    t.args.assign(wire.begin() + 16 + compressed, wire.end());
    return t;
}

TEST(Wiiload, SendsTheProgramCompressedWithItsArguments) {
    const Listener l;
    std::vector<u8> wire;
    std::thread receiver([&] { wire = l.take(); });
    const Outcome o =
        wiiload({SAMPLE_MEM1, "one", "two"}, ("tcp:127.0.0.1:" + std::to_string(l.port)).c_str());
    // Joined before wire is read, because the thread writes it, and before any ASSERT can return,
    // because destroying a joinable thread ends the process.
    receiver.join();
    ASSERT_EQ(o.status, 0) << o.err;
    const Transfer t = parse(wire);
    EXPECT_EQ(std::string(t.header.begin(), t.header.begin() + 4), "HAXX");
    EXPECT_EQ(t.header[4], 0);
    EXPECT_EQ(t.header[5], 5);
    const std::vector<u8> program = file(SAMPLE_MEM1);
    // The last header word is the size after inflating. A mismatch stops the test, as the buffer
    // below is sized from the file.
    ASSERT_EQ(load_be32(&t.header[12]), program.size());
    std::vector<u8> inflated(program.size());
    // On entry the room in the buffer, on return the bytes written.
    uLongf len = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &len, t.body.data(), static_cast<uLong>(t.body.size())),
              Z_OK);
    EXPECT_EQ(inflated, program);
    // The length is given because a plain C string would end at the first zero byte: 9 + 4 + 4 =
    // 17, each argument with its terminator.
    EXPECT_EQ(t.args, std::string("mem1.elf\0one\0two\0", 17));
}

TEST(Wiiload, SendsTheProgramAsItIsWithUncompressedAndTheHostAndPortGiven) {
    const Listener l;
    std::vector<u8> wire;
    std::thread receiver([&] { wire = l.take(); });
    // --host and --port take the place of WIILOAD's.
    const Outcome o = wiiload(
        {"--uncompressed", "--host", "127.0.0.1", "--port", std::to_string(l.port), SAMPLE_MEM1},
        "tcp:192.0.2.254:1");
    receiver.join();
    ASSERT_EQ(o.status, 0) << o.err;
    const Transfer t = parse(wire);
    // Zero in the inflated size marks a body sent as it is, so it is compared with the file
    // directly.
    EXPECT_EQ(load_be32(&t.header[12]), 0u);
    EXPECT_EQ(t.body, file(SAMPLE_MEM1));
    EXPECT_EQ(t.args, std::string("mem1.elf\0", 9));
}

} // namespace
