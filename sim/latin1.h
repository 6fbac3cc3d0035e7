// The console's Latin-1 text as UTF-8, for the host's terminals and files: the console itself
// never needs it.
#pragma once

#include <string>
#include <string_view>

namespace sim {

std::string latin1_to_utf8(std::string_view text);

} // namespace sim
