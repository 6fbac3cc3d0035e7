// A powered-on machine with a Bluetooth controller and devices in range, the stack set up on it,
// and the controller's traffic as the trace recorded it.
#pragma once

#include "bluetooth/bte.h"
#include "common/bt_reset.h"
#include "platform/memory.h"
#include "platform/processor.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "tests/bluetooth/hid_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bte_test {

using Bytes = std::vector<u8>;

// Frames handed to a channel's receive function, and how many came outside the receive
// context or with interrupts on.
struct Received {
    std::vector<Bytes> frames;
    int out_of_context = 0;
};

inline s32 collect(void* arg, void* buffer, u16 len) {
    auto* r = static_cast<Received*>(arg);
    const u8* b = static_cast<const u8*>(buffer);
    r->frames.emplace_back(b, b + len);
    r->out_of_context += !sim::machine().in_receive_context() || (mfmsr() & MSR_EE) != 0;
    return 0;
}

// A class of device as an inquiry entry holds it, least significant byte first.
inline u32 class_of(const inquiry_entry& e) {
    return load_le24(e.cod);
}

// An address in its written form, most significant byte first.
inline sim::bluetooth::Address address_of(const inquiry_entry& e) {
    return sim::bluetooth::load_address(e.address);
}

class BteTest : public testing::Test {
  protected:
    // Powers the machine on with hid HID devices and what configure sets in range (no virtual
    // Wii Remote unless it asks for some), and sets the stack up.
    void power_on(const std::function<void(sim::bluetooth::WorldConfig&)>& configure = {},
                  int hid = 0) {
        sim::MachineConfig config; // standard output stays the test's own too
        config.bluetooth.wiimotes = 0;
        if (configure) {
            configure(config.bluetooth);
        }
        machine.emplace(config);
        scope.emplace(*machine);
        // A call that would wait for ever fails the test instead.
        machine->on_retrace([this] {
            if (now_us() > kLimitUs) {
                throw sim::MachineFault("the stack still waits after 120 s of virtual time", 0);
            }
        });
        bte_test_reset(); // the stack as at power-on: the last test's machine is gone
        bluetooth_reset_test_reset();
        for (int i = 0; i < hid; ++i) {
            hid_devices.push_back(&machine->world().add(
                std::make_unique<HidDevice>(hid_address(i), machine->world())));
        }
        machine->ios().open_platform_services();
        bte_init();
    }
    // Powered on and started.
    void start(const std::function<void(sim::bluetooth::WorldConfig&)>& configure = {},
               int hid = 1) {
        power_on(configure, hid);
        ASSERT_EQ(bte_start(), 0);
    }

    // Lets virtual time pass until done() holds, at most max_us: whether it holds.
    bool run_until(const std::function<bool()>& done, u64 max_us = 2'000'000) {
        const u64 end = now_us() + max_us;
        while (!done() && now_us() < end) {
            usleep(1000);
        }
        return done();
    }
    u64 now_us() { return machine->clock().now_us(); }

    // An inquiry that finds every device answering: its entries.
    std::vector<inquiry_entry> inquire(s32 max = 128) {
        std::vector<inquiry_entry> entries(static_cast<size_t>(max));
        const s32 n = bte_inquiry(entries.data(), max, 1);
        EXPECT_GT(n, 0);
        entries.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return entries;
    }
    // Opens the control and the interrupt channel of the device at entry, as the Wii Remote
    // port does; frames on the interrupt channel go to received.
    struct Remote {
        bte_pcb* control = nullptr;
        bte_pcb* interrupt = nullptr;
        Received received;
    };
    s32 connect(const inquiry_entry& e, Remote& r) {
        r.control = bte_new();
        bte_arg(r.control, &r.received);
        const s32 result = bte_connect(r.control, e.address, 0x11, nullptr);
        if (result < 0) {
            return result;
        }
        r.interrupt = bte_new();
        bte_arg(r.interrupt, &r.received);
        return bte_connect(r.interrupt, e.address, 0x13, collect);
    }

    size_t mark() { return machine->trace().events().size(); }
    // The controller's traffic since from, one line each: "> Name" for a command sent, "< Name"
    // for an event taken, "> L2CAP Name" and "< L2CAP Name" for signalling, "> ACL" and
    // "< ACL" for other data.
    std::vector<std::string> traffic(size_t from = 0) {
        std::vector<std::string> out;
        for (const sim::json& e : bt_events(from)) {
            out.push_back(line_of(e));
        }
        return out;
    }
    // The controller's trace events since from: its requests and the replies of its reads.
    std::vector<sim::json> bt_events(size_t from = 0) {
        std::vector<sim::json> out;
        const auto& events = machine->trace().events();
        for (size_t i = from; i < events.size(); ++i) {
            const sim::json& e = events[i];
            if ((e["ev"] == "ios" || e["ev"] == "ios_reply") &&
                e.value("path", "") == "/dev/usb/oh1/57e/305") {
                out.push_back(e);
            }
        }
        return out;
    }
    // The L2CAP signalling commands sent (out) or taken (in) since from, decoded.
    std::vector<sim::json> signalling(size_t from, bool out = true) {
        std::vector<sim::json> commands;
        for (const sim::json& e : bt_events(from)) {
            const sim::json& d = e["decoded"];
            const sim::json& acl = d.contains("acl") ? d["acl"] : d;
            if ((e["ev"] == "ios") == out && acl.contains("l2cap") &&
                acl["l2cap"].contains("signalling")) {
                for (const sim::json& c : acl["l2cap"]["signalling"]) {
                    commands.push_back(c);
                }
            }
        }
        return commands;
    }
    static std::string line_of(const sim::json& e) {
        const sim::json& d = e["decoded"];
        const bool out = e["ev"] == "ios";
        const std::string dir = out ? "> " : "< ";
        if (d.contains("command") && d.value("transfer", "") == "control") {
            return dir + d["command"].get<std::string>();
        }
        if (d.contains("event")) {
            std::string s = dir + d["event"].get<std::string>();
            if (d.contains("command")) {
                s += " " + d["command"].get<std::string>();
            }
            return s;
        }
        const sim::json* acl = d.contains("acl") ? &d["acl"] : &d;
        if (acl->contains("l2cap")) {
            const sim::json& l = (*acl)["l2cap"];
            if (l.contains("signalling")) {
                std::string s = dir + "L2CAP";
                for (const sim::json& c : l["signalling"]) {
                    s += " " + c["name"].get<std::string>();
                }
                return s;
            }
            return dir + "ACL";
        }
        return dir + (d.contains("transfer") ? d["transfer"].get<std::string>() : "?");
    }
    // How many lines of traffic are line.
    static int count(const std::vector<std::string>& lines, const std::string& line) {
        int n = 0;
        for (const std::string& l : lines) {
            n += l == line;
        }
        return n;
    }

    static constexpr u64 kLimitUs = 120'000'000;

    std::optional<sim::Machine> machine;
    std::optional<sim::MachineScope> scope;
    std::vector<HidDevice*> hid_devices;
};

} // namespace bte_test
