// The radio world around the console's Bluetooth controller: the devices in range, each with
// its address, class of device and the times it can be found (discoverable) and reached
// (connectable). The controller pages them, links with them and carries their L2CAP frames.
#pragma once

#include "platform/gctypes.h"
#include "sim/bluetooth/l2cap.h"
#include "sim/clock.h"
#include "sim/trace.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::bluetooth {

// A device address as a 48-bit number: the written form, most significant byte first, is its
// hexadecimal digits; on the air and in HCI its bytes go least significant first.
using Address = u64;
std::string address_text(Address a);
// The address in HCI's byte order at p, and stored there.
constexpr Address load_address(const u8* p) {
    Address a = 0;
    for (int i = 5; i >= 0; --i) {
        a = a << 8 | p[i];
    }
    return a;
}
constexpr void store_address(u8* p, Address a) {
    for (int i = 0; i < 6; ++i) {
        p[i] = static_cast<u8>(a >> (8 * i));
    }
}

// Class of device of a Wii Remote.
constexpr u32 kWiimoteClass = 0x002504;

// The controller's end of a baseband link, as the device at the other end uses it.
class Link {
  public:
    virtual ~Link() = default;
    // An L2CAP frame from the device to the host.
    virtual void send(Bytes frame) = 0;
    // The device ends the link (HCI reason code, e.g. 0x15 powered off).
    virtual void drop(u8 reason) = 0;
};

class Peer {
  public:
    Peer(Address address, u32 class_of_device) : address_(address), class_(class_of_device) {}
    virtual ~Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    Address address() const { return address_; }
    u32 class_of_device() const { return class_; }

    // Since when it has answered inquiries, if it does at now.
    virtual std::optional<u64> discoverable_since(u64 now) const = 0;
    // Whether a page reaches it at now.
    virtual bool connectable(u64 now) const = 0;
    // A baseband link with the console came up: link is the controller's end until link_down.
    virtual void link_up(Link& link) = 0;
    // The link is gone (the host disconnected, the controller was reset).
    virtual void link_down() = 0;
    // A whole L2CAP frame from the host.
    virtual void receive(std::span<const u8> frame) = 0;

  private:
    Address address_;
    u32 class_;
};

// A device in range that is no Wii Remote (a phone, a keyboard): found while its window is
// open, reachable, and it offers none of the PSMs asked for.
class Bystander : public Peer {
  public:
    Bystander(Address address, u32 class_of_device);
    std::optional<u64> discoverable_since(u64 now) const override;
    bool connectable(u64 /*now*/) const override { return true; }
    void link_up(Link& link) override;
    void link_down() override;
    void receive(std::span<const u8> frame) override { l2cap_.receive(frame); }

  private:
    Link* link_ = nullptr;
    l2cap::Responder l2cap_;
};

// What is in range, from the simulator's options.
struct WorldConfig {
    // Injected faults of the radio side and the controller.
    struct Refusal {
        u16 psm;
        std::optional<u32> times; // refuses this many channels, then takes them; always when empty
    };
    int wiimotes = 1; // virtual Wii Remotes, in sync mode at power-on
    struct Device {
        Address address;
        u32 class_of_device;
    };
    std::vector<Device> devices; // other devices in range
    std::vector<Refusal> refusals;
    bool no_buffers = false;    // the controller never returns ACL buffers
    bool inquiry_fails = false; // the controller answers every inquiry with a failure
    bool absent = false;        // the console has no Bluetooth controller
    // A Hardware Error event in place of the answer to the first command with this opcode (0:
    // the first command of all), once.
    std::optional<u16> hardware_error;
    // Commands the controller takes and never answers: always, or the first times of them.
    struct Drop {
        u16 opcode;
        std::optional<u32> times;
    };
    std::vector<Drop> drops;
    // What Read Buffer Size reports: the data bytes of an ACL packet, and how many packets the
    // controller holds.
    u16 acl_size = 339;
    u16 acl_packets = 10;

    // --wiimotes, --bt-device ADDRESS,CLASS and --bt-fault SPEC as the options spell them:
    // an empty string, or a one-line reason why the value is refused.
    std::string set_wiimotes(int n);
    std::string add_device(const std::string& spec);
    std::string add_fault(const std::string& spec);
};

class World {
  public:
    // Empty: the machine puts the configured devices in range.
    explicit World(const WorldConfig& config);

    const WorldConfig& config() const { return config_; }
    // The devices in range, in the order they answer an inquiry's first train.
    const std::vector<std::unique_ptr<Peer>>& peers() const { return peers_; }
    Peer* find(Address a) const;
    template <typename P> P& add(std::unique_ptr<P> peer) {
        P& p = *peer;
        peers_.push_back(std::move(peer));
        return p;
    }
    // What a connection request for psm gets from a device that takes it: a refusal while a
    // refusal fault for psm still counts, success otherwise.
    u16 admit(u16 psm);
    // Whether the controller drops this command, as a drop fault for its opcode still counts.
    bool drops_command(u16 opcode);
    // Whether a Hardware Error comes in place of this command's answer: once, at the first
    // command the fault names.
    bool hardware_error_for(u16 opcode);

  private:
    WorldConfig config_;
    std::vector<std::unique_ptr<Peer>> peers_;
    bool hardware_error_done_ = false;
};

} // namespace sim::bluetooth
