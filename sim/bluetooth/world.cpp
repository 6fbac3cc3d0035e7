#include "sim/bluetooth/world.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

namespace sim::bluetooth {

namespace {

bool parse_hex(std::string_view s, u64& out) {
    if (s.starts_with("0x") || s.starts_with("0X")) {
        s.remove_prefix(2);
    }
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// Six bytes in hexadecimal separated by ':', most significant first.
bool parse_address(std::string_view s, Address& out) {
    out = 0;
    for (int i = 0; i < 6; ++i) {
        const size_t colon = s.find(':');
        const std::string_view byte = s.substr(0, i == 5 ? s.size() : colon);
        u64 v = 0;
        if ((i < 5 && colon == std::string_view::npos) || byte.size() > 2 ||
            byte.starts_with("0x") || !parse_hex(byte, v)) {
            return false;
        }
        out = out << 8 | v;
        s.remove_prefix(i == 5 ? s.size() : colon + 1);
    }
    return true;
}

} // namespace

std::string address_text(Address a) {
    char s[24];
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
    u64 cod = 0;
    if (comma == std::string::npos || !parse_address(std::string_view(spec).substr(0, comma), a) ||
        !parse_hex(std::string_view(spec).substr(comma + 1), cod) || cod > 0xFFFFFF) {
        return "--bt-device " + spec +
               ": expected ADDRESS,CLASS, the address as six hexadecimal bytes "
               "most significant first (00:1F:32:12:34:56), the class of device in hexadecimal "
               "(5A020C)";
    }
    devices.push_back({a, static_cast<u32>(cod)});
    return {};
}

std::string WorldConfig::add_fault(const std::string& spec) {
    // NAME, NAME:COUNT, NAME=VALUE or NAME=VALUE:COUNT.
    std::string_view name = spec;
    std::optional<u32> times;
    if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
        u32 n = 0;
        const std::string_view count = name.substr(colon + 1);
        const auto [p, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
        if (count.empty() || ec != std::errc() || p != count.data() + count.size() || n == 0) {
            return "Bluetooth fault '" + spec + "': the count after ':' must be a number from 1 on";
        }
        times = n;
        name = name.substr(0, colon);
    }
    std::optional<std::string_view> value;
    if (const size_t equals = name.find('='); equals != std::string_view::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
    }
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
    // The value as a number up to most: hexadecimal for an opcode, decimal otherwise.
    const auto number = [&](u64 most, bool opcode, u64& out) {
        if (!value) {
            return false;
        }
        if (opcode) {
            return parse_hex(*value, out) && out <= most;
        }
        const auto [p, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
        return !value->empty() && ec == std::errc() && p == value->data() + value->size() &&
               out <= most;
    };
    u64 v = 0;
    if (name == "refuse-control" || name == "refuse-interrupt") {
        refusals.push_back({name == "refuse-control" ? u16{0x11} : u16{0x13}, times});
    } else if (name == "hardware-error") {
        if (value && (!number(0xFFFF, true, v) || v == 0)) {
            return "Bluetooth fault '" + spec +
                   "': the opcode is a hexadecimal number from 1 "
                   "to FFFF (0C05: Set Event Filter)";
        }
        hardware_error = static_cast<u16>(v);
    } else if (name == "drop-command") {
        if (!number(0xFFFF, true, v) || v == 0) {
            return "Bluetooth fault '" + spec +
                   "': expected drop-command=OPCODE[:COUNT], the "
                   "opcode in hexadecimal (0401: Inquiry)";
        }
        drops.push_back({static_cast<u16>(v), times});
    } else if (name == "acl-size") {
        if (!number(1021, false, v) || v == 0) {
            return "Bluetooth fault '" + spec + "': the ACL packet length is from 1 to 1021 bytes";
        }
        acl_size = static_cast<u16>(v);
    } else if (name == "acl-packets") {
        if (!number(255, false, v)) {
            return "Bluetooth fault '" + spec + "': the ACL packet count is from 0 to 255";
        }
        acl_packets = static_cast<u16>(v);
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
    return take(config_.refusals, [psm](const WorldConfig::Refusal& r) { return r.psm == psm; })
               ? l2cap::NoResources
               : l2cap::ConnectSuccess;
}

bool World::drops_command(u16 opcode) {
    return take(config_.drops, [opcode](const WorldConfig::Drop& d) { return d.opcode == opcode; });
}

bool World::hardware_error_for(u16 opcode) {
    const auto& at = config_.hardware_error;
    if (!at || hardware_error_done_ || (*at != 0 && *at != opcode)) {
        return false;
    }
    hardware_error_done_ = true;
    return true;
}

} // namespace sim::bluetooth
