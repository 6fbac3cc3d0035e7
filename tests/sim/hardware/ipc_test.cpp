// The IPC registers as a program for the console drives them, with its records and buffers in
// console memory by physical address, in front of the machine's IOS kernel.
#include "common/system_files.h"
#include "platform/ios.h"
#include "platform/memory.h"
#include "sim/hardware/registers.h"
#include "sim/ios/system_file.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace sim::hw;

// Keeps the physical buffers it was handed; answers with the vectors' count.
class Probe : public sim::ios::Device {
  public:
    Probe() : Device("/dev/probe") {}
    s32 open(u32, sim::ios::Decoded&) override { return 0; }
    s32 ioctl(const sim::ios::IoctlRequest& req, sim::ios::Decoded&) override {
        in.assign({req.in});
        io.assign({req.out});
        if (req.out.data != nullptr && req.out.len >= 4) {
            store_be32(req.out.data, 0xC0FFEE);
        }
        return 1;
    }
    s32 ioctlv(const sim::ios::IoctlvRequest& req, sim::ios::Decoded&) override {
        in.assign(req.in.begin(), req.in.end());
        io.assign(req.io.begin(), req.io.end());
        return static_cast<s32>(req.in.size() + req.io.size());
    }
    std::vector<sim::ios::Buffer> in, io;
};

// Records and buffers at physical addresses of the first bank, 32-byte aligned.
constexpr u32 kRecord = 0x00100000;
constexpr u32 kRecord2 = 0x00100020;
constexpr u32 kPath = 0x00100100;
constexpr u32 kTable = 0x00100200;
constexpr u32 kData = 0x00100300;
constexpr u32 kOut = 0x00100400;

struct IpcTest : testing::Test {
    sim::Machine m;
    sim::MachineScope scope{m};
    sim::Registers regs{m};
    Probe& probe = m.ios().add(std::make_unique<Probe>());
    u64 now_us = 0;

    u8* at(u32 phys) { return *m.memory().phys(phys, 4); }
    void record(u32 phys, std::vector<u32> words) {
        words.resize(8);
        for (size_t i = 0; i < 8; ++i) {
            store_be32(at(phys + 4 * static_cast<u32>(i)), words[i]);
        }
    }
    u32 ctrl() { return *regs.read(IPC_PPCCTRL, 4); }
    void write_ctrl(u32 value) { ASSERT_TRUE(regs.write(IPC_PPCCTRL, 4, value)); }
    // Lets us microseconds pass.
    void pass(u64 us) {
        now_us += us;
        regs.at_time(now_us);
    }
    // Sends the request, waits for the acknowledgement, which the I/O processor gives 10 us
    // after the send, and clears it.
    void send(u32 phys) {
        ASSERT_TRUE(regs.write(IPC_PPCMSG, 4, phys));
        write_ctrl(IPC_SEND);
        EXPECT_EQ(ctrl() & (IPC_SEND | IPC_ACK), IPC_SEND) << "not acknowledged at once";
        pass(9);
        EXPECT_EQ(ctrl() & (IPC_SEND | IPC_ACK), IPC_SEND) << "not acknowledged after 9 us";
        pass(1);
        EXPECT_EQ(ctrl() & (IPC_SEND | IPC_ACK), IPC_ACK) << "taken and acknowledged at 10 us";
        write_ctrl(IPC_ACK);
    }
    // Lets time pass, then takes the reply as the system library does: its record's address,
    // the result word in the record.
    s32 reply(u32 expected_record) {
        pass(100);
        EXPECT_NE(ctrl() & IPC_REPLY, 0u);
        EXPECT_EQ(*regs.read(IPC_ARMMSG, 4), expected_record);
        write_ctrl(IPC_REPLY);
        write_ctrl(IPC_RELAUNCH);
        return static_cast<s32>(load_be32(at(expected_record + 4)));
    }
    void path(const std::string& p) { std::memcpy(at(kPath), p.c_str(), p.size() + 1); }
};

TEST_F(IpcTest, OpenIoctlCloseByPhysicalAddresses) {
    struct Case {
        const char* what;
        std::string path;
        s32 result;
    };
    const Case cases[] = {{"a device", "/dev/probe", 0},
                          {"no such device", "/dev/none", IPC_ENOENT},
                          {"a path IOS does not take", std::string(64, 'x'), IPC_EINVAL}};
    for (const Case& c : cases) {
        path(c.path);
        record(kRecord, {1, 0, 0, kPath, 0});
        send(kRecord);
        EXPECT_EQ(reply(kRecord), c.result) << c.what;
    }
    // ioctl: the in buffer and the out buffer, handed to the device by physical address.
    record(kRecord, {6, 0, 0, 0x42, kData, 8, kOut, 4});
    send(kRecord);
    EXPECT_EQ(reply(kRecord), 1);
    ASSERT_EQ(probe.in.size(), 1u);
    EXPECT_EQ(probe.in[0].phys, kData);
    EXPECT_EQ(probe.in[0].len, 8u);
    EXPECT_EQ(probe.io[0].phys, kOut);
    EXPECT_EQ(load_be32(at(kOut)), 0xC0FFEEu);
    // A seek on a device that does not seek, and a command IOS does not have.
    for (const u32 command : {5u, 8u}) {
        record(kRecord, {command, 0, 0, 0, 0});
        send(kRecord);
        EXPECT_EQ(reply(kRecord), IPC_EINVAL) << "command " << command;
    }
    record(kRecord, {2, 0, 0});
    send(kRecord);
    EXPECT_EQ(reply(kRecord), 0);
    // A descriptor that is not open.
    record(kRecord, {2, 0, 0});
    send(kRecord);
    EXPECT_EQ(reply(kRecord), IPC_EINVAL);
}

TEST_F(IpcTest, ReadIntoTheBufferAtItsPhysicalAddressAndSeek) {
    // The machine's setting.txt, an NTSC console's, read whole by a program as VIDEO_Init does.
    path(SETTING_TXT_PATH);
    record(kRecord, {1, 0, 0, kPath, 1});
    send(kRecord);
    const s32 fd = reply(kRecord);
    ASSERT_GE(fd, 0);
    record(kRecord, {3, 0, static_cast<u32>(fd), kData, 0x200});
    send(kRecord);
    EXPECT_EQ(reply(kRecord), 256);
    const std::vector<u8> file = sim::ios::setting_txt(VI_NTSC);
    EXPECT_EQ(std::memcmp(*m.memory().phys(kData, 256), file.data(), 256), 0);
    // At the end: nothing more.
    send(kRecord);
    EXPECT_EQ(reply(kRecord), 0);
    // Seek: the offset (signed) and whence; the new position, and the read goes on from it.
    record(kRecord, {5, 0, static_cast<u32>(fd), static_cast<u32>(-6), 2});
    send(kRecord);
    EXPECT_EQ(reply(kRecord), 250);
    record(kRecord, {3, 0, static_cast<u32>(fd), kData, 0x200});
    send(kRecord);
    EXPECT_EQ(reply(kRecord), 6);
    EXPECT_EQ(std::memcmp(*m.memory().phys(kData, 6), file.data() + 250, 6), 0);
    // Out of the file: the file system's error.
    record(kRecord, {5, 0, static_cast<u32>(fd), 1, 2});
    send(kRecord);
    EXPECT_EQ(reply(kRecord), sim::ios::kFsInvalid);
    record(kRecord, {2, 0, static_cast<u32>(fd)});
    send(kRecord);
    EXPECT_EQ(reply(kRecord), 0);
}

TEST_F(IpcTest, IoctlvTableOfPhysicalAddressesReadsAsItWasAfterTheReply) {
    path("/dev/probe");
    record(kRecord, {1, 0, 0, kPath, 0});
    send(kRecord);
    const s32 fd = reply(kRecord);
    ASSERT_GE(fd, 0);
    store_be32(at(kTable), kData);
    store_be32(at(kTable + 4), 16);
    store_be32(at(kTable + 8), kOut);
    store_be32(at(kTable + 12), 32);
    record(kRecord, {7, 0, static_cast<u32>(fd), 3, 1, 1, kTable});
    send(kRecord);
    EXPECT_EQ(reply(kRecord), 2);
    ASSERT_EQ(probe.in.size(), 1u);
    ASSERT_EQ(probe.io.size(), 1u);
    EXPECT_EQ(probe.in[0].phys, kData);
    EXPECT_EQ(probe.io[0].phys, kOut);
    EXPECT_EQ(probe.io[0].len, 32u);
    EXPECT_EQ(load_be32(at(kTable)), kData);
    EXPECT_EQ(load_be32(at(kTable + 8)), kOut);
}

TEST_F(IpcTest, RepliesComeOneAtATimeAndWaitsAreSeen) {
    path("/dev/probe");
    record(kRecord, {1, 0, 0, kPath, 0});
    record(kRecord2, {1, 0, 0, kPath, 0});
    send(kRecord);
    send(kRecord2);
    // Before the I/O processor answers, the control register tells of nothing: read again
    // unchanged, it is a wait.
    EXPECT_EQ(ctrl() & IPC_REPLY, 0u);
    EXPECT_FALSE(regs.take_wait());
    EXPECT_EQ(ctrl() & IPC_REPLY, 0u);
    EXPECT_TRUE(regs.take_wait());
    now_us += 100;
    regs.at_time(now_us);
    EXPECT_NE(ctrl() & IPC_REPLY, 0u);
    EXPECT_EQ(*regs.read(IPC_ARMMSG, 4), kRecord);
    // A reply waiting is no wait.
    EXPECT_NE(ctrl() & IPC_REPLY, 0u);
    EXPECT_FALSE(regs.take_wait());
    // The next reply only once this one is taken and IOS is let go on.
    write_ctrl(IPC_REPLY);
    EXPECT_EQ(ctrl() & IPC_REPLY, 0u);
    write_ctrl(IPC_RELAUNCH);
    EXPECT_NE(ctrl() & IPC_REPLY, 0u);
    EXPECT_EQ(*regs.read(IPC_ARMMSG, 4), kRecord2);
    EXPECT_EQ(load_be32(at(kRecord2 + 4)), 1u); // the second descriptor
    // The kept bits stay as written.
    write_ctrl(IPC_KEPT | IPC_REPLY);
    EXPECT_EQ(ctrl(), IPC_KEPT);
}

// The console's IPC holds one request, one reply and what its I/O processor queues: a program
// that sends and never takes its replies fills IOS, which then takes no more requests, and the
// machine holds no more than that however long the program goes on. The trace says what the
// program did wrong, once each.
TEST_F(IpcTest, AProgramThatNeverRelaunchesFillsIosAndNothingMore) {
    // A command IOS does not have: answered at once, nothing kept by the kernel.
    record(kRecord, {8, 0, 0});
    const auto errors = [&] {
        std::vector<std::string> e;
        for (const sim::json& ev : m.trace().of("ipc")) {
            e.push_back(ev.value("error", ""));
        }
        return e;
    };
    // The first reply is posted; the next 32 fill IOS; the request after them is not taken.
    for (u32 i = 0; i < 1 + sim::IpcInterface::kHeld; ++i) {
        send(kRecord);
        pass(100);
    }
    ASSERT_TRUE(regs.write(IPC_PPCMSG, 4, kRecord));
    write_ctrl(IPC_SEND);
    pass(1000);
    EXPECT_EQ(ctrl() & (IPC_SEND | IPC_ACK | IPC_REPLY), IPC_SEND | IPC_REPLY);
    // Sent again and again before it was taken: lost sends, and nothing more held.
    for (int i = 0; i < 10'000; ++i) {
        write_ctrl(IPC_SEND);
        pass(20);
    }
    EXPECT_EQ(m.ios().in_flight(), 0);
    const std::vector<std::string> told = errors();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], "the I/O processor holds 32 requests and takes no more: 32 of their "
                       "replies wait for the program to take the one in 0xCD000008 and relaunch "
                       "(0x4, then 0x8 to 0xCD000004)");
    EXPECT_EQ(told[1].rfind("a request sent while the one before waits for the I/O processor to "
                            "take it",
                            0),
              0u)
        << told[1];
    // Taking the replies lets them come one at a time, and the waiting request is taken once
    // the first post makes room: 34 replies in all.
    for (u32 i = 0; i < 2 + sim::IpcInterface::kHeld; ++i) {
        ASSERT_NE(ctrl() & IPC_REPLY, 0u) << i;
        EXPECT_EQ(*regs.read(IPC_ARMMSG, 4), kRecord);
        EXPECT_EQ(static_cast<s32>(load_be32(at(kRecord + 4))), IPC_EINVAL);
        write_ctrl(IPC_REPLY);
        write_ctrl(IPC_RELAUNCH);
        pass(100);
    }
    EXPECT_EQ(ctrl() & (IPC_SEND | IPC_ACK | IPC_REPLY), IPC_ACK);
    write_ctrl(IPC_ACK);
    // Writing the request register before the request sent is taken loses that request.
    write_ctrl(IPC_SEND);
    ASSERT_TRUE(regs.write(IPC_PPCMSG, 4, kRecord2));
    ASSERT_EQ(errors().size(), 3u);
    EXPECT_EQ(errors()[2], "0xCD000000 written while the request sent before waits for the I/O "
                           "processor to take it: that request is lost");
}

// The interrupt enables pair as Dolphin has them: 0x10 the reply's, 0x20 the acknowledgement's.
// The IPC sets Hollywood's flag for the processor while one of those is there with its enable;
// the flag, unmasked, raises the processor interface's cause, and stays until written 1 once the
// program has cleared the event.
TEST_F(IpcTest, EachInterruptEnableAsksForItsOwnEvent) {
    struct Case {
        const char* what;
        u32 enables;
        bool at_ack;   // asking once acknowledged
        bool at_reply; // asking once the acknowledgement is cleared and the reply is there
    };
    const Case cases[] = {
        {"none", 0, false, false},
        {"the reply's", IPC_REPLY_INTERRUPT, false, true},
        {"the acknowledgement's", IPC_ACK_INTERRUPT, true, false},
        {"both", IPC_KEPT, true, true},
    };
    path("/dev/probe");
    ASSERT_TRUE(regs.write(PI_INTMR, 4, PI_HOLLYWOOD));
    const auto asking = [&] {
        regs.at_time(now_us);
        const bool flag = (*regs.read(HW_PPCIRQFLAG, 4) & HW_IRQ_IPC) != 0;
        const bool cause = (*regs.read(PI_INTSR, 4) & PI_HOLLYWOOD) != 0;
        EXPECT_EQ(cause, flag && regs.read(HW_PPCIRQMASK, 4) == HW_IRQ_IPC);
        EXPECT_EQ(regs.interrupt_asserted(), cause);
        return flag;
    };
    // Cleared where it is raised, then at the flag: no flag remains.
    const auto clear = [&](u32 enables, u32 event) {
        write_ctrl(enables | event);
        ASSERT_TRUE(regs.write(HW_PPCIRQFLAG, 4, HW_IRQ_IPC));
        EXPECT_FALSE(asking());
    };
    for (const u32 mask : {0u, HW_IRQ_IPC}) {
        ASSERT_TRUE(regs.write(HW_PPCIRQMASK, 4, mask));
        for (const Case& c : cases) {
            record(kRecord, {1, 0, 0, kPath, 0});
            ASSERT_TRUE(regs.write(IPC_PPCMSG, 4, kRecord));
            write_ctrl(c.enables | IPC_SEND);
            EXPECT_FALSE(asking()) << c.what << ": not acknowledged yet";
            now_us += 10;
            EXPECT_EQ(asking(), c.at_ack) << c.what;
            // The flag written while the event stands is set again.
            ASSERT_TRUE(regs.write(HW_PPCIRQFLAG, 4, HW_IRQ_IPC));
            EXPECT_EQ(asking(), c.at_ack) << c.what;
            clear(c.enables, IPC_ACK);
            now_us += 100;
            EXPECT_EQ(asking(), c.at_reply) << c.what;
            clear(c.enables, IPC_REPLY);
            write_ctrl(c.enables | IPC_RELAUNCH);
        }
    }
}

} // namespace
