// The simulated SD host device as a peer with its own rules: it refuses malformed records, keeps
// the card's state machine, and carries out the injected faults.
#include "sim/ios/sdio_slot0.h"

#include "tests/sim/ios/card_image.h"
#include "tests/support/card_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using card_image::pattern_sector;
using card_image::Sector;
using card_image::TempImage;
using State = sim::ios::SdioSlot0::CardState;
using Request = sim::ios::SdioSlot0::Request;
using Words = std::array<u32, 9>;
using Vectors = std::vector<std::pair<u32, u32>>;

// Where the tests lay their records in console memory (each on a 32-byte boundary).
constexpr u32 kRecord = 0x80100000;
constexpr u32 kResponse = 0x80100040;
constexpr u32 kReply = 0x80100060;
constexpr u32 kValue = 0x80100080;
constexpr u32 kClockWord = 0x801000A0;
constexpr u32 kVectors = 0x801000C0;
constexpr u32 kData = 0x80100100;

// R1 card status as the SD standard lays it out: current state in bits 12-9 (3 standby, 4
// transfer), READY_FOR_DATA bit 8, APP_CMD bit 5, error bits above.
constexpr u32 kStandby = 3 << 9 | 0x100;
constexpr u32 kTransfer = 4 << 9 | 0x100;
constexpr u32 kAppCmd = 1 << 5;
constexpr u32 kEccFailed = 1 << 21;
constexpr u32 kIllegal = 1 << 22;
constexpr u32 kBlockLenError = 1 << 29;
constexpr u32 kAddressError = 1 << 30;
constexpr u32 kOutOfRange = 1u << 31;

Words cmd(u32 index, u32 response_type, u32 arg) {
    return {index, 3, response_type, arg, 0, 0, 0, 0, 0};
}

Words read_cmd(u32 arg, u32 count = 1, u32 buffer = kData) {
    return {18, 3, 1, arg, count, 512, buffer, 1, 0};
}

Words with(Words w, size_t word, u32 value) {
    w[word] = value;
    return w;
}

struct SlotTest : testing::Test {
    std::optional<TempImage> image;
    std::unique_ptr<support::CardMachine> machine;
    s32 fd = -1;

    // Powers the machine on with a card, by default one of 16 whole sectors and the first half
    // of a 17th, and opens the device.
    void power_on(const std::vector<std::string>& faults = {}) {
        if (!image) {
            image.emplace(16 * 512 + 256);
        }
        sim::ios::SdConfig sd;
        sd.image = image->path();
        for (const std::string& f : faults) {
            ASSERT_EQ(sd.add_fault(f), "");
        }
        machine.reset(); // one machine at a time: it owns the process's standard streams
        machine = std::make_unique<support::CardMachine>(sd);
        fd = machine->ios().open("/dev/sdio/slot0", 0);
    }

    sim::ios::Kernel& ios() { return machine->ios(); }
    sim::ios::SdioSlot0& slot() { return machine->sd(); }
    u8* mem(u32 addr, u32 len) { return machine->memory().cpu(addr, len); }
    u32 word(u32 addr) { return load_be32(mem(addr, 4)); }
    void put(u32 addr, const u32* words, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            store_be32(mem(addr + 4 * static_cast<u32>(i), 4), words[i]);
        }
    }
    // The decoded record of the last request.
    const sim::json& decoded() {
        static const sim::json none = sim::json::object();
        const auto& events = machine->trace().events();
        const auto last = std::find_if(events.rbegin(), events.rend(),
                                       [](const sim::json& e) { return e["ev"] == "ios"; });
        return last == events.rend() ? none : (*last)["decoded"];
    }
    u32 r1() { return word(kResponse); }
    Sector data(u32 block = 0) {
        Sector s{};
        std::copy_n(mem(kData + 512 * block, 512), 512, s.begin());
        return s;
    }

    s32 ioctl(Request request, u32 in, u32 in_len, u32 out, u32 out_len) {
        return ios().ioctl(fd, static_cast<u32>(request), in, in_len, out, out_len);
    }
    s32 ioctlv(Request request, u32 cnt_in, u32 cnt_io, u32 vectors) {
        return ios().ioctlv(fd, static_cast<u32>(request), cnt_in, cnt_io, vectors);
    }
    s32 command(const Words& w, u32 len = 36, u32 response_len = 16, u32 addr = kRecord,
                u32 response = kResponse) {
        put(addr, w.data(), w.size());
        return ioctl(Request::SendCommand, addr, len, response, response_len);
    }
    s32 read(const Words& w, Vectors v = {}, u32 cnt_in = 2, u32 cnt_io = 1) {
        if (v.empty()) {
            v = {{kRecord, 36}, {w[6], w[4] * 512}, {kResponse, 16}};
        }
        put(kRecord, w.data(), w.size());
        for (size_t i = 0; i < v.size(); ++i) {
            const u32 entry[2] = {v[i].first, v[i].second};
            put(kVectors + 8 * static_cast<u32>(i), entry, 2);
        }
        return ioctlv(Request::SendCommand, cnt_in, cnt_io, kVectors);
    }
    s32 reg(Request request, std::array<u32, 6> rec, u32 out_len, u32 in_len = 24) {
        put(kRecord, rec.data(), rec.size());
        return ioctl(request, kRecord, in_len, out_len == 0 ? 0 : kValue, out_len);
    }
    s32 reset() { return ioctl(Request::ResetCard, 0, 0, kReply, 4); }
    u32 rca_arg() { return word(kReply) & 0xFFFF0000; }
    s32 select() { return command(cmd(7, 2, rca_arg())); }
    s32 blocklen(u32 n) { return command(cmd(16, 1, n)); }
    s32 app() { return command(cmd(55, 1, rca_arg())); }
    s32 bus_width(u32 code) { return command(cmd(6, 1, code)); }
    s32 write_hc(u32 v) { return reg(Request::WriteRegister, {0x28, 0, 0, 1, v, 0}, 0); }
    s32 read_hc() { return reg(Request::ReadRegister, {0x28, 0, 0, 1, 0, 0}, 4); }
    s32 clock(u32 w) {
        put(kClockWord, &w, 1);
        return ioctl(Request::SetClock, kClockWord, 4, 0, 0);
    }
    // The whole bring-up: reset, select, 512-byte blocks, 4-bit bus on both sides, clock.
    void bring_up() {
        ASSERT_EQ(reset(), 0);
        ASSERT_EQ(select(), 0);
        ASSERT_EQ(blocklen(512), 0);
        ASSERT_EQ(app(), 0);
        ASSERT_EQ(bus_width(2), 0);
        ASSERT_EQ(write_hc(0x02), 0);
        ASSERT_EQ(clock(1), 0);
    }
};

TEST_F(SlotTest, BroughtUpCardReadsTheImageBlockForBlock) {
    power_on();
    ASSERT_GT(fd, 0);
    bring_up();
    EXPECT_EQ(slot().card_state(), State::Transfer);
    // A standard-capacity card takes byte addresses: block n at n x 512.
    for (const u32 block : {0u, 1u, 15u}) {
        EXPECT_EQ(read(read_cmd(block * 512)), 0);
        EXPECT_EQ(data(), pattern_sector(block)) << block;
        EXPECT_EQ(r1(), kTransfer);
    }
    // The last block is only half in the image: the rest of the card reads as zeros.
    EXPECT_EQ(read(read_cmd(16 * 512)), 0);
    Sector tail = pattern_sector(16);
    std::fill(tail.begin() + 256, tail.end(), u8{0});
    EXPECT_EQ(data(), tail);
    // Three blocks in one CMD18 land one after the other.
    EXPECT_EQ(read(read_cmd(4 * 512, 3)), 0);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(data(i), pattern_sector(4 + i));
    }
}

TEST_F(SlotTest, EveryRequestIsTracedWithItsDecodedRecord) {
    power_on();
    bring_up();
    ASSERT_EQ(read(read_cmd(3 * 512)), 0);
    const sim::json& d = decoded();
    EXPECT_EQ(d["cmd"], "CMD18 READ_MULTIPLE_BLOCK");
    EXPECT_EQ(d["arg"], 3 * 512);
    EXPECT_EQ(d["block"], 3);
    EXPECT_EQ(d["block_count"], 1);
    EXPECT_EQ(d["block_size"], 512);
    EXPECT_EQ(d["buffer"], kData);
    EXPECT_EQ(d["dma"], 1);
    EXPECT_EQ(d["response"], sim::json::array({kTransfer, 0, 0, 0}));
    EXPECT_EQ(d["card_state"], "transfer");
    EXPECT_FALSE(d.contains("error"));
    ASSERT_EQ(read_hc(), 0);
    EXPECT_EQ(decoded()["name"], "read_hcreg");
    EXPECT_EQ(decoded()["reg"], 0x28);
    EXPECT_EQ(decoded()["value"], 0x02);
}

TEST_F(SlotTest, MalformedRequestsAreRefusedAndChangeNothing) {
    const struct {
        const char* what;
        std::function<s32(SlotTest&)> send;
    } kCases[] = {
        {"open mode 1", [](SlotTest& t) { return t.ios().open("/dev/sdio/slot0", 1); }},
        {"unknown ioctl 3", [](SlotTest& t) { return t.ios().ioctl(t.fd, 3, 0, 0, kReply, 4); }},
        {"command record of 32 bytes", [](SlotTest& t) { return t.command(cmd(16, 1, 512), 32); }},
        {"response record of 8 bytes",
         [](SlotTest& t) { return t.command(cmd(16, 1, 512), 36, 8); }},
        {"command record off a 32-byte boundary",
         [](SlotTest& t) { return t.command(cmd(16, 1, 512), 36, 16, kRecord + 4); }},
        {"response record off a 32-byte boundary",
         [](SlotTest& t) { return t.command(cmd(16, 1, 512), 36, 16, kRecord, kResponse + 8); }},
        {"no response record",
         [](SlotTest& t) { return t.command(cmd(16, 1, 512), 36, 0, kRecord, 0); }},
        {"command type 4", [](SlotTest& t) { return t.command(with(cmd(16, 1, 512), 1, 4)); }},
        {"CMD7 with response type R1",
         [](SlotTest& t) { return t.command(cmd(7, 1, t.rca_arg())); }},
        {"CMD16 with response type R1b", [](SlotTest& t) { return t.command(cmd(16, 2, 512)); }},
        {"reserved word set", [](SlotTest& t) { return t.command(with(cmd(16, 1, 512), 8, 1)); }},
        {"CMD16 with a block count",
         [](SlotTest& t) { return t.command(with(cmd(16, 1, 512), 4, 1)); }},
        {"CMD16 with the DMA flag",
         [](SlotTest& t) { return t.command(with(cmd(16, 1, 512), 7, 1)); }},
        {"CMD16 with a buffer",
         [](SlotTest& t) { return t.command(with(cmd(16, 1, 512), 6, kData)); }},
        {"CMD18 by plain ioctl", [](SlotTest& t) { return t.command(read_cmd(0)); }},
        {"CMD17, not carried out", [](SlotTest& t) { return t.command(cmd(17, 1, 0)); }},
        {"CMD16 by ioctlv",
         [](SlotTest& t) {
             return t.read(cmd(16, 1, 512), {{kRecord, 36}, {kData, 512}, {kResponse, 16}});
         }},
        {"block size 1024", [](SlotTest& t) { return t.read(with(read_cmd(0), 5, 1024)); }},
        {"block count 0",
         [](SlotTest& t) {
             return t.read(read_cmd(0, 0), {{kRecord, 36}, {kData, 512}, {kResponse, 16}});
         }},
        {"data vector longer than the blocks",
         [](SlotTest& t) {
             return t.read(read_cmd(0), {{kRecord, 36}, {kData, 1024}, {kResponse, 16}});
         }},
        {"DMA flag 0", [](SlotTest& t) { return t.read(with(read_cmd(0), 7, 0)); }},
        {"buffer field naming other memory",
         [](SlotTest& t) {
             return t.read(read_cmd(0, 1, kData + 512),
                           {{kRecord, 36}, {kData, 512}, {kResponse, 16}});
         }},
        {"data buffer off a 32-byte boundary",
         [](SlotTest& t) { return t.read(read_cmd(0, 1, kData + 16)); }},
        {"read without the data vector",
         [](SlotTest& t) {
             return t.read(read_cmd(0), {{kRecord, 36}, {kResponse, 16}}, 1, 1);
         }},
        {"data buffer counted as an output",
         [](SlotTest& t) {
             return t.read(read_cmd(0), {{kRecord, 36}, {kData, 512}, {kResponse, 16}}, 1, 2);
         }},
        {"reset by a vector request",
         [](SlotTest& t) { return t.ioctlv(Request::ResetCard, 0, 0, 0); }},
        {"register record of 20 bytes",
         [](SlotTest& t) {
             return t.reg(Request::WriteRegister, {0x28, 0, 0, 1, 2, 0}, 0, 20);
         }},
        {"register write with an output",
         [](SlotTest& t) {
             return t.reg(Request::WriteRegister, {0x28, 0, 0, 1, 2, 0}, 4);
         }},
        {"register 0x29",
         [](SlotTest& t) {
             return t.reg(Request::WriteRegister, {0x29, 0, 0, 1, 2, 0}, 0);
         }},
        {"register width 2",
         [](SlotTest& t) {
             return t.reg(Request::WriteRegister, {0x28, 0, 0, 2, 2, 0}, 0);
         }},
        {"register value 0x102",
         [](SlotTest& t) {
             return t.reg(Request::WriteRegister, {0x28, 0, 0, 1, 0x102, 0}, 0);
         }},
        {"register reserved word set",
         [](SlotTest& t) {
             return t.reg(Request::WriteRegister, {0x28, 0, 1, 1, 2, 0}, 0);
         }},
        {"register read without an output",
         [](SlotTest& t) {
             return t.reg(Request::ReadRegister, {0x28, 0, 0, 1, 0, 0}, 0);
         }},
        {"register read with a value",
         [](SlotTest& t) {
             return t.reg(Request::ReadRegister, {0x28, 0, 0, 1, 7, 0}, 4);
         }},
        {"reset with an input",
         [](SlotTest& t) { return t.ioctl(Request::ResetCard, kValue, 4, kReply, 4); }},
        {"reset reply of 8 bytes",
         [](SlotTest& t) { return t.ioctl(Request::ResetCard, 0, 0, kReply, 8); }},
        {"clock word 3", [](SlotTest& t) { return t.clock(3); }},
        {"clock word 0", [](SlotTest& t) { return t.clock(0); }},
        {"clock word 256", [](SlotTest& t) { return t.clock(256); }},
        {"clock with an output",
         [](SlotTest& t) { return t.ioctl(Request::SetClock, kClockWord, 4, kValue, 4); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        power_on();
        bring_up();
        const size_t before = machine->trace().events().size();
        // A record the host cannot take is refused as an invalid argument, with the reason.
        EXPECT_EQ(c.send(*this), IPC_EINVAL);
        ASSERT_EQ(machine->trace().events().size(), before + 1);
        EXPECT_TRUE(decoded().contains("error"));
        // Nothing of the card or host moved: the next read still works on a 4-bit bus.
        EXPECT_EQ(slot().card_state(), State::Transfer);
        EXPECT_EQ(slot().host_control(), 0x02);
        EXPECT_EQ(read(read_cmd(2 * 512)), 0);
        EXPECT_EQ(data(), pattern_sector(2));
    }
}

TEST_F(SlotTest, CardStateRulesShowInTheResponse) {
    // Each case: the steps before, the request, and the card's R1 (0: the card did not answer).
    const struct {
        const char* what;
        std::function<void(SlotTest&)> before;
        std::function<s32(SlotTest&)> send;
        u32 r1;
    } kCases[] = {
        {"CMD7 before any reset: the card has no address yet", [](SlotTest&) {},
         [](SlotTest& t) { return t.command(cmd(7, 2, 0x12340000)); }, 0},
        {"CMD7 with another RCA", [](SlotTest& t) { t.reset(); },
         [](SlotTest& t) { return t.command(cmd(7, 2, t.rca_arg() + 0x10000)); }, 0},
        {"CMD55 with another RCA", [](SlotTest& t) { t.reset(); },
         [](SlotTest& t) { return t.command(cmd(55, 1, t.rca_arg() ^ 0x80000000)); }, 0},
        {"CMD16 before the card is selected", [](SlotTest& t) { t.reset(); },
         [](SlotTest& t) { return t.blocklen(512); }, kStandby | kIllegal},
        {"CMD16 with 1024 bytes",
         [](SlotTest& t) {
             t.reset();
             t.select();
         },
         [](SlotTest& t) { return t.blocklen(1024); }, kTransfer | kBlockLenError},
        {"ACMD6 without CMD55",
         [](SlotTest& t) {
             t.reset();
             t.select();
         },
         [](SlotTest& t) { return t.bus_width(2); }, kTransfer | kIllegal},
        {"ACMD6 with CMD16 between it and CMD55",
         [](SlotTest& t) {
             t.reset();
             t.select();
             t.app();
             t.blocklen(512);
         },
         [](SlotTest& t) { return t.bus_width(2); }, kTransfer | kIllegal},
        {"ACMD6 with the reserved width code 1",
         [](SlotTest& t) {
             t.reset();
             t.select();
             t.app();
         },
         [](SlotTest& t) { return t.bus_width(1); }, kTransfer | kAppCmd | kOutOfRange},
        {"read before the card is selected",
         [](SlotTest& t) {
             t.reset();
             t.write_hc(0);
             t.clock(1);
         },
         [](SlotTest& t) { return t.read(read_cmd(0)); }, kStandby | kIllegal},
        {"read before the clock is set",
         [](SlotTest& t) {
             t.reset();
             t.select();
         },
         [](SlotTest& t) { return t.read(read_cmd(0)); }, kTransfer},
        {"read with the host on 4 bits and the card on 1",
         [](SlotTest& t) {
             t.reset();
             t.select();
             t.write_hc(0x02);
             t.clock(1);
         },
         [](SlotTest& t) { return t.read(read_cmd(0)); }, kTransfer},
        {"read with the card on 4 bits and the host on 1",
         [](SlotTest& t) {
             t.bring_up();
             t.write_hc(0x00);
         },
         [](SlotTest& t) { return t.read(read_cmd(0)); }, kTransfer},
        {"read at a byte address inside a block", [](SlotTest& t) { t.bring_up(); },
         [](SlotTest& t) { return t.read(read_cmd(100)); }, kTransfer | kAddressError},
        {"read past the card's 17 blocks", [](SlotTest& t) { t.bring_up(); },
         [](SlotTest& t) { return t.read(read_cmd(16 * 512, 2)); }, kTransfer | kOutOfRange},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        power_on();
        c.before(*this);
        std::fill_n(mem(kData, 1024), 1024, u8{0x5C});
        // The card refuses or does not answer: an I/O error, never a silent success.
        EXPECT_EQ(c.send(*this), IPC_EIO);
        EXPECT_EQ(r1(), c.r1);
        EXPECT_TRUE(decoded().contains("error"));
        // No data reached the buffer.
        EXPECT_EQ(std::count(mem(kData, 1024), mem(kData, 1024) + 1024, u8{0x5C}), 1024);
    }
}

TEST_F(SlotTest, ResetHandsOutAFreshAddressAndClearsTheHost) {
    power_on();
    bring_up();
    const u32 first = word(kReply);
    // The reply carries the RCA in its upper half; the lower half is the card's status when it
    // took its address (identification state 2, ready for data).
    EXPECT_NE(first >> 16, 0u);
    EXPECT_EQ(first & 0xFFFF, 2u << 9 | 0x100);
    ASSERT_EQ(reset(), 0);
    const u32 second = word(kReply);
    EXPECT_NE(second >> 16, first >> 16);
    // After the reset the card waits unselected, on one data line, with the host cleared.
    EXPECT_EQ(slot().card_state(), State::Standby);
    EXPECT_EQ(slot().host_control(), 0x00);
    EXPECT_EQ(command(cmd(7, 2, first & 0xFFFF0000)), IPC_EIO);
    // The address stands in bits 31-16 only: the card ignores the stuff bits below.
    EXPECT_EQ(command(cmd(7, 2, second | 0xFFFF)), 0);
    EXPECT_EQ(slot().card_state(), State::Transfer);
}

TEST_F(SlotTest, HostControlKeepsTheBitsWrittenToIt) {
    power_on();
    for (const u32 value : {0xA5u, 0x00u, 0xFFu, 0x02u}) {
        ASSERT_EQ(write_hc(value), 0);
        ASSERT_EQ(read_hc(), 0);
        EXPECT_EQ(word(kValue), value);
    }
}

TEST_F(SlotTest, ABlockTakesItsBusTimeOnTheVirtualClock) {
    power_on();
    bring_up();
    const u64 t0 = machine->clock().now_us();
    ASSERT_EQ(read(read_cmd(0, 2)), 0);
    const u64 four_bits = machine->clock().now_us() - t0;
    ASSERT_EQ(app(), 0);
    ASSERT_EQ(bus_width(0), 0);
    ASSERT_EQ(write_hc(0x00), 0);
    const u64 t1 = machine->clock().now_us();
    ASSERT_EQ(read(read_cmd(0, 2)), 0);
    const u64 one_bit = machine->clock().now_us() - t1;
    // 15 us for the request, then per block 1024 + 18 cycles of 40 ns on four lines (42 us)
    // or 4096 + 18 on one (165 us).
    EXPECT_EQ(four_bits, 15u + 2 * 42);
    EXPECT_EQ(one_bit, 15u + 2 * 165);
}

TEST_F(SlotTest, FaultSpecsAreParsedOrRefusedWithAReason) {
    sim::ios::SdConfig c;
    for (const char* good : {"no-card", "open-refused", "reset:2", "clock", "hcreg-read:1",
                             "hcreg-write", "cmd=55", "cmd=6:3", "bad-sector=7", "bad-sector=9",
                             "sdhc", "sdhc=8G", "status:1", "bad-sector=3:2", "pull=12"}) {
        EXPECT_EQ(c.add_fault(good), "") << good;
    }
    EXPECT_TRUE(c.no_card);
    EXPECT_TRUE(c.high_capacity);
    EXPECT_EQ(c.capacity, u64{8} << 30);
    EXPECT_EQ(c.bad_sectors, (std::set<u32>{7, 9}));
    ASSERT_EQ(c.failures.size(), 9u);
    EXPECT_EQ(c.failures[1].step, sim::ios::SdConfig::Step::Reset);
    EXPECT_EQ(c.failures[1].times, 2u);
    EXPECT_EQ(c.failures[6].command, 6u);
    EXPECT_EQ(c.failures[6].times, 3u);
    EXPECT_FALSE(c.failures[0].times);
    EXPECT_EQ(c.failures[7].step, sim::ios::SdConfig::Step::Status);
    // A bad sector with a count fails for a while; it is not one of the lasting bad sectors.
    EXPECT_EQ(c.failures[8].step, sim::ios::SdConfig::Step::Block);
    EXPECT_EQ(c.failures[8].block, 3u);
    EXPECT_EQ(c.failures[8].times, 2u);
    EXPECT_EQ(c.pull, 12u);
    for (const char* bad : {"",
                            "eject",
                            "reset=1",
                            "reset:0",
                            "reset:x",
                            "cmd",
                            "cmd=17",
                            "cmd=x",
                            "bad-sector",
                            "bad-sector=-1",
                            "bad-sector=4294967296",
                            "bad-sector=3:0",
                            "status=1",
                            "pull",
                            "pull=x",
                            "pull=3:1",
                            "no-card:1",
                            "sdhc=100",
                            "sdhc=0",
                            "sdhc=4Q"}) {
        const std::string why = c.add_fault(bad);
        // A refusal is one line that names what was given.
        EXPECT_NE(why.find(std::string("'") + bad + "'"), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

TEST_F(SlotTest, NoCardUntilInsertedAndNoneAfterEject) {
    power_on({"no-card"});
    ASSERT_GT(fd, 0);
    EXPECT_EQ(slot().card_state(), std::nullopt);
    // The firmware cannot bring up a card that is not there.
    EXPECT_EQ(reset(), IPC_EIO);
    EXPECT_EQ(command(cmd(55, 1, 0)), IPC_EIO);
    ASSERT_TRUE(slot().insert(""));
    EXPECT_EQ(slot().card_state(), State::Idle);
    bring_up();
    slot().eject();
    EXPECT_EQ(read(read_cmd(0)), IPC_EIO);
    EXPECT_EQ(r1(), 0u);
    // A card put back in is freshly powered: it wants the reset before anything else.
    ASSERT_TRUE(slot().insert(image->path()));
    EXPECT_EQ(select(), IPC_EIO);
    bring_up();
    EXPECT_EQ(read(read_cmd(512)), 0);
    EXPECT_EQ(data(), pattern_sector(1));
    // A card image that cannot be opened leaves the slot as it was.
    EXPECT_FALSE(slot().insert(image->path() + ".missing"));
    EXPECT_EQ(slot().card_state(), State::Transfer);
    const auto sd_events = machine->trace().of("sd");
    ASSERT_EQ(sd_events.size(), 4u);
    EXPECT_EQ(sd_events[1]["op"], "eject");
    EXPECT_EQ(sd_events[3]["ok"], false);
}

TEST_F(SlotTest, AMissingCardImageStopsThePowerOn) {
    sim::MachineConfig config;
    config.sd.image = testing::TempDir() + "no-such-card.img";
    EXPECT_THROW(sim::Machine{config}, std::runtime_error);
}

TEST_F(SlotTest, CountedFaultsFailThatManyTimesThenWork) {
    power_on({"open-refused:1", "reset:2", "cmd=16:1", "clock:1", "hcreg-read:1", "hcreg-write:1"});
    // The first open was refused by the fault: access denied.
    EXPECT_EQ(fd, IPC_EACCES);
    fd = ios().open("/dev/sdio/slot0", 0);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(reset(), IPC_EIO);
    EXPECT_EQ(reset(), IPC_EIO);
    ASSERT_EQ(reset(), 0);
    ASSERT_EQ(select(), 0);
    EXPECT_EQ(blocklen(512), IPC_EIO);
    EXPECT_EQ(r1(), 0u);
    EXPECT_EQ(blocklen(512), 0);
    EXPECT_EQ(read_hc(), IPC_EIO);
    EXPECT_EQ(read_hc(), 0);
    EXPECT_EQ(write_hc(0x02), IPC_EIO);
    EXPECT_EQ(slot().host_control(), 0x00);
    EXPECT_EQ(write_hc(0x02), 0);
    EXPECT_EQ(clock(1), IPC_EIO);
    EXPECT_EQ(clock(1), 0);
}

TEST_F(SlotTest, ABadSectorFailsItsReadAfterTheBlocksBeforeIt) {
    power_on({"bad-sector=5"});
    bring_up();
    std::fill_n(mem(kData, 1536), 1536, u8{0x5C});
    EXPECT_EQ(read(read_cmd(4 * 512, 3)), IPC_EIO);
    // The card's ECC gave up on block 5.
    EXPECT_EQ(r1(), kTransfer | kEccFailed);
    EXPECT_EQ(data(0), pattern_sector(4));
    EXPECT_EQ(std::count(mem(kData + 512, 1024), mem(kData + 512, 1024) + 1024, u8{0x5C}), 1024);
    EXPECT_EQ(read(read_cmd(6 * 512)), 0);
}

TEST_F(SlotTest, ABadSectorWithACountFailsThatManyReads) {
    power_on({"bad-sector=5:2"});
    bring_up();
    EXPECT_EQ(read(read_cmd(5 * 512)), IPC_EIO);
    EXPECT_EQ(r1(), kTransfer | kEccFailed);
    EXPECT_EQ(read(read_cmd(4 * 512, 2)), IPC_EIO);
    ASSERT_EQ(read(read_cmd(5 * 512)), 0);
    EXPECT_EQ(data(), pattern_sector(5));
}

TEST_F(SlotTest, APulledCardLeavesTheSlotAtTheReadOfItsBlock) {
    power_on({"pull=6"});
    bring_up();
    ASSERT_EQ(read(read_cmd(4 * 512, 2)), 0);
    EXPECT_EQ(read(read_cmd(5 * 512, 2)), IPC_EIO);
    EXPECT_EQ(r1(), 0u); // no card, no answer
    EXPECT_EQ(slot().card_state(), std::nullopt);
    // Put back, it is brought up and reads again; the fault is spent.
    ASSERT_TRUE(slot().insert(""));
    bring_up();
    ASSERT_EQ(read(read_cmd(6 * 512)), 0);
    EXPECT_EQ(data(), pattern_sector(6));
}

TEST_F(SlotTest, StatusSaysWhetherACardIsInAndBroughtUp) {
    constexpr u32 kInserted = 1, kAbsent = 2, kInitialised = 1 << 16, kHighCapacity = 1 << 20;
    image.emplace(600 * 512);
    power_on({"sdhc"});
    const auto status = [&] {
        store_be32(mem(kValue, 4), 0xDEADBEEF);
        EXPECT_EQ(ioctl(Request::GetStatus, 0, 0, kValue, 4), 0);
        EXPECT_EQ(decoded()["name"], "get_status");
        return word(kValue);
    };
    // The type is known once the firmware's reset has identified the card.
    EXPECT_EQ(status(), kInserted);
    ASSERT_EQ(reset(), 0);
    EXPECT_EQ(status(), kInserted | kInitialised | kHighCapacity);
    slot().eject();
    EXPECT_EQ(status(), kAbsent);
    // A card put in is freshly powered: in, not brought up.
    ASSERT_TRUE(slot().insert(""));
    EXPECT_EQ(status(), kInserted);
    // The status word is an output of 4 bytes, and nothing goes in.
    EXPECT_EQ(ioctl(Request::GetStatus, 0, 0, kValue, 8), IPC_EINVAL);
    EXPECT_EQ(ioctl(Request::GetStatus, kRecord, 4, kValue, 4), IPC_EINVAL);
}

TEST_F(SlotTest, AHighCapacityCardTakesBlockNumbers) {
    image.emplace(600 * 512);
    power_on({"sdhc=8G"});
    bring_up();
    EXPECT_EQ(decoded()["name"], "set_clock");
    // Argument 1 is block 1 to a high-capacity card, not a byte address inside block 0.
    ASSERT_EQ(read(read_cmd(1)), 0);
    EXPECT_EQ(data(), pattern_sector(1));
    // A byte address meant for block 1 reads block 512 instead.
    ASSERT_EQ(read(read_cmd(512)), 0);
    EXPECT_EQ(data(), pattern_sector(512));
    EXPECT_EQ(decoded()["high_capacity"], true);
    // Past the image the 8 GiB card reads zeros; past the card it refuses.
    ASSERT_EQ(read(read_cmd(1000)), 0);
    EXPECT_EQ(data(), Sector{});
    EXPECT_EQ(read(read_cmd(16 * 1024 * 1024)), IPC_EIO);
    EXPECT_EQ(r1(), kTransfer | kOutOfRange);
}

TEST_F(SlotTest, AnImageAbove4GiBIsAHighCapacityCard) {
    image.emplace(4 * 512, (u64{4} << 30) + 512);
    power_on();
    ASSERT_EQ(reset(), 0);
    EXPECT_EQ(decoded()["high_capacity"], true);
    bring_up();
    ASSERT_EQ(read(read_cmd(3)), 0);
    EXPECT_EQ(data(), pattern_sector(3));
}

} // namespace

namespace {

// Bits [low + width - 1 : low] of the 128-bit register in the four response words (the first
// holds bits 127-96).
u32 bits(const std::array<u32, 4>& reg, u32 low, u32 width) {
    u32 v = 0;
    for (u32 i = 0; i < width; ++i) {
        const u32 bit = low + i;
        v |= (reg[3 - bit / 32] >> (bit % 32) & 1) << i;
    }
    return v;
}

// The card's capacity in bytes as its card specific data give it, by the SD standard's
// formulas for each register version.
u64 csd_capacity(const std::array<u32, 4>& csd) {
    if (bits(csd, 126, 2) == 1) {
        return (u64{bits(csd, 48, 22)} + 1) * 512 * 1024;
    }
    return (u64{bits(csd, 62, 12)} + 1) << (bits(csd, 47, 3) + 2) << bits(csd, 80, 4);
}

struct CardKind {
    const char* what;
    u64 file_size; // sparse image
    std::vector<std::string> faults;
    u32 structure; // CSD_STRUCTURE: 0 version 1.0, 1 version 2.0
    u64 capacity;  // as the register gives it
    bool high_capacity;
};

TEST_F(SlotTest, EachCardKindHasItsRegisterLayout) {
    const CardKind kCases[] = {
        // Standard capacity: version 1.0, C_SIZE 12 bits times a power of two, rounded up to
        // its unit (256 KiB up to 1 GiB, 1 MiB up to 4 GiB).
        {"1 MiB standard card", 1 << 20, {}, 0, 1 << 20, false},
        {"16.5-sector standard card", 16 * 512 + 256, {}, 0, 256 * 1024, false},
        {"4 GiB standard card", u64{4} << 30, {}, 0, u64{4} << 30, false},
        // High capacity: version 2.0, (C_SIZE + 1) x 512 KiB; SDXC from C_SIZE 0x00FFFF.
        {"8 GiB SDHC card", 16 * 512, {"sdhc=8G"}, 1, u64{8} << 30, true},
        {"image just above 4 GiB", (u64{4} << 30) + 512, {}, 1, (u64{4} << 30) + 512 * 1024, true},
        {"64 GB SDXC card", 64'000'000'000, {}, 1, 122'071 * u64{512 * 1024}, true},
        {"2 TiB SDXC card", u64{2} << 40, {}, 1, u64{2} << 40, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        image.emplace(16 * 512, c.file_size);
        power_on(c.faults);
        ASSERT_EQ(reset(), 0);
        // The register is read in standby, from the card by its address.
        ASSERT_EQ(command(cmd(9, 3, rca_arg())), 0);
        std::array<u32, 4> csd;
        for (u32 i = 0; i < 4; ++i) {
            csd[i] = word(kResponse + 4 * i);
        }
        EXPECT_EQ(decoded()["cmd"], "CMD9 SEND_CSD");
        EXPECT_EQ(bits(csd, 126, 2), c.structure);
        EXPECT_EQ(bits(csd, 0, 1), 1u);
        EXPECT_EQ(csd_capacity(csd), c.capacity);
        if (c.structure == 1) {
            // SDXC is told by C_SIZE: 32 GiB and more.
            EXPECT_EQ(bits(csd, 48, 22) >= 0xFFFF, c.capacity >= u64{32} << 30);
        }
        // Operating conditions: powered up, and the capacity status of a high-capacity card.
        ASSERT_EQ(ioctl(Request::GetOcr, 0, 0, kValue, 4), 0);
        EXPECT_EQ(word(kValue), 0x80FF8000u | (c.high_capacity ? 0x40000000u : 0));
        // The card reads its last block and refuses the one after it.
        bring_up();
        const u64 last = c.capacity / 512 - 1;
        const u32 arg = c.high_capacity ? static_cast<u32>(last) : static_cast<u32>(last * 512);
        if (c.high_capacity || c.capacity == (c.file_size + 511) / 512 * 512) {
            EXPECT_EQ(read(read_cmd(arg)), 0);
            // (Unless the card's last block is the last one a 32-bit address reaches.)
            if (c.capacity < (c.high_capacity ? u64{2} << 40 : u64{4} << 30)) {
                EXPECT_EQ(read(read_cmd(arg + (c.high_capacity ? 1 : 512))), IPC_EIO);
                EXPECT_EQ(r1(), kTransfer | kOutOfRange);
            }
        }
    }
}

TEST_F(SlotTest, RegistersAreReadOnlyInTheirStates) {
    image.emplace(16 * 512);
    power_on();
    // Before the reset the card has no address: CMD9 meets no card; the OCR is not ready.
    EXPECT_EQ(command(cmd(9, 3, 0x12340000)), IPC_EIO);
    EXPECT_EQ(r1(), 0u);
    ASSERT_EQ(ioctl(Request::GetOcr, 0, 0, kValue, 4), 0);
    EXPECT_EQ(word(kValue), 0x00FF8000u);
    ASSERT_EQ(reset(), 0);
    // Another address gets no answer; R1 is not the register's response type.
    EXPECT_EQ(command(cmd(9, 3, rca_arg() + 0x10000)), IPC_EIO);
    EXPECT_EQ(command(cmd(9, 1, rca_arg())), IPC_EINVAL);
    // Selected, the card takes CMD9 no more.
    ASSERT_EQ(select(), 0);
    EXPECT_EQ(command(cmd(9, 3, rca_arg())), IPC_EIO);
    EXPECT_EQ(r1(), kTransfer | kIllegal);
    // The OCR word is an output of 4 bytes, and nothing goes in.
    EXPECT_EQ(ioctl(Request::GetOcr, 0, 0, kValue, 8), IPC_EINVAL);
    EXPECT_EQ(ioctl(Request::GetOcr, kRecord, 4, kValue, 4), IPC_EINVAL);
    slot().eject();
    EXPECT_EQ(ioctl(Request::GetOcr, 0, 0, kValue, 4), IPC_EIO);
}

TEST_F(SlotTest, NoCardIsLargerThan2TiB) {
    TempImage huge(512, (u64{2} << 40) + 512, 1);
    sim::ios::SdConfig sd;
    sd.image = huge.path();
    try {
        support::CardMachine m(sd);
        ADD_FAILURE() << "an image above 2 TiB was taken as a card";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 2 TiB"), std::string::npos) << e.what();
    }
    EXPECT_NE(sim::ios::SdConfig{}.add_fault("sdhc=3T"), "");
    EXPECT_EQ(sim::ios::SdConfig{}.add_fault("sdhc=2T"), "");
    // Nor can one be put into the slot.
    image.emplace(16 * 512);
    power_on();
    EXPECT_FALSE(slot().insert(huge.path()));
    EXPECT_TRUE(slot().card_state().has_value());
}

} // namespace
