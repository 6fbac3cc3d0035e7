// The runtime's run from power-on to exit status, with small drivers standing in for a
// program's main.
#include "sim/runtime/run.h"

#include "platform/alarm.h"
#include "platform/lwp.h"
#include "platform/memory.h"
#include "platform/processor.h"
#include "platform/video.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct RunTest : testing::Test {
    sim::runtime::Options options;
    RunTest() {
        // Files of their own per test: ctest runs the tests side by side.
        const std::string base = testing::TempDir() + "run_test_" +
                                 testing::UnitTest::GetInstance()->current_test_info()->name();
        options.program = "test";
        options.headless = true;
        options.trace = base + ".jsonl";
        options.screen = base + ".txt";
    }
    ~RunTest() override {
        std::remove(options.trace.c_str());
        std::remove(options.screen.c_str());
    }
};

TEST_F(RunTest, MachineFaultEndsWithStatusThreeAndStillWritesTheScreen) {
    const auto driver = [] {
        const u32 fb = SYS_AllocateFramebuffer(&TVNtsc480IntDf);
        CON_Init(fb, 0, 0, 640, 480, 1280);
        std::puts("about to crash");
        mem_ptr(0x70000000, 4); // no RAM there: the console would crash
        return 0;
    };
    EXPECT_EQ(sim::runtime::run(options, driver), sim::script::kMachineFault);
    EXPECT_EQ(read(options.screen).substr(0, 15), "about to crash\n");
    EXPECT_NE(read(options.trace).find("{\"ev\":\"end\",\"frame\":0,\"status\":3"),
              std::string::npos);
}

TEST_F(RunTest, WithTheProcessorOffTheHandOverEndsTheRunDone) {
    options.cpu = false;
    const auto driver = [] {
        VIDEO_WaitVSync();
        call_entry(0x80003100);
        std::puts("after the hand-over"); // never reached: the loaded program owns the machine
        return 0;
    };
    EXPECT_EQ(sim::runtime::run(options, driver), sim::script::kDone);
    const std::string trace = read(options.trace);
    EXPECT_NE(trace.find("\"ev\":\"handover\""), std::string::npos);
    EXPECT_EQ(trace.find("after the hand-over"), std::string::npos);
}

TEST_F(RunTest, PlatformServicesAreOpenWhenTheDriverStarts) {
    // The system library's own services hold the low descriptors before main runs.
    const auto driver = [] {
        call_entry(0);
        return 0;
    };
    sim::runtime::run(options, driver);
    EXPECT_NE(read(options.trace).find("\"open_fds\":3"), std::string::npos);
}

TEST_F(RunTest, EntryThatReturnsLetsTheDriverGoOn) {
    options.entry_returns = true;
    const auto driver = [] {
        call_entry(0x80003100);
        for (int i = 0; i < 5; ++i) {
            VIDEO_WaitVSync();
        }
        return 0;
    };
    // The driver went on and returned; the run is over, done.
    EXPECT_EQ(sim::runtime::run(options, driver), sim::script::kDone);
    EXPECT_NE(read(options.trace).find("{\"ev\":\"end\",\"frame\":5,"), std::string::npos);
}

TEST_F(RunTest, IdleDriverEndsAfterSixHundredFrames) {
    const auto driver = [] {
        while (true) {
            VIDEO_WaitVSync();
        }
        return 0;
    };
    EXPECT_EQ(sim::runtime::run(options, driver), sim::script::kDone);
    // No script: idle from the first retrace, so the 600th frame ends the run.
    EXPECT_NE(read(options.trace).find("{\"ev\":\"end\",\"frame\":600,"), std::string::npos);
}

TEST_F(RunTest, DriverBlockedForEverStillEndsTheRun) {
    // A search that never ends: the thread sleeps on a queue that nothing signals, while the
    // stack's one-second timer keeps the machine busy. The frames pass in the sleep, so the
    // idle rule ends the run in virtual time.
    const auto driver = [] {
        syswd_t alarm = 0;
        SYS_CreateAlarm(&alarm);
        const timespec second{1, 0};
        SYS_SetPeriodicAlarm(
            alarm, &second, &second, [](syswd_t, void*) {}, nullptr);
        lwpq_t queue = 0;
        LWP_InitQueue(&queue);
        LWP_ThreadSleep(queue);
        std::puts("woken");
        return 0;
    };
    EXPECT_EQ(sim::runtime::run(options, driver), sim::script::kDone);
    const std::string trace = read(options.trace);
    EXPECT_NE(trace.find("{\"ev\":\"end\",\"frame\":600,"), std::string::npos);
    EXPECT_EQ(trace.find("woken"), std::string::npos);
}

} // namespace
