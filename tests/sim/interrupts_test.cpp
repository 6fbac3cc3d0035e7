// Asynchronous IOS requests, thread queues and alarms: the receive context runs only at the
// machine's interrupt points, only while EE is set, with EE off.
#include "platform/alarm.h"
#include "platform/ios.h"
#include "platform/lwp.h"
#include "platform/processor.h"
#include "platform/video.h"
#include "sim/fault.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Request 0 is answered at once with 5; request 1 is kept and answered later by answer().
class Peer : public sim::ios::Device {
  public:
    Peer() : Device("/dev/peer") {}
    s32 open(u32, sim::ios::Decoded&) override { return 0; }
    s32 ioctlv(const sim::ios::IoctlvRequest& req, sim::ios::Decoded&) override {
        if (req.request == 0) {
            return 5;
        }
        kept = req.later;
        return sim::ios::kAnswerLater;
    }
    std::optional<sim::ios::Later> kept;
};

// What the callbacks saw.
struct Seen {
    s32 result = 0;
    u32 msr = 0;
    u64 us = 0;
    int calls = 0;
    lwpq_t wake = 0;
};

s32 on_reply(s32 result, void* usrdata) {
    auto* seen = static_cast<Seen*>(usrdata);
    seen->result = result;
    seen->msr = mfmsr();
    seen->us = sim::machine().clock().now_us();
    ++seen->calls;
    if (seen->wake != 0) {
        LWP_ThreadSignal(seen->wake);
    }
    return 0;
}

constexpr u32 kTable = 0x80100000;
constexpr u32 kBuffer = 0x80100020;

struct InterruptsTest : testing::Test {
    sim::Machine m;
    sim::MachineScope scope{m};
    Peer& peer = m.ios().add(std::make_unique<Peer>());
    s32 fd = IOS_Open("/dev/peer", 0);
    Seen seen;

    InterruptsTest() {
        u8* table = m.memory().cpu(kTable, 8);
        store_be32(table, kBuffer);
        store_be32(table + 4, 32);
    }
    u32 table_word() { return load_be32(m.memory().cpu(kTable, 4)); }
};

TEST_F(InterruptsTest, ReplyWaitsWhileEeIsOffAndComesWhenMtmsrSetsIt) {
    const u32 level = cpu_isr_disable();
    ASSERT_EQ(IOS_IoctlvAsync(fd, 0, 1, 0, kTable, on_reply, &seen), 0);
    VIDEO_WaitVSync();
    usleep(1000);
    EXPECT_EQ(seen.calls, 0); // due long ago, but EE is off
    cpu_isr_restore(level);
    EXPECT_EQ(seen.calls, 1); // taken as EE comes back, with no time passing
    EXPECT_EQ(seen.result, 5);
    EXPECT_EQ(seen.msr & MSR_EE, 0u); // the receive context runs with interrupts off
    EXPECT_EQ(mfmsr() & MSR_EE, MSR_EE);
    EXPECT_EQ(table_word(), kBuffer);
}

TEST_F(InterruptsTest, ReplyComesAtTheNextInterruptPointWithTheProcessorsTime) {
    const u64 sent = m.clock().now_us();
    ASSERT_EQ(IOS_IoctlvAsync(fd, 0, 1, 0, kTable, on_reply, &seen), 0);
    EXPECT_EQ(seen.calls, 0); // never in the middle of the program's own code
    usleep(1000);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.us, sent + 15); // the I/O processor's answer time for a trivial request
}

TEST_F(InterruptsTest, TableHoldsPhysicalAddressesUntilTheLaterReply) {
    ASSERT_EQ(IOS_IoctlvAsync(fd, 1, 1, 0, kTable, on_reply, &seen), 0);
    EXPECT_EQ(table_word(), kBuffer & PHYSICAL_MASK); // in flight: the IPC layer's copy
    ASSERT_TRUE(peer.kept);
    m.iop().at(m.clock().now_us() + 2000, [&] { peer.kept->answer(32); });
    usleep(1000);
    EXPECT_EQ(seen.calls, 0);
    usleep(2000);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.result, 32);
    EXPECT_EQ(table_word(), kBuffer);
    peer.kept->answer(1); // a second answer to one request goes nowhere
    usleep(1000);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(InterruptsTest, ThreadSleepRunsTheMachineUntilTheCallbackSignals) {
    lwpq_t queue = 0;
    ASSERT_EQ(LWP_InitQueue(&queue), 0);
    seen.wake = queue;
    ASSERT_EQ(IOS_IoctlvAsync(fd, 1, 1, 0, kTable, on_reply, &seen), 0);
    const u64 answer_at = 100'000; // in the sixth frame
    m.iop().at(answer_at, [&] { peer.kept->answer(7); });
    std::vector<u64> frames;
    m.on_retrace([&] { frames.push_back(m.clock().frame()); });
    // The caller masks interrupts around its test of the completion, as the stack does; the
    // sleep delivers all the same, and the caller wakes with its state word as it was.
    const u32 level = cpu_isr_disable();
    ASSERT_EQ(LWP_ThreadSleep(queue), 0);
    EXPECT_EQ(mfmsr() & MSR_EE, 0u);
    cpu_isr_restore(level);
    EXPECT_EQ(seen.result, 7);
    EXPECT_EQ(m.clock().now_us(), answer_at);
    EXPECT_EQ(frames, (std::vector<u64>{1, 2, 3, 4, 5})); // retraces went on while it slept
    // A signal with no thread asleep is not kept.
    LWP_ThreadSignal(queue);
    m.iop().at(m.clock().now_us() + 20'000, [] {});
    m.on_retrace([&] {
        if (m.clock().frame() == 9) {
            throw sim::RunEnd{0};
        }
    });
    EXPECT_THROW(LWP_ThreadSleep(queue), sim::RunEnd);
    LWP_CloseQueue(queue);
    EXPECT_EQ(LWP_ThreadSleep(queue), -1);
}

TEST_F(InterruptsTest, SynchronousRequestWaitsForTheLaterAnswer) {
    m.iop().at(5000, [&] { peer.kept->answer(12); });
    EXPECT_EQ(IOS_Ioctlv(fd, 1, 1, 0, kTable), 12);
    EXPECT_EQ(m.clock().now_us(), 5000u); // the answer's time: no request time on top
    EXPECT_EQ(table_word(), kBuffer);
}

TEST_F(InterruptsTest, SleepsThatCannotEndAreMachineFaults) {
    lwpq_t queue = 0;
    ASSERT_EQ(LWP_InitQueue(&queue), 0);
    // Nothing queued and no hook: the console would hang for ever.
    EXPECT_THROW(LWP_ThreadSleep(queue), sim::MachineFault);
    // A callback that blocks would wait for its own context.
    struct Blocker {
        static s32 reply(s32, void* q) { return LWP_ThreadSleep(*static_cast<lwpq_t*>(q)); }
    };
    ASSERT_EQ(IOS_IoctlvAsync(fd, 0, 1, 0, kTable, Blocker::reply, &queue), 0);
    EXPECT_THROW(usleep(100), sim::MachineFault);
    EXPECT_EQ(mfmsr() & MSR_EE, MSR_EE); // the interrupted state is back after the fault
}

TEST_F(InterruptsTest, AsyncErrorsComeThroughTheCallbackAndTheQueueHasALimit) {
    ASSERT_EQ(IOS_IoctlvAsync(99, 0, 1, 0, kTable, on_reply, &seen), 0);
    usleep(100);
    EXPECT_EQ(seen.result, IPC_EINVAL);
    EXPECT_EQ(IOS_IoctlvAsync(fd, 0, -1, 0, kTable, on_reply, &seen), IPC_EINVAL);
    for (int i = 0; i < sim::ios::Kernel::kMaxInFlight; ++i) {
        ASSERT_EQ(IOS_IoctlAsync(fd, 0, 0, 0, 0, 0, on_reply, &seen), 0);
    }
    EXPECT_EQ(IOS_IoctlAsync(fd, 0, 0, 0, 0, 0, on_reply, &seen), IPC_EQUEUEFULL);
    usleep(100);
    EXPECT_EQ(seen.calls, 1 + sim::ios::Kernel::kMaxInFlight);
}

struct Ticks {
    std::vector<u64> at;
    u32 msr = MSR_EE;
    static void tick(syswd_t, void* arg) {
        auto* t = static_cast<Ticks*>(arg);
        t->at.push_back(sim::machine().clock().now_us());
        t->msr &= mfmsr();
    }
};

TEST_F(InterruptsTest, PeriodicAlarmRunsOnTheClockOnlyWithEe) {
    syswd_t alarm = 0;
    ASSERT_EQ(SYS_CreateAlarm(&alarm), 0);
    Ticks ticks;
    const u64 t0 = m.clock().now_us();
    const timespec start{0, 500'000}; // 0.5 ms
    const timespec period{1, 0};
    ASSERT_EQ(SYS_SetPeriodicAlarm(alarm, &start, &period, Ticks::tick, &ticks), 0);
    usleep(2'600'000);
    EXPECT_EQ(ticks.at, (std::vector<u64>{t0 + 500, t0 + 1'000'500, t0 + 2'000'500}));
    EXPECT_EQ(ticks.msr & MSR_EE, 0u);
    // Interrupts off for three periods: one run when they come back, none made up for.
    const u32 level = cpu_isr_disable();
    usleep(3'000'000);
    EXPECT_EQ(ticks.at.size(), 3u);
    cpu_isr_restore(level);
    EXPECT_EQ(ticks.at.size(), 4u);
    EXPECT_EQ(ticks.at.back(), t0 + 5'600'000);
    usleep(1'000'000);
    EXPECT_EQ(ticks.at.back(), t0 + 6'600'000);
    ASSERT_EQ(SYS_RemoveAlarm(alarm), 0);
    usleep(3'000'000);
    EXPECT_EQ(ticks.at.size(), 5u);
    EXPECT_EQ(SYS_RemoveAlarm(alarm), -1);
    EXPECT_EQ(SYS_SetPeriodicAlarm(alarm, &start, &period, Ticks::tick, &ticks), -1);
}

} // namespace
