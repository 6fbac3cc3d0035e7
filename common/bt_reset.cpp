#include "common/bt_reset.h"

#include "platform/memory.h"

#include <cstring>

const char* const usb_path = "/dev/usb/oh1/57e/305";

IoBuffer<std::array<ioctlv, 7>> bluetoothReset;
IoBuffer<u8[1]> bluetoothResetData1;
IoBuffer<u8[1]> bluetoothResetData2;
IoBuffer<u8[2]> bluetoothResetData3;
IoBuffer<u8[2]> bluetoothResetData4;
IoBuffer<u8[2]> bluetoothResetData5;
IoBuffer<u8[1]> bluetoothResetData6;
IoBuffer<u8[3]> bluetoothResetData7;

namespace {

// Host to device, class request, recipient device: how the Bluetooth USB transport carries an
// HCI command to the controller.
constexpr u8 kRequestType = 0x20;
// The HCI command packet of Reset: the opcode least significant byte first, no parameters.
constexpr u8 kHciReset[3] = {0x03, 0x0C, 0x00};

bool placed = false;

template <typename T> void put(const IoBuffer<T>& field, const u8* bytes, ioctlv& vector) {
    std::memcpy(*field, bytes, sizeof(T));
    vector.data = field.addr();
    vector.len = field.size();
}

} // namespace

u32 bluetooth_reset_request() {
    if (!placed) {
        constexpr u8 zero[2] = {0, 0};
        u8 length[2];
        store_le16(length, sizeof kHciReset);
        std::array<ioctlv, 7>& table = *bluetoothReset;
        put(bluetoothResetData1, &kRequestType, table[0]);
        put(bluetoothResetData2, zero, table[1]);
        put(bluetoothResetData3, zero, table[2]);
        put(bluetoothResetData4, zero, table[3]);
        put(bluetoothResetData5, length, table[4]);
        put(bluetoothResetData6, zero, table[5]);
        put(bluetoothResetData7, kHciReset, table[6]);
        placed = true;
    }
    return bluetoothReset.addr();
}

void bluetooth_reset_test_reset() {
    placed = false;
}
