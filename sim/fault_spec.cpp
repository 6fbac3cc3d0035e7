/*
 * Takes a fault's text apart from the right: the count goes first, so that the value never
 * includes it.
 */
#include "sim/fault_spec.h"

#include "host/numbers.h"

namespace sim {

std::string parse_fault(std::string_view kind, std::string_view spec, FaultSpec& out) {
    // The name starts as the whole text, which is what the search for '=' sees when there is no
    // ':'.
    out = {spec, std::nullopt, std::nullopt};
    if (const size_t colon = spec.find(':'); colon != std::string_view::npos) {
        out.times = host::number<u32>(spec.substr(colon + 1), 1);
        if (!out.times) {
            return std::string(kind) + " fault '" + std::string(spec) +
                   "': the count after ':' must be a number from 1 on";
        }
        out.name = spec.substr(0, colon);
    }
    if (const size_t equals = out.name.find('='); equals != std::string_view::npos) {
        out.value = out.name.substr(equals + 1);
        out.name = out.name.substr(0, equals);
    }
    return {};
}

} // namespace sim
