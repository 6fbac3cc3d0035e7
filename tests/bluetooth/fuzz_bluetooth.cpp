// libFuzzer target: what a device sends the stack, as arbitrary L2CAP frames on a link with both
// HID channels open. The input is a run of frames, each a kind byte, a length byte and that many
// bytes: kind 0 signalling, 1 the control channel, 2 the interrupt channel, 3 any channel (the
// first two bytes its CID), 4 the bytes as they stand, header and all. Frames longer than one
// ACL packet come in several. The sanitizers catch any read, copy or count past what a frame or
// a buffer holds; the stack must keep answering sends with one of its three results.
#include "bluetooth/bte.h"

#include "sim/machine.h"
#include "tests/bluetooth/hid_device.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// A channel of the stack and its CID, which follows the order of bte_new: 0x40 on.
struct Channel {
    bte_pcb* pcb = nullptr;
    u16 cid = 0;
};

s32 drop(void*, void* buffer, u16 len) {
    if (buffer == nullptr && len != 0) {
        __builtin_trap(); // a frame is one contiguous run of bytes
    }
    return 0;
}

// A machine powered on with the HID device in range, the stack started on it and both HID
// channels open to the device: what each input starts from. Everything is made for the input
// and let go after it, so nothing one input did reaches the next, and a corpus replayed input by
// input reaches what it reached in the campaign.
struct World {
    sim::Machine machine{[] {
        sim::MachineConfig c;
        c.echo_stdio = false;
        c.keep_trace = false;
        c.bluetooth.wiimotes = 0;
        return c;
    }()};
    sim::MachineScope scope{machine};
    bte_test::HidDevice& device = machine.world().add(
        std::make_unique<bte_test::HidDevice>(bte_test::hid_address(0), machine.world()));
    Channel channels[2];

    World() {
        bte_test_reset();
        machine.ios().open_platform_services();
        bte_init();
        inquiry_entry e[1]{};
        if (bte_start() != 0 || bte_inquiry(e, 1, 1) != 1) {
            __builtin_trap();
        }
        for (int i = 0; i < 2; ++i) {
            channels[i].pcb = bte_new();
            channels[i].cid = static_cast<u16>(0x40 + i);
            if (bte_connect(channels[i].pcb, e[0].address, i == 0 ? 0x11 : 0x13, drop) != 0) {
                __builtin_trap();
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    World world;
    bte_test::HidDevice& device = world.device;
    const Channel(&channels)[2] = world.channels;
    const u16 control_cid = channels[0].cid;
    const u16 interrupt_cid = channels[1].cid;
    for (size_t at = 0; at + 2 <= size;) {
        const u8 kind = data[at] % 5;
        const size_t len = std::min<size_t>(data[at + 1], size - at - 2);
        const u8* p = data + at + 2;
        at += 2 + len;
        std::vector<u8> payload(p, p + len);
        switch (kind) {
        case 0:
            device.inject(sim::bluetooth::l2cap::frame(0x0001, payload));
            break;
        case 1:
        case 2:
            device.inject(
                sim::bluetooth::l2cap::frame(kind == 1 ? control_cid : interrupt_cid, payload));
            break;
        case 3:
            if (len >= 2) {
                device.inject(sim::bluetooth::l2cap::frame(static_cast<u16>(p[0] | p[1] << 8),
                                                           {payload.begin() + 2, payload.end()}));
            }
            break;
        default:
            device.inject(std::move(payload));
            break;
        }
        // A full length byte also brings the payload twice and three times over: frames in
        // several ACL packets, within the stack's MTU and past it.
        if (len == 255) {
            for (int times : {2, 3}) {
                std::vector<u8> longer;
                for (int k = 0; k < times; ++k) {
                    longer.insert(longer.end(), p, p + len);
                }
                device.inject(sim::bluetooth::l2cap::frame(interrupt_cid, longer));
            }
        }
    }
    usleep(20'000);
    for (const Channel& c : channels) {
        const s32 r = c.pcb == nullptr ? 0 : bte_sendmessage(c.pcb, "\x52\x15\x00", 3);
        if (r != 0 && r != ERR_MEM && r != ERR_CONN) {
            __builtin_trap();
        }
    }
    usleep(20'000);
    return 0;
}
