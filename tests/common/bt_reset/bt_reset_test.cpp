// The Bluetooth controller's reset request as it lies in console memory: the vector table and
// its seven fields, each on a 32-byte boundary, with the bytes of a USB control transfer that
// carries HCI Reset.
#include "common/bt_reset.h"
#include "platform/memory.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BluetoothReset, TableAndFieldsHoldTheControlTransfer) {
    sim::Machine m;
    sim::MachineScope scope(m);
    bluetooth_reset_test_reset(); // not yet in this machine's memory
    const u32 table = bluetooth_reset_request();
    EXPECT_EQ(table, bluetoothReset.addr());
    EXPECT_EQ(table % 32, 0u);
    // bmRequestType 0x20 (class request to the device), bRequest 0, wValue 0, wIndex 0, wLength
    // 3 least significant byte first, the extra byte, and the HCI command packet of Reset.
    const std::vector<std::vector<u8>> fields = {
        {0x20}, {0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x03, 0x00}, {0x00}, {0x03, 0x0C, 0x00}};
    const u8* t = mem_ptr(table, 7 * 8);
    for (size_t i = 0; i < fields.size(); ++i) {
        const u32 addr = load_be32(t + i * 8);
        const u32 len = load_be32(t + i * 8 + 4);
        EXPECT_EQ(addr % 32, 0u) << i;
        ASSERT_EQ(len, fields[i].size()) << i;
        const u8* p = mem_ptr(addr, len);
        EXPECT_EQ(std::vector<u8>(p, p + len), fields[i]) << i;
    }
    EXPECT_STREQ(usb_path, "/dev/usb/oh1/57e/305");
}

TEST(BluetoothReset, LaterRequestsWriteNothing) {
    sim::Machine m;
    sim::MachineScope scope(m);
    bluetooth_reset_test_reset(); // not yet in this machine's memory
    const u32 table = bluetooth_reset_request();
    // Marks put into the table and a field stay: the request is placed once, never rewritten.
    store_be32(mem_ptr(table + 4, 4), 0x5A);
    *mem_ptr(bluetoothResetData7.addr(), 1) = 0xEE;
    EXPECT_EQ(bluetooth_reset_request(), table);
    EXPECT_EQ(load_be32(mem_ptr(table + 4, 4)), 0x5Au);
    EXPECT_EQ(*mem_ptr(bluetoothResetData7.addr(), 1), 0xEE);
}

} // namespace
