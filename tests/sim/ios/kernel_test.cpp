#include "sim/ios/kernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using sim::ios::Buffer;
using sim::ios::IoctlvRequest;

// A device that keeps what it was handed, to look at the IPC layer's side of a request. The
// request's buffer lists last only as long as the call: it copies them.
class Probe : public sim::ios::Device {
  public:
    Probe() : Device("/dev/probe") {}
    s32 open(u32 mode, sim::ios::Decoded&) override { return mode == 0 ? 0 : IPC_EACCES; }
    s32 ioctlv(const IoctlvRequest& req, sim::ios::Decoded& decoded) override {
        last = {{req.in.begin(), req.in.end()}, {req.io.begin(), req.io.end()}};
        decoded["seen"] = true;
        return 7;
    }
    struct Handed {
        std::vector<Buffer> in;
        std::vector<Buffer> io;
    } last{};
};

struct KernelTest : testing::Test {
    sim::Memory memory;
    sim::Clock clock;
    sim::Trace trace{clock};
    sim::Scheduler irq;
    // No request of these tests waits for a later answer.
    sim::ios::Kernel kernel{memory, clock, trace, irq,
                            [](const std::function<bool()>&) { FAIL() << "a request waited"; }};
    Probe& probe = kernel.add(std::make_unique<Probe>());
};

TEST_F(KernelTest, ProgramDescriptorsArePositiveAfterPlatformStartUp) {
    kernel.open_platform_services();
    const s32 fd = kernel.open("/dev/probe", 0);
    EXPECT_GT(fd, 0);
    EXPECT_EQ(kernel.open("/dev/none", 0), IPC_ENOENT);
    EXPECT_EQ(kernel.open("/dev/probe", 1), IPC_EACCES);
    EXPECT_EQ(kernel.close(fd), 0);
    EXPECT_EQ(kernel.close(fd), IPC_EINVAL);
    kernel.close_platform_services();
    EXPECT_EQ(kernel.open_count(), 0);
}

TEST_F(KernelTest, DeviceSeesPhysicalAddressesAndTheTableReadsAsItWasAfterwards) {
    const s32 fd = kernel.open("/dev/probe", 0);
    u8* table = memory.cpu(0x80100000, 16);
    store_be32(table + 0, 0x80100040); // input in MEM1, cached view
    store_be32(table + 4, 36);
    store_be32(table + 8, 0xD0000020); // output in MEM2, uncached view
    store_be32(table + 12, 16);
    // The same table twice: the IPC layer gives it back as the caller wrote it each time.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(kernel.ioctlv(fd, 7, 1, 1, 0x80100000), 7);
        EXPECT_EQ(load_be32(table + 0), 0x80100040u);
        EXPECT_EQ(load_be32(table + 8), 0xD0000020u);
        ASSERT_EQ(probe.last.in.size(), 1u);
        ASSERT_EQ(probe.last.io.size(), 1u);
        EXPECT_EQ(probe.last.in[0].phys, 0x00100040u);
        EXPECT_EQ(probe.last.io[0].data, memory.cpu(0x90000020, 16));
    }
    const auto events = trace.of("ios");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["result"], 7);
    EXPECT_EQ(events[2]["decoded"]["seen"], true);
    EXPECT_EQ(events[2]["io"][0]["phys"], 0x10000020u);
}

TEST_F(KernelTest, BufferOutsideRamIsRefusedWithoutReachingTheDevice) {
    const s32 fd = kernel.open("/dev/probe", 0);
    u8* table = memory.cpu(0x80100000, 8);
    store_be32(table + 0, 0x81800000);
    store_be32(table + 4, 4);
    EXPECT_EQ(kernel.ioctlv(fd, 7, 1, 0, 0x80100000), IPC_EINVAL);
    EXPECT_TRUE(probe.last.in.empty());
    EXPECT_EQ(kernel.ioctl(fd, 1, 0x12345678, 4, 0, 0), IPC_EINVAL);
}

} // namespace
