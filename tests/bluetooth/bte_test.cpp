// The Bluetooth host stack against the simulated controller: start-up, inquiry, channels, sends
// and their failures, as the stack's callers see them and as the controller's trace shows them.
#include "bluetooth/bte.h"

#include "platform/ios.h"

#include "sim/machine.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class BteTest : public testing::Test {
  protected:
    void power_on() {
        sim::MachineConfig config;
        config.echo_stdio = false;
        machine.emplace(config);
        scope.emplace(*machine);
        machine->ios().open_platform_services();
    }

    std::optional<sim::Machine> machine;
    std::optional<sim::MachineScope> scope;
};

// The pool holds 14 channel records; the 15th call finds it empty, and a connection without a
// record is refused as such.
TEST_F(BteTest, PoolOfFourteenChannelRecordsRunsOut) {
    power_on();
    bte_init();
    for (int i = 0; i < 14; ++i) {
        EXPECT_NE(bte_new(), nullptr) << i;
    }
    EXPECT_EQ(bte_new(), nullptr);
    const u8 address[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(bte_connect(nullptr, address, 0x11, nullptr), ERR_VAL);
}

// A console without the controller's device: the start reports the open's error and returns,
// and nothing else waits for a controller that is not there.
TEST_F(BteTest, StartWithoutControllerFails) {
    power_on();
    bte_init();
    EXPECT_EQ(bte_start(), IPC_ENOENT);
    inquiry_entry entries[4]{};
    EXPECT_EQ(bte_inquiry(entries, 4, 1), ERR_CONN);
    bte_pcb* pcb = bte_new();
    const u8 address[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(bte_connect(pcb, address, 0x11, nullptr), ERR_CONN);
    EXPECT_EQ(bte_sendmessage(pcb, "\x52\x11\x10", 3), ERR_CONN);
}

} // namespace
