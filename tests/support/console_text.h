// What a program wrote to the simulated console, as the trace of a machine holds it.
#pragma once

#include "sim/machine.h"

#include <string>

namespace support {

// Everything the program wrote to standard output and error, in order.
inline std::string console_text(sim::Machine& m) {
    std::string t;
    for (const auto& e : m.trace().of("console")) {
        t += e["text"].get<std::string>();
    }
    return t;
}

} // namespace support
