/*
 * Turns the simulator's Bluetooth options into a WorldConfig and answers, from it, what the radio
 * world does to each request. The option methods store a value once it has passed its checks, or
 * else return a one-line reason and leave the configuration as it was. World works on its own copy
 * of that configuration, and the fault queries use up the counts in it, so asking is not free of
 * effect: each request or command should be asked about once.
 */
#include "sim/bluetooth/world.h"

#include "host/numbers.h"
#include "sim/fault_option.h"

#include <cstdio>
#include <string_view>

namespace sim::bluetooth {

namespace {

// Six bytes in hexadecimal separated by ':', most significant first.
bool parse_address(std::string_view s, Address& out) {
    out = 0;
    // The first five parts end at a colon and the sixth takes all that is left, so a seventh byte
    // makes that part too long and is refused. 00:1F:32:12:34:56 becomes 0x001F32123456.
    for (int i = 0; i < 6; ++i) {
        const size_t colon = s.find(':');
        const std::string_view byte = s.substr(0, i == 5 ? s.size() : colon);
        const std::optional<u8> v = host::hex_number<u8>(byte);
        // The missing colon has to be caught here: further down, colon + 1 would wrap to 0 and
        // remove nothing. On failure out may hold the bytes read so far.
        if ((i < 5 && colon == std::string_view::npos) || byte.size() > 2 ||
            byte.starts_with("0x") || !v) {
            return false;
        }
        out = out << 8 | *v;
        s.remove_prefix(i == 5 ? s.size() : colon + 1);
    }
    return true;
}

} // namespace

std::string address_text(Address a) {
    char s[24];
    // Each cast keeps the low eight bits of the shifted address, so bits above the 48th are not
    // shown. The text is 17 characters and its terminator, within the buffer.
    std::snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<u8>(a >> 40),
                  static_cast<u8>(a >> 32), static_cast<u8>(a >> 24), static_cast<u8>(a >> 16),
                  static_cast<u8>(a >> 8), static_cast<u8>(a));
    return s;
}

Bystander::Bystander(Address address, u32 class_of_device)
    : Peer(address, class_of_device),
      l2cap_(
          l2cap::kMinMtu, [](u16) { return u16{l2cap::PsmNotSupported}; },
          [](u16, std::span<const u8>) {},
          [this](Bytes f) {
              // Capturing this is sound because a Peer cannot be copied. Frames produced while no
              // link is up are discarded.
              if (link_ != nullptr) {
                  link_->send(std::move(f));
              }
          }) {}

std::optional<u64> Bystander::discoverable_since(u64 /*now*/) const {
    return 0; // in range and discoverable from power-on
}

void Bystander::link_up(Link& link) {
    link_ = &link;
}

void Bystander::link_down() {
    // Cleared before the reset, so that nothing sent from here on reaches a link that is gone.
    link_ = nullptr;
    l2cap_.reset();
}

std::string WorldConfig::set_wiimotes(int n) {
    if (n < 0 || n > 4) {
        return "--wiimotes " + std::to_string(n) + ": from 0 to 4 Wii Remotes";
    }
    wiimotes = n;
    return {};
}

std::string WorldConfig::add_device(const std::string& spec) {
    const size_t comma = spec.find(',');
    Address a = 0;
    // Without a comma there is no class, and the check below then stops before it parses an
    // address. The class is limited to 24 bits.
    const std::optional<u32> cod =
        comma == std::string::npos
            ? std::nullopt
            : host::hex_number<u32>(std::string_view(spec).substr(comma + 1), 0, 0xFFFFFF);
    if (!cod || !parse_address(std::string_view(spec).substr(0, comma), a)) {
        return "--bt-device " + spec +
               ": expected ADDRESS,CLASS, the address as six hexadecimal bytes "
               "most significant first (00:1F:32:12:34:56), the class of device in hexadecimal "
               "(5A020C)";
    }
    devices.push_back({a, *cod});
    return {};
}

std::string WorldConfig::add_fault(const std::string& spec) {
    FaultOption fault;
    if (std::string why = parse_fault("Bluetooth", spec, fault); !why.empty()) {
        return why;
    }
    const std::string_view name = fault.name;
    const std::optional<std::string_view>& value = fault.value;
    const std::optional<u32>& times = fault.times;
    // These two checks come before the name is looked up, so an unknown name given with a count or
    // a value is refused for that, not as unknown.
    const bool counted =
        name == "refuse-control" || name == "refuse-interrupt" || name == "drop-command";
    const bool valued = name == "hardware-error" || name == "drop-command" || name == "acl-size" ||
                        name == "acl-packets";
    if (times && !counted) {
        return "Bluetooth fault '" + spec +
               "': only refuse-control, refuse-interrupt and drop-command take a count";
    }
    if (value && !valued) {
        return "Bluetooth fault '" + spec +
               "': only hardware-error, drop-command, acl-size and acl-packets take a value";
    }
    // The value as a number: an opcode from 1 in hexadecimal, a size or count in decimal.
    const auto opcode = [&value] {
        return value ? host::hex_number<u16>(*value, 1) : std::nullopt;
    };
    const auto decimal = [&value](u16 least, u16 most) {
        return value ? host::number<u16>(*value, least, most) : std::nullopt;
    };
    if (name == "refuse-control" || name == "refuse-interrupt") {
        // 0x11 and 0x13 are the L2CAP PSMs of HID control and HID interrupt. Repeated options add
        // entries, which are used in order.
        refusals.push_back({name == "refuse-control" ? u16{0x11} : u16{0x13}, times});
    } else if (name == "hardware-error") {
        // No value means 0, which matches whatever command comes first. A written 0 is refused,
        // since opcode() starts at 1. A later hardware-error replaces an earlier one.
        const std::optional<u16> code = value ? opcode() : u16{0};
        if (!code) {
            return "Bluetooth fault '" + spec +
                   "': the opcode is a hexadecimal number from 1 "
                   "to FFFF (0C05: Set Event Filter)";
        }
        hardware_error = *code;
    } else if (name == "drop-command") {
        const std::optional<u16> code = opcode();
        if (!code) {
            return "Bluetooth fault '" + spec +
                   "': expected drop-command=OPCODE[:COUNT], the "
                   "opcode in hexadecimal (0401: Inquiry)";
        }
        drops.push_back({*code, times});
    } else if (name == "acl-size") {
        const std::optional<u16> size = decimal(1, 1021);
        if (!size) {
            return "Bluetooth fault '" + spec + "': the ACL packet length is from 1 to 1021 bytes";
        }
        acl_size = *size;
    } else if (name == "acl-packets") {
        const std::optional<u16> packets = decimal(0, 255);
        if (!packets) {
            return "Bluetooth fault '" + spec + "': the ACL packet count is from 0 to 255";
        }
        acl_packets = *packets;
    } else if (name == "no-buffers") {
        no_buffers = true;
    } else if (name == "inquiry-fail") {
        inquiry_fails = true;
    } else if (name == "absent") {
        absent = true;
    } else {
        return "unknown Bluetooth fault '" + spec +
               "' (known: refuse-control[:K], refuse-interrupt[:K], no-buffers, inquiry-fail, "
               "absent, hardware-error[=OPCODE], drop-command=OPCODE[:K], acl-size=N, "
               "acl-packets=N)";
    }
    return {};
}

World::World(const WorldConfig& config) : config_(config) {}

// The World keeps ownership. The pointer survives later calls of add, as the vector holds pointers
// to the peers and not the peers themselves. With equal addresses the one added first is found.
Peer* World::find(Address a) const {
    for (const auto& p : peers_) {
        if (p->address() == a) {
            return p.get();
        }
    }
    return nullptr;
}

namespace {

// Uses up one time of the first of faults that applies and has times left (one without a count
// has them for ever): whether there was one.
template <class Fault, class Applies> bool take(std::vector<Fault>& faults, Applies applies) {
    for (Fault& f : faults) {
        // A used-up entry stays in the list and is passed over, so a later one for the same target
        // can apply: after refusals of 2 and then 1 for one PSM, three requests are refused and
        // the fourth is admitted. An entry without a count keeps later ones for its target from
        // being reached.
        if (!applies(f) || (f.times && *f.times == 0)) {
            continue;
        }
        if (f.times) {
            --*f.times;
        }
        return true;
    }
    return false;
}

} // namespace

u16 World::admit(u16 psm) {
    // Only a request whose PSM matches uses up a refusal; others leave the counts alone.
    return take(config_.refusals, [psm](const WorldConfig::Refusal& r) { return r.psm == psm; })
               ? l2cap::NoResources
               : l2cap::ConnectSuccess;
}

bool World::drops_command(u16 opcode) {
    return take(config_.drops, [opcode](const WorldConfig::Drop& d) { return d.opcode == opcode; });
}

bool World::hardware_error_for(u16 opcode) {
    const auto& at = config_.hardware_error;
    // A command that does not match leaves the fault armed: with 0x0C05 configured, 0x0401 returns
    // false and the next 0x0C05 still triggers it.
    if (!at || hardware_error_done_ || (*at != 0 && *at != opcode)) {
        return false;
    }
    hardware_error_done_ = true;
    return true;
}

} // namespace sim::bluetooth
