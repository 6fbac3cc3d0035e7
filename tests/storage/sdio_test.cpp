// The SD driver against the simulated SD host device: the requests it sends, its records, and
// its lifecycle through failures.
#include "storage/sdio.h"

#include "platform/ios.h"
#include "tests/storage/storage_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

namespace storage_test {
namespace {

using Names = std::vector<std::string>;

TEST_F(StorageTest, BringUpSendsTheRequestsInOrderWithTheirRecords) {
    power_on();
    const size_t from = mark();
    ASSERT_EQ(sd_init(), 0);
    EXPECT_EQ(names_since(from), opened(kBringUp));
    const auto r = requests_since(from);
    ASSERT_EQ(r.size(), 10u);

    EXPECT_EQ(r[0]["path"], "/dev/sdio/slot0");
    EXPECT_EQ(r[0]["mode"], 0);
    const s32 fd = r[0]["result"];
    EXPECT_GT(fd, 0);
    for (const sim::json& e : r) {
        EXPECT_FALSE(e["decoded"].contains("error")) << e.dump();
        EXPECT_EQ(e["result"], e["op"] == "open" ? fd : 0) << e.dump();
    }
    // Every buffer handed over lies on a 32-byte boundary, with the record's own length.
    const auto lengths = [](const sim::json& e) {
        for (const char* side : {"in", "out"}) {
            EXPECT_EQ(e[side]["addr"].get<u32>() % 32, 0u) << e.dump();
        }
        return std::array<u32, 2>{e["in"]["len"], e["out"]["len"]};
    };
    EXPECT_EQ(lengths(r[1]), (std::array<u32, 2>{0, 4})); // reset: reply word only
    EXPECT_EQ(lengths(r[2]), (std::array<u32, 2>{0, 4})); // slot status: status word only
    EXPECT_EQ(r[2]["request"], 11);
    for (int i = 3; i <= 6; ++i) {
        EXPECT_EQ(lengths(r[i]), (std::array<u32, 2>{36, 16})); // command, response
    }
    EXPECT_EQ(lengths(r[7]), (std::array<u32, 2>{24, 4})); // register record, value word
    EXPECT_EQ(lengths(r[8]), (std::array<u32, 2>{24, 0}));
    EXPECT_EQ(lengths(r[9]), (std::array<u32, 2>{4, 0})); // clock word

    // CMD7 and CMD55 carry the reply's upper half (the RCA) and zeros below, although the
    // device's reply has status bits in its lower half.
    const u32 reply = r[1]["decoded"]["reply"];
    ASSERT_NE(reply & 0xFFFF, 0u);
    const struct {
        int at;
        u32 index, response_type, arg;
    } kCommands[] = {
        {3, 7, 2, reply & 0xFFFF0000},  // CMD7 SELECT_CARD, R1b
        {4, 16, 1, 512},                // CMD16 SET_BLOCKLEN, R1
        {5, 55, 1, reply & 0xFFFF0000}, // CMD55 APP_CMD, R1
        {6, 6, 1, 2},                   // ACMD6 SET_BUS_WIDTH, code 2: four data lines
    };
    for (const auto& c : kCommands) {
        const sim::json& d = r[c.at]["decoded"];
        EXPECT_EQ(d["index"], c.index);
        EXPECT_EQ(d["type"], 3);
        EXPECT_EQ(d["response_type"], c.response_type);
        EXPECT_EQ(d["arg"], c.arg);
        for (const char* zero : {"block_count", "block_size", "buffer", "dma", "reserved"}) {
            EXPECT_EQ(d[zero], 0) << c.index << " " << zero;
        }
    }
    // Host Control (0x28, one byte) read, then written back with bit 1 set: the host's 4-bit
    // bus. It was cleared by the reset, so 0x02 is all there is.
    for (int i : {7, 8}) {
        EXPECT_EQ(r[i]["decoded"]["reg"], 0x28);
        EXPECT_EQ(r[i]["decoded"]["width"], 1);
    }
    EXPECT_EQ(r[7]["decoded"]["value"], 0x00);
    EXPECT_EQ(r[8]["decoded"]["value"], 0x02);
    EXPECT_EQ(r[9]["decoded"]["clock"], 1);

    // Once up, the card stays up: the slot's status is all that is asked.
    const size_t again = mark();
    EXPECT_EQ(sd_init(), 0);
    EXPECT_EQ(names_since(again), (Names{"get_status"}));
}

// One row of the bring-up's lifecycle: a fault, then two calls of sd_init.
struct Lifecycle {
    const char* name;
    const char* fault; // empty: none
    s32 first;
    Names first_requests;
    s32 second;
    Names second_requests;
};

void PrintTo(const Lifecycle& c, std::ostream* os) {
    *os << c.name;
}

class BringUpLifecycle : public StorageTest, public testing::WithParamInterface<Lifecycle> {};

// The requests of a first call that stops at last.
Names up_to(const char* last) {
    Names n = opened(kBringUp);
    n.erase(std::find(n.begin(), n.end(), last) + 1, n.end());
    return n;
}

// The open is kept once made; a bring-up that failed runs again from the reset on, so a fault
// that has passed (":1", once) gives a working card at the second call. A fault that stays
// fails every time.
const Lifecycle kLifecycle[] = {
    {"NoFault", "", 0, opened(kBringUp), 0, {"get_status"}},
    {"OpenRefusedOnce", "open-refused:1", IPC_EACCES, {"open"}, 0, opened(kBringUp)},
    {"OpenRefused", "open-refused", IPC_EACCES, {"open"}, IPC_EACCES, {"open"}},
    {"ResetFailsOnce", "reset:1", IPC_EIO, {"open", "reset"}, 0, kBringUp},
    {"ResetFails", "reset", IPC_EIO, {"open", "reset"}, IPC_EIO, {"reset"}},
    // Without the slot's status the card's addressing is unknown: the bring-up stops.
    {"StatusFailsOnce", "status:1", IPC_EIO, up_to("get_status"), 0, kBringUp},
    // A failed CMD7 goes unnoticed; CMD16 then finds the card unselected.
    {"Cmd7FailsOnce", "cmd=7:1", IPC_EIO, up_to("CMD16"), 0, kBringUp},
    {"Cmd16FailsOnce", "cmd=16:1", IPC_EIO, up_to("CMD16"), 0, kBringUp},
    {"Cmd55FailsOnce", "cmd=55:1", IPC_EIO, up_to("CMD55"), 0, kBringUp},
    {"Acmd6FailsOnce", "cmd=6:1", IPC_EIO, up_to("ACMD6"), 0, kBringUp},
    // A failed register read counts as 0: the write sets bit 1 alone and the bring-up holds.
    {"RegisterReadFailsOnce", "hcreg-read:1", 0, opened(kBringUp), 0, {"get_status"}},
    {"RegisterWriteFailsOnce", "hcreg-write:1", IPC_EIO, up_to("write_hcreg"), 0, kBringUp},
    {"ClockFailsOnce", "clock:1", IPC_EIO, opened(kBringUp), 0, kBringUp},
    {"ClockFails", "clock", IPC_EIO, opened(kBringUp), IPC_EIO, kBringUp},
};

TEST_P(BringUpLifecycle, FailedBringUpRunsAgainOnTheOpenDevice) {
    const Lifecycle& c = GetParam();
    power_on(*c.fault ? std::vector<std::string>{c.fault} : std::vector<std::string>{});
    size_t from = mark();
    EXPECT_EQ(sd_init(), c.first);
    EXPECT_EQ(names_since(from), c.first_requests);
    from = mark();
    EXPECT_EQ(sd_init(), c.second);
    EXPECT_EQ(names_since(from), c.second_requests);
    if (c.second == 0) {
        EXPECT_EQ(read_sector(3), pattern_sector(3));
    } else {
        // The card never came up: a read fails.
        Sector s{};
        EXPECT_LT(sd_read(3, s.data()), 0);
    }
    // One descriptor for the device at most, whatever happened.
    EXPECT_LE(machine->ios().open_count(), 4);
}

INSTANTIATE_TEST_SUITE_P(Faults, BringUpLifecycle, testing::ValuesIn(kLifecycle),
                         [](const testing::TestParamInfo<Lifecycle>& p) { return p.param.name; });

TEST_F(StorageTest, ReadSendsTheSectorsByteAddress) {
    // A 4 GiB card (the largest a byte address reaches), the pattern in its first 8 sectors.
    image.emplace(8 * 512, u64{4} << 30);
    power_on();
    ASSERT_EQ(sd_init(), 0);
    const struct {
        u32 sector, arg;
    } kCases[] = {
        {0, 0},
        {1, 512},
        {4'000'000, 2'048'000'000}, // 4,000,000 x 512
        {8'388'607, 0xFFFFFE00},    // the last sector below 4 GiB
    };
    for (const auto& c : kCases) {
        const size_t from = mark();
        const Sector s = read_sector(c.sector);
        EXPECT_EQ(s, c.sector < 8 ? pattern_sector(c.sector) : Sector{});
        const auto r = requests_since(from);
        ASSERT_EQ(r.size(), 1u);
        const sim::json& d = r[0]["decoded"];
        EXPECT_EQ(d["arg"], c.arg);
        // CMD18, one 512-byte block by DMA into the driver's aligned buffer.
        EXPECT_EQ(r[0]["op"], "ioctlv");
        EXPECT_EQ(r[0]["request"], 7);
        EXPECT_EQ(d["cmd"], "CMD18 READ_MULTIPLE_BLOCK");
        EXPECT_EQ(d["type"], 3);
        EXPECT_EQ(d["response_type"], 1);
        EXPECT_EQ(d["block_count"], 1);
        EXPECT_EQ(d["block_size"], 512);
        EXPECT_EQ(d["dma"], 1);
        EXPECT_EQ(d["buffer"].get<u32>() % 32, 0u);
        // Inputs: the command record and the data buffer; output: the response record.
        ASSERT_EQ(r[0]["in"].size(), 2u);
        ASSERT_EQ(r[0]["io"].size(), 1u);
        EXPECT_EQ(r[0]["in"][0]["len"], 36);
        EXPECT_EQ(r[0]["in"][1]["len"], 512);
        EXPECT_EQ(r[0]["in"][1]["addr"], d["buffer"]);
        EXPECT_EQ(r[0]["io"][0]["len"], 16);
    }
}

TEST_F(StorageTest, SectorWithoutAByteAddressIsRefusedUnsent) {
    power_on();
    ASSERT_EQ(sd_init(), 0);
    for (const u32 sector : {8'388'608u, 8'388'609u, 0xFFFFFFFFu}) {
        Sector s;
        s.fill(0x3C);
        const size_t from = mark();
        // Its byte address would wrap to that of sector (sector mod 8,388,608).
        EXPECT_EQ(sd_read(sector, s.data()), IPC_EINVAL);
        EXPECT_TRUE(requests_since(from).empty());
        EXPECT_EQ(std::count(s.begin(), s.end(), 0x3C), 512);
        const std::string text = console_since(from);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find(std::to_string(sector)), std::string::npos) << text;
    }
}

TEST_F(StorageTest, FailedReadPrintsTwoLinesAndLeavesTheDestination) {
    power_on({"bad-sector=5"});
    ASSERT_EQ(sd_init(), 0);
    std::array<u8, 515> buffer;
    buffer.fill(0x3C);
    u8* destination = buffer.data() + 3; // any alignment
    const size_t from = mark();
    EXPECT_EQ(sd_read(5, destination), IPC_EIO);
    // The result, then the response words: R1 with CARD_ECC_FAILED (bit 21) in transfer state.
    EXPECT_EQ(console_since(from), "sd_read() = -12\n  200900 0 0 0\n");
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x3C), 515);
    // The sector beside it reads, into the same odd address.
    EXPECT_EQ(sd_read(6, destination), 0);
    EXPECT_TRUE(std::equal(destination, destination + 512, pattern_sector(6).begin()));
    EXPECT_EQ(buffer[0], 0x3C);
}

TEST_F(StorageTest, DeinitResetsAndClosesEvenAfterAFailedReset) {
    power_on({"reset"});
    const int services = machine->ios().open_count();
    ASSERT_EQ(sd_init(), IPC_EIO);
    const size_t from = mark();
    EXPECT_EQ(sd_deinit(), 0);
    const auto r = requests_since(from);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["decoded"]["name"], "reset");
    EXPECT_EQ(r[0]["result"], IPC_EIO);
    EXPECT_EQ(r[1]["op"], "close");
    EXPECT_EQ(r[1]["path"], "/dev/sdio/slot0");
    EXPECT_EQ(machine->ios().open_count(), services);
}

TEST_F(StorageTest, CardInsertedAfterAFailedBringUpComesUp) {
    power_on({"no-card"});
    size_t from = mark();
    // With the slot empty the firmware's reset fails.
    EXPECT_EQ(sd_init(), IPC_EIO);
    EXPECT_EQ(names_since(from), (Names{"open", "reset"}));
    machine->sd().insert("");
    from = mark();
    EXPECT_EQ(sd_init(), 0);
    EXPECT_EQ(names_since(from), kBringUp);
    EXPECT_EQ(read_sector(9), pattern_sector(9));
    // Taken out, the card no longer answers; the driver reports the read failed.
    machine->sd().eject();
    read_sector(9, IPC_EIO);
    EXPECT_FALSE(sd_ready());
}

TEST_F(StorageTest, CardSwappedAfterABringUpIsBroughtUpAgain) {
    TempImage other(64 * 512, 0, 0x5A);
    power_on();
    ASSERT_EQ(sd_init(), 0);
    ASSERT_EQ(read_sector(9), pattern_sector(9));
    // Out and another card in, with no read in between: the slot's status says the card in
    // it was never brought up, so the bring-up runs again and the new card reads.
    machine->sd().eject();
    ASSERT_TRUE(machine->sd().insert(other.path()));
    const size_t from = mark();
    EXPECT_EQ(sd_init(), 0);
    Names expected{"get_status"};
    expected.insert(expected.end(), kBringUp.begin(), kBringUp.end());
    EXPECT_EQ(names_since(from), expected);
    EXPECT_TRUE(sd_ready());
    EXPECT_EQ(read_sector(9), pattern_sector(9, 0x5A));
    // Out with the slot left empty: the bring-up runs and fails, and keeps failing until a
    // card is back.
    machine->sd().eject();
    EXPECT_EQ(sd_init(), IPC_EIO);
    EXPECT_EQ(sd_init(), IPC_EIO);
    ASSERT_TRUE(machine->sd().insert(""));
    EXPECT_EQ(sd_init(), 0);
    EXPECT_EQ(read_sector(9), pattern_sector(9));
    // The one descriptor was kept throughout.
    EXPECT_EQ(machine->ios().open_count(), 4);
}

TEST_F(StorageTest, BusWidthSwitchesBothWays) {
    power_on();
    ASSERT_EQ(sd_init(), 0);
    ASSERT_EQ(sd_set_hcreg(0xA7), 0);
    const struct {
        u32 width, code;
        u8 written;
    } kCases[] = {
        {1, 0, 0xA5}, // bit 1 cleared, the others as read
        {4, 2, 0xA7}, // bit 1 set again
        {8, 0, 0xA5}, // any width but 4 means one data line
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.width);
        const size_t from = mark();
        EXPECT_EQ(sd_set_buswidth(c.width), 0);
        EXPECT_EQ(names_since(from), (Names{"CMD55", "ACMD6", "read_hcreg", "write_hcreg"}));
        const auto r = requests_since(from);
        EXPECT_EQ(r[1]["decoded"]["arg"], c.code);
        EXPECT_EQ(r[3]["decoded"]["value"], c.written);
        EXPECT_EQ(sd_get_hcreg(), c.written);
        // Host and card agree: data moves.
        EXPECT_EQ(read_sector(2), pattern_sector(2));
    }
}

TEST_F(StorageTest, BusWidthSwitchWithAFailingRegisterReadWritesBit1Alone) {
    power_on({"hcreg-read"});
    ASSERT_EQ(sd_init(), 0);
    ASSERT_EQ(sd_set_hcreg(0xA5), 0);
    const size_t from = mark();
    EXPECT_EQ(sd_set_buswidth(4), 0);
    const auto r = requests_since(from);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2]["result"], IPC_EIO);
    // The failed read yields 0, so 0x02 is written over the register's 0xA5.
    EXPECT_EQ(r[3]["decoded"]["value"], 0x02);
    EXPECT_EQ(machine->sd().host_control(), 0x02);
    EXPECT_EQ(sd_get_hcreg(), 0);
}

TEST_F(StorageTest, BusWidthSwitchStopsAtAFailingCmd55) {
    power_on({"cmd=55"});
    ASSERT_EQ(sd_init(), IPC_EIO);
    ASSERT_EQ(sd_set_hcreg(0xA5), 0);
    const size_t from = mark();
    EXPECT_EQ(sd_set_buswidth(4), IPC_EIO);
    // Neither ACMD6 nor any register request follows.
    EXPECT_EQ(names_since(from), (Names{"CMD55"}));
    EXPECT_EQ(machine->sd().host_control(), 0xA5);
}

TEST_F(StorageTest, HighCapacityCardIsSentSectorNumbers) {
    image.emplace(600 * 512);
    power_on({"sdhc=8G"});
    ASSERT_EQ(sd_init(), 0);
    const struct {
        u32 sector;
        bool in_image;
    } kCases[] = {
        {0, true},           {1, true},
        {599, true},         {8'388'608, false}, // beyond 4 GiB: a block number still reaches it
        {16'777'215, false},                     // the card's last block
    };
    for (const auto& c : kCases) {
        const size_t from = mark();
        EXPECT_EQ(read_sector(c.sector), c.in_image ? pattern_sector(c.sector) : Sector{});
        const auto r = requests_since(from);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]["decoded"]["high_capacity"], true);
        EXPECT_EQ(r[0]["decoded"]["arg"], c.sector);
        EXPECT_EQ(r[0]["decoded"]["block"], c.sector);
    }
    // Past the card the card refuses; the driver reports it.
    read_sector(16'777'216, IPC_EIO);
    // Back in the slot, a standard-capacity card is addressed by bytes again.
    machine->sd().eject();
    TempImage standard(64 * 512, 0, 1);
    ASSERT_TRUE(machine->sd().insert(standard.path()));
    ASSERT_EQ(sd_init(), 0);
    EXPECT_EQ(read_sector(3), pattern_sector(3, 1));
}

} // namespace
} // namespace storage_test

namespace storage_test {
namespace {

// Writes the pattern of each of sectors into the sparse image at path, where it lies.
void put_pattern(const std::string& path, const std::vector<u32>& sectors) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const u32 sector : sectors) {
        const Sector s = pattern_sector(sector);
        f.seekp(static_cast<std::streamoff>(u64{sector} * 512));
        f.write(reinterpret_cast<const char*>(s.data()), 512);
    }
    ASSERT_TRUE(f.good()) << path;
}

TEST_F(StorageTest, SdxcCardsAreSentSectorNumbersUpToTheirLastSector) {
    // Cards as sold above 32 GB (SDXC): block-addressed like SDHC, their sectors far beyond what
    // a 32-bit byte address reaches, up to the last sector a 32-bit block number reaches.
    const struct {
        const char* what;
        u64 size;
        std::vector<u32> sectors;
    } kCases[] = {
        {"64 GB card", 64'000'000'000, {0, 8'388'608, 67'108'864, 124'999'999}},
        {"2 TiB card", u64{2} << 40, {1, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TempImage card(0, c.size);
        put_pattern(card.path(), c.sectors);
        power_on_with(card.path());
        ASSERT_EQ(sd_init(), 0);
        for (const u32 sector : c.sectors) {
            const size_t from = mark();
            EXPECT_EQ(read_sector(sector), pattern_sector(sector)) << sector;
            const auto r = requests_since(from);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0]["decoded"]["high_capacity"], true);
            EXPECT_EQ(r[0]["decoded"]["arg"], sector);
        }
        sd_deinit();
    }
}

} // namespace
} // namespace storage_test
