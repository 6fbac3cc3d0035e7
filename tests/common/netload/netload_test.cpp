// The receiver of programs sent over the network, on the simulated console's socket device with
// senders on this machine's loopback: good transfers into the load buffer, and every hostile
// one refused with one line, the receiver listening again at once.
#include "common/driver.h"
#include "common/netload.h"
#include "platform/memory.h"
#include "platform/video.h"
#include "sim/machine.h"
#include "tests/common/netload/streams.h"
#include "tests/support/loopback_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace netload_test;

// The room above the load buffer: the second bank's arena ends at 0x933E0000.
constexpr u32 kRoom = 0x933E0000 - LOAD_BUFFER;
constexpr u32 kLineRow = 29;
// Frames in 10 s at 59.94 Hz, and some more.
constexpr int kStallFrames = 640;

constexpr NetloadMessages kMessages = {
    .listening = "listening %u.%u.%u.%u:%u",
    .receiving = "receiving %u%% %u.%u.%u.%u",
    .not_started = "not started %d",
    .bad_magic = "bad magic %u.%u.%u.%u",
    .bad_version = "bad version %u.%u %u.%u.%u.%u",
    .empty = "empty %u.%u.%u.%u",
    .too_large = "too large %u %u %u.%u.%u.%u",
    .stalled = "stalled %u %u.%u.%u.%u",
    .cut_off = "cut off %u of %u %u.%u.%u.%u",
    .broken = "broken %u.%u.%u.%u",
    .inflates_past = "inflates past %u %u.%u.%u.%u",
    .inflates_short = "inflates short %u of %u %u.%u.%u.%u",
};

std::vector<u8> header(u8 major, u8 minor, u16 args_len, u32 compressed, u32 uncompressed) {
    std::vector<u8> h(NETLOAD_HEADER_SIZE);
    std::memcpy(h.data(), "HAXX", 4);
    h[4] = major;
    h[5] = minor;
    store_be16(&h[6], args_len);
    store_be32(&h[8], compressed);
    store_be32(&h[12], uncompressed);
    return h;
}

std::vector<u8> operator+(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A program's bytes: not all alike, so a misplaced piece shows.
std::vector<u8> program(u32 size) {
    std::vector<u8> p(size);
    for (u32 i = 0; i < size; ++i) {
        p[i] = static_cast<u8>(i * 7 + (i >> 9));
    }
    return p;
}

// The transfer of p compressed (stored blocks), with its arguments.
std::vector<u8> transfer(const std::vector<u8>& p, const std::string& args = "prog.elf") {
    const std::vector<u8> z = stored_stream(p);
    std::vector<u8> a(args.begin(), args.end());
    a.push_back(0);
    return header(0, 5, static_cast<u16>(a.size()), static_cast<u32>(z.size()),
                  static_cast<u32>(p.size())) +
           z + a;
}

// A sender on this machine: connected at construction, closed at destruction.
struct Sender {
    int fd;
    explicit Sender(u16 port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Sender() { close(); }
    // Small transfers fit the host's socket buffers: written whole before the receiver reads.
    void send(const std::vector<u8>& bytes) const {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            at += static_cast<size_t>(n);
        }
    }
    void close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

// The console as a driver leaves it before its menu: the receiver's state as at power-on, the
// video mode and the text console up, the receiver's line shown on kLineRow.
void console_with_line() {
    netload_test_reset();
    platform_start_up();
    const GXRModeObj* rmode = nullptr;
    video_and_console(&rmode);
    netload_show(kMessages, kLineRow, 0, 79);
}

sim::MachineConfig with_network(u16 port, const std::vector<std::string>& faults = {}) {
    sim::MachineConfig c;
    c.net.port = port;
    for (const std::string& f : faults) {
        EXPECT_EQ(c.net.add_fault(f), "");
    }
    c.echo_stdio = false;
    return c;
}

struct Receiver : testing::Test {
    const support::LoopbackPort held;
    const u16 port = held.port();
    sim::Machine m;
    sim::MachineScope scope{m};
    explicit Receiver(const std::vector<std::string>& faults = {}) : m(with_network(port, faults)) {
        console_with_line();
        // The first frame starts the network and listens.
        u32 size = 0;
        EXPECT_FALSE(netload_frame(&size));
    }
    ~Receiver() override { netload_test_reset(); }

    // Frames until a program is ready (its size) or n frames have passed (0).
    u32 frames(int n) {
        for (int i = 0; i < n; ++i) {
            u32 size = 0;
            if (netload_frame(&size)) {
                return size;
            }
            VIDEO_WaitVSync();
        }
        return 0;
    }
    std::string line() {
        std::string t(m.console()->row_text(kLineRow));
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
    std::vector<u8> loaded(u32 size) {
        const u8* p = mem_ptr(LOAD_BUFFER, size);
        return {p, p + size};
    }
    // After any transfer: the receiver takes the next sender's program.
    void expect_listening_again() {
        const std::vector<u8> p = program(5000);
        Sender s(port);
        s.send(transfer(p));
        s.close();
        ASSERT_EQ(frames(60), p.size()) << line();
        EXPECT_EQ(loaded(static_cast<u32>(p.size())), p);
    }
};

TEST_F(Receiver, ShowsTheConsolesAddressAndPortWhileItListens) {
    // The simulated console's address is the loopback one, its port the console's own.
    EXPECT_EQ(line(), "listening 127.0.0.1:4299");
    EXPECT_EQ(frames(30), 0u);
    EXPECT_EQ(line(), "listening 127.0.0.1:4299");
}

TEST_F(Receiver, TakesACompressedProgramIntoTheLoadBuffer) {
    const std::vector<u8> p = program(300000);
    Sender s(port);
    // Larger than the host's socket buffers: sent while the receiver reads.
    std::thread t([&] {
        s.send(transfer(p));
        s.close();
    });
    const u32 size = frames(600);
    t.join();
    ASSERT_EQ(size, p.size()) << line();
    EXPECT_EQ(loaded(size), p);
    // The menu is left for the program's load: its line is blanked for the load's own lines.
    EXPECT_EQ(line(), "");
}

TEST_F(Receiver, BlanksItsLineWhenTheMenuIsLeftAndShowsTheAddressInTheNextMenu) {
    Sender s(port);
    s.send({'H', 'A', 'X', 'Y', 0, 5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    s.close();
    EXPECT_EQ(frames(10), 0u);
    EXPECT_EQ(line(), "bad magic 127.0.0.1");
    // A program chosen from the card: the load's lines must not run into the network's.
    netload_leave();
    EXPECT_EQ(line(), "");
    // The next menu shows the address again, not the refusal.
    netload_show(kMessages, kLineRow, 0, 79);
    EXPECT_EQ(line(), "listening 127.0.0.1:4299");
}

TEST_F(Receiver, TakesAProgramSentAsItIsWhenTheUncompressedLengthIsZero) {
    const std::vector<u8> p = program(20000);
    Sender s(port);
    s.send(header(0, 5, 0, static_cast<u32>(p.size()), 0) + p);
    s.close();
    ASSERT_EQ(frames(60), p.size()) << line();
    EXPECT_EQ(loaded(static_cast<u32>(p.size())), p);
}

TEST_F(Receiver, ShowsTheProgressAndTheSendersAddressDuringATransfer) {
    const std::vector<u8> p = program(1000);
    const std::vector<u8> t = transfer(p);
    Sender s(port);
    // The header and half the stream, then nothing for a while.
    s.send({t.begin(), t.begin() + NETLOAD_HEADER_SIZE + 500});
    EXPECT_EQ(frames(10), 0u);
    const u32 z = static_cast<u32>(stored_stream(p).size());
    EXPECT_EQ(line(), "receiving " + std::to_string(500 * 100 / z) + "% 127.0.0.1");
    s.send({t.begin() + NETLOAD_HEADER_SIZE + 500, t.end()});
    EXPECT_EQ(frames(10), p.size());
}

// A hostile or broken transfer, the line that refuses it, and whether the sender keeps the
// connection open (a stalled one) or closes it after its bytes.
struct Hostile {
    const char* name;
    std::vector<u8> bytes;
    std::string line;
    bool stays_open = false;
};
void PrintTo(const Hostile& h, std::ostream* os) {
    *os << h.name;
}

std::vector<Hostile> hostile_transfers() {
    const std::vector<u8> p = program(4000);
    const std::vector<u8> z = stored_stream(p);
    const u32 zlen = static_cast<u32>(z.size());
    std::vector<u8> bad_adler = z;
    bad_adler.back() ^= 1;
    std::vector<u8> bad_block = z;
    bad_block[2] = 0x07; // block type 3
    // 16 MiB of zeros in about 8 KiB, stated as 1 MiB.
    const std::vector<u8> bomb = zeros_stream(1 + 258 * 65000);
    const std::vector<u8> small = zeros_stream(1 + 258 * 10);
    return {
        {"bad_magic", std::vector<u8>{'H', 'A', 'X', 'Y'} + std::vector<u8>(12, 0) + z,
         "bad magic 127.0.0.1"},
        {"old_version", header(0, 4, 0, zlen, 4000) + z, "bad version 0.4 127.0.0.1"},
        {"new_major", header(1, 5, 0, zlen, 4000) + z, "bad version 1.5 127.0.0.1"},
        {"compressed_length_0", header(0, 5, 0, 0, 4000), "empty 127.0.0.1"},
        {"both_lengths_0", header(0, 5, 0, 0, 0), "empty 127.0.0.1"},
        {"compressed_length_ffffffff", header(0, 5, 0, 0xFFFFFFFF, 4000) + z,
         "too large 4294967295 " + std::to_string(kRoom) + " 127.0.0.1"},
        {"uncompressed_length_ffffffff", header(0, 5, 0, zlen, 0xFFFFFFFF) + z,
         "too large 4294967295 " + std::to_string(kRoom) + " 127.0.0.1"},
        {"raw_length_ffffffff", header(0, 5, 0, 0xFFFFFFFF, 0) + p,
         "too large 4294967295 " + std::to_string(kRoom) + " 127.0.0.1"},
        {"raw_one_past_the_room", header(0, 5, 0, kRoom + 1, 0) + p,
         "too large " + std::to_string(kRoom + 1) + " " + std::to_string(kRoom) + " 127.0.0.1"},
        // The program fits, but not with its stream above it.
        {"program_and_stream_past_the_room", header(0, 5, 0, zlen, kRoom - zlen + 1) + z,
         "too large " + std::to_string(kRoom - zlen + 1) + " " + std::to_string(kRoom) +
             " 127.0.0.1"},
        {"zlib_bomb", header(0, 5, 0, static_cast<u32>(bomb.size()), 1 << 20) + bomb,
         "inflates past 1048576 127.0.0.1"},
        {"inflates_past_its_length", header(0, 5, 0, zlen, 3999) + z,
         "inflates past 3999 127.0.0.1"},
        {"inflates_short_of_its_length",
         header(0, 5, 0, static_cast<u32>(small.size()), 5000) + small,
         "inflates short 2581 of 5000 127.0.0.1"},
        {"checksum_wrong", header(0, 5, 0, zlen, 4000) + bad_adler, "broken 127.0.0.1"},
        {"block_type_3", header(0, 5, 0, zlen, 4000) + bad_block, "broken 127.0.0.1"},
        {"not_zlib", header(0, 5, 0, 4, 4000) + std::vector<u8>{1, 2, 3, 4}, "broken 127.0.0.1"},
        {"header_cut", std::vector<u8>{'H', 'A', 'X', 'X', 0, 5, 0}, "cut off 7 of 16 127.0.0.1"},
        {"stream_cut", header(0, 5, 0, zlen, 4000) + std::vector<u8>(z.begin(), z.begin() + 100),
         "cut off 116 of " + std::to_string(16 + zlen) + " 127.0.0.1"},
        {"arguments_cut", header(0, 5, 9, zlen, 4000) + z + std::vector<u8>{'a', 0},
         "cut off " + std::to_string(16 + zlen + 2) + " of " + std::to_string(16 + zlen + 9) +
             " 127.0.0.1"},
        {"stalls_in_the_stream",
         header(0, 5, 0, zlen, 4000) + std::vector<u8>(z.begin(), z.begin() + 100),
         "stalled 10 127.0.0.1", true},
        {"stalls_in_the_header", std::vector<u8>{'H', 'A'}, "stalled 10 127.0.0.1", true},
    };
}

struct Refusal : Receiver, testing::WithParamInterface<Hostile> {};

TEST_P(Refusal, IsOneLineAndTheReceiverListensAgain) {
    const Hostile& h = GetParam();
    // What the load buffer holds past a program that fits: a refused one writes nothing there.
    const u32 guard = LOAD_BUFFER + (1 << 20);
    store_be32(mem_ptr(guard, 4), 0x5AFE5AFE);
    {
        Sender s(port);
        s.send(h.bytes);
        if (!h.stays_open) {
            s.close();
        }
        EXPECT_EQ(frames(h.stays_open ? kStallFrames : 120), 0u);
        EXPECT_EQ(line(), h.line);
    }
    EXPECT_EQ(load_be32(mem_ptr(guard, 4)), 0x5AFE5AFEu);
    expect_listening_again();
}

INSTANTIATE_TEST_SUITE_P(Transfers, Refusal, testing::ValuesIn(hostile_transfers()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Receiver, DropsAStalledSenderAfterTenSecondsOfTheConsolesClock) {
    Sender s(port);
    s.send({'H', 'A', 'X', 'X'});
    // A frame to take the connection, one to read the bytes: then nothing more comes.
    EXPECT_EQ(frames(2), 0u);
    const u64 last_byte = m.clock().now_us();
    u64 dropped = 0;
    for (int i = 0; i < kStallFrames && dropped == 0; ++i) {
        EXPECT_EQ(frames(1), 0u);
        if (line().rfind("stalled", 0) == 0) {
            dropped = m.clock().now_us();
        }
    }
    ASSERT_NE(dropped, 0u) << line();
    // At the first frame 10 s after the last byte: a frame is 16,683 us at 59.94 Hz.
    EXPECT_GE(dropped - last_byte, 10'000'000u);
    EXPECT_LT(dropped - last_byte, 10'000'000u + 2 * 16'683u);
}

TEST_F(Receiver, ASecondSenderWaitsUntilTheFirstTransferIsDone) {
    const std::vector<u8> first = program(3000);
    const std::vector<u8> second = program(7000);
    const std::vector<u8> t1 = transfer(first);
    Sender a(port);
    a.send({t1.begin(), t1.begin() + 100});
    EXPECT_EQ(frames(5), 0u);
    Sender b(port);
    b.send(transfer(second));
    b.close();
    // The first transfer runs on alone: the second sender waits in the backlog.
    EXPECT_EQ(frames(30), 0u);
    EXPECT_EQ(line().rfind("receiving ", 0), 0u) << line();
    a.send({t1.begin() + 100, t1.end()});
    a.close();
    ASSERT_EQ(frames(30), first.size());
    EXPECT_EQ(loaded(static_cast<u32>(first.size())), first);
    ASSERT_EQ(frames(30), second.size());
    EXPECT_EQ(loaded(static_cast<u32>(second.size())), second);
}

// The simulated device's faults, on the bytes the receiver has taken of a connection.
struct Faulty : Receiver {
    explicit Faulty(const std::vector<std::string>& faults) : Receiver(faults) {}
};

struct ShortReads : Faulty {
    ShortReads() : Faulty({"short=7"}) {}
};
TEST_F(ShortReads, StillGiveTheWholeProgram) {
    const std::vector<u8> p = program(2000);
    Sender s(port);
    s.send(transfer(p));
    s.close();
    // 7 bytes a receive, 8 receives a frame.
    ASSERT_EQ(frames(200), p.size()) << line();
    EXPECT_EQ(loaded(static_cast<u32>(p.size())), p);
}

struct ResetMidTransfer : Faulty {
    ResetMidTransfer() : Faulty({"reset=1000"}) {}
};
TEST_F(ResetMidTransfer, IsRefusedWithTheBytesThatCame) {
    const std::vector<u8> t = transfer(program(4000));
    Sender s(port);
    s.send(t);
    EXPECT_EQ(frames(60), 0u);
    EXPECT_EQ(line(), "cut off 1000 of " + std::to_string(t.size()) + " 127.0.0.1");
}

struct StalledSender : Faulty {
    StalledSender() : Faulty({"stall=500"}) {}
};
TEST_F(StalledSender, IsDroppedEvenWithTheRestOfItsBytesOnTheWay) {
    Sender s(port);
    s.send(transfer(program(4000)));
    EXPECT_EQ(frames(kStallFrames), 0u);
    EXPECT_EQ(line(), "stalled 10 127.0.0.1");
}

TEST(NoNetwork, TheReceiverStaysQuiet) {
    sim::MachineConfig c;
    c.echo_stdio = false;
    sim::Machine m(c);
    sim::MachineScope scope(m);
    console_with_line();
    u32 size = 0;
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(netload_frame(&size));
        VIDEO_WaitVSync();
    }
    EXPECT_EQ(std::string(m.console()->row_text(kLineRow)).find_first_not_of(' '),
              std::string::npos);
    netload_test_reset();
}

} // namespace
