// A fault the simulator is told to stage, as its --sd-fault and --bt-fault options spell it:
// NAME, NAME=VALUE, NAME:COUNT or NAME=VALUE:COUNT. Each device says which names it knows and
// what their values mean. (--net-fault takes NAME=N alone, and no count.)
#pragma once

#include "platform/gctypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The parts of a fault's text, views into it.
struct FaultOption {
    std::string_view name;
    std::optional<std::string_view> value; // after the first '=' before the count
    std::optional<u32> times;              // after the first ':': how many times it strikes
};

// Splits text into out. Empty, or, when the count after ':' is not a number from 1 to 2^32-1,
// the line "KIND fault 'TEXT': the count after ':' must be a number from 1 on".
std::string parse_fault(std::string_view kind, std::string_view text, FaultOption& out);

} // namespace sim
