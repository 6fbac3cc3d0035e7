// A powered-on simulated console for the image loader tests, with the load buffer, memory
// helpers and the machine's record of console lines, retraces and cache operations.
#pragma once

#include "host/numbers.h"
#include "sim/machine.h"
#include "tests/common/images/load_oracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace images_test {

// A word as the loaders print it: 0x and eight small-letter digits.
inline std::string hex(u32 v) {
    return host::hex(v, 8, host::Letters::Small);
}

inline sim::MachineConfig quiet() {
    sim::MachineConfig c;
    c.echo_stdio = false;
    return c;
}

struct ImageTest : testing::Test {
    ImageTest() { power_on(); }
    ~ImageTest() override { scope.reset(); }

    // A fresh machine, for the next case of a table. The old one goes first: each machine
    // routes standard output while it exists.
    void power_on() {
        scope.reset();
        machine.reset();
        machine = std::make_unique<sim::Machine>(quiet());
        scope.emplace(*machine);
    }

    u32 place(const Bytes& image, u32 at = LOAD_BUFFER) {
        if (image.empty()) {
            return at;
        }
        std::memcpy(mem_ptr(at, static_cast<u32>(image.size())), image.data(), image.size());
        return at;
    }
    static Bytes memory(u32 addr, u32 len) {
        const u8* p = mem_ptr(addr, len);
        return Bytes(p, p + len);
    }
    static void fill(u32 addr, u32 len, u8 value) { std::memset(mem_ptr(addr, len), value, len); }

    // What the machine recorded, in order: each console line as its text, each retrace as
    // "vsync", each cache operation as "OPERATION ADDRESS LENGTH"; the lines alone without
    // machine_events.
    std::vector<std::string> record(bool machine_events = true) {
        std::vector<std::string> out;
        std::string line;
        for (const sim::json& e : machine->trace().events()) {
            const std::string ev = e.value("ev", "");
            if (ev == "console") {
                for (const char c : e["text"].get<std::string>()) {
                    if (c == '\n') {
                        out.push_back(line);
                        line.clear();
                    } else {
                        line += c;
                    }
                }
            } else if (!machine_events) {
                continue;
            } else if (ev == "vsync") {
                out.push_back("vsync");
            } else if (ev == "cache") {
                out.push_back(e["op"].get<std::string>() + " " + hex(e["addr"].get<u32>()) + " " +
                              hex(e["len"].get<u32>()));
            }
        }
        if (!line.empty()) {
            out.push_back(line + " (no line feed)");
        }
        return out;
    }

    std::unique_ptr<sim::Machine> machine;
    std::optional<sim::MachineScope> scope;
};

} // namespace images_test
