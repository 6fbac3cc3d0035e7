/*
 * Splits a fault's text in two cuts, the count at the first ':' and then the value at the first
 * '=' of what is left.
 */
#include "sim/fault_option.h"

#include "host/numbers.h"

namespace sim {

std::string parse_fault(std::string_view kind, std::string_view text, FaultOption& out) {
    out = {text, std::nullopt, std::nullopt};
    if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
        out.times = host::number<u32>(text.substr(colon + 1), 1);
        if (!out.times) {
            return std::string(kind) + " fault '" + std::string(text) +
                   "': the count after ':' must be a number from 1 on";
        }
        out.name = text.substr(0, colon);
    }
    // "a=5:3" arrives here as "a=5" with times 3, and leaves as name "a", value "5".
    if (const size_t equals = out.name.find('='); equals != std::string_view::npos) {
        out.value = out.name.substr(equals + 1);
        out.name = out.name.substr(0, equals);
    }
    return {};
}

} // namespace sim
