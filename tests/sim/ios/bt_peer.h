// Raw IOS requests to the simulated Bluetooth controller, as a host stack sends them: HCI
// commands in control transfers, events from the interrupt endpoint, ACL data over bulk.
#pragma once

#include "bluetooth/acl_format.h"
#include "platform/ios.h"
#include "platform/memory.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace bt_peer {

using Bytes = std::vector<u8>;

// Where the requests lie in console memory, each piece on a 32-byte boundary.
constexpr u32 kTable = 0x80200000;
constexpr u32 kSetup = 0x80200100; // six set-up vectors, 32 bytes apart
constexpr u32 kData = 0x80200400;
constexpr u32 kEndpoint = 0x80200800;
constexpr u32 kLength = 0x80200820;
constexpr u32 kBuffer = 0x80200840;
constexpr u32 kBufferSize = 512;

class Host {
  public:
    explicit Host(sim::Machine& m) : m_(m) { fd = IOS_Open("/dev/usb/oh1/57e/305", 2); }

    // A vector table of (address, length) pairs.
    void table(std::initializer_list<std::pair<u32, u32>> entries) {
        u32 at = kTable;
        for (const auto& [addr, len] : entries) {
            store_be32(mem(at, 4), addr);
            store_be32(mem(at + 4, 4), len);
            at += 8;
        }
    }
    u8* mem(u32 addr, u32 len) { return m_.memory().cpu(addr, len); }

    // The control transfer of an HCI command: set-up 20 00 0000 0000 wLength 00, then the data.
    s32 command(u16 opcode, const Bytes& params = {}) {
        Bytes packet{static_cast<u8>(opcode), static_cast<u8>(opcode >> 8),
                     static_cast<u8>(params.size())};
        packet.insert(packet.end(), params.begin(), params.end());
        return control(packet);
    }
    s32 control(const Bytes& packet, u8 request_type = 0x20) {
        const u8 setup[6][2] = {
            {request_type, 0},
            {0, 0},
            {0, 0},
            {0, 0},
            {static_cast<u8>(packet.size()), static_cast<u8>(packet.size() >> 8)},
            {0, 0}};
        const u32 sizes[6] = {1, 1, 2, 2, 2, 1};
        for (u32 i = 0; i < 6; ++i) {
            std::memcpy(mem(kSetup + 32 * i, 2), setup[i], 2);
        }
        std::memcpy(mem(kData, static_cast<u32>(packet.size())), packet.data(), packet.size());
        table({{kSetup, sizes[0]},
               {kSetup + 32, sizes[1]},
               {kSetup + 64, sizes[2]},
               {kSetup + 96, sizes[3]},
               {kSetup + 128, sizes[4]},
               {kSetup + 160, sizes[5]},
               {kData, static_cast<u32>(packet.size())}});
        return IOS_Ioctlv(fd, 0, 6, 1, kTable);
    }
    // A transfer on endpoint with a buffer of len bytes (the data, for one out).
    s32 transfer(s32 request, u8 endpoint, u32 len, const Bytes& out = {}) {
        *mem(kEndpoint, 1) = endpoint;
        store_be16(mem(kLength, 2), static_cast<u16>(len));
        if (!out.empty()) {
            std::memcpy(mem(kBuffer, static_cast<u32>(out.size())), out.data(), out.size());
        }
        table({{kEndpoint, 1}, {kLength, 2}, {kBuffer, len}});
        return IOS_Ioctlv(fd, request, 2, 1, kTable);
    }
    // The next HCI event (the machine runs until there is one).
    Bytes event() { return read(2, 0x81); }
    // The next ACL packet from a device.
    Bytes acl() { return read(1, 0x82); }
    // Sends l2cap (a frame or a piece of one) in one ACL packet on handle.
    s32 send_acl(u16 handle, const Bytes& l2cap, u8 boundary = acl::FIRST_FLUSHABLE) {
        Bytes p(acl::HEADER_SIZE);
        store_le16(p.data(), acl::header_word(handle, boundary));
        store_le16(p.data() + 2, static_cast<u16>(l2cap.size()));
        p.insert(p.end(), l2cap.begin(), l2cap.end());
        return transfer(1, 0x02, static_cast<u32>(p.size()), p);
    }

    // Sends a command and reads the event that answers it.
    Bytes ask(u16 opcode, const Bytes& params = {}) {
        EXPECT_EQ(command(opcode, params), static_cast<s32>(3 + params.size()));
        return event();
    }

    s32 fd;

  private:
    Bytes read(s32 request, u8 endpoint) {
        const s32 n = transfer(request, endpoint, kBufferSize);
        if (n < 0) {
            ADD_FAILURE() << "read failed with " << n;
            return {};
        }
        const u8* p = mem(kBuffer, kBufferSize);
        return Bytes(p, p + n);
    }

    sim::Machine& m_;
};

// A console powered on afresh for each configuration, with the controller opened.
struct Console {
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<sim::MachineScope> scope;
    std::unique_ptr<Host> host;

    // Powers on with config and the faults given as --bt-fault spells them.
    void power_on(sim::MachineConfig config, const std::vector<std::string>& faults = {}) {
        for (const std::string& f : faults) {
            ASSERT_EQ(config.bluetooth.add_fault(f), "");
        }
        host.reset();
        scope.reset();
        machine.reset(); // one machine at a time: it owns the process's standard streams
        machine = std::make_unique<sim::Machine>(config);
        scope = std::make_unique<sim::MachineScope>(*machine);
        host = std::make_unique<Host>(*machine);
    }
};

// Command Complete for opcode with status: 0E, length, credits 1, opcode, status.
inline bool is_complete(const Bytes& e, u16 opcode, u8 status) {
    return e.size() >= 6 && e[0] == 0x0E && e[2] == 1 && load_le16(&e[3]) == opcode &&
           e[5] == status;
}
// Command Status: 0F 04 status 01 opcode.
inline bool is_status(const Bytes& e, u16 opcode, u8 status) {
    return e.size() == 6 && e[0] == 0x0F && e[2] == status && e[3] == 1 &&
           load_le16(&e[4]) == opcode;
}

} // namespace bt_peer
