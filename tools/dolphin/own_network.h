// A network of its own for a run of Dolphin. Dolphin's socket device is the host's sockets, and
// Dolphin binds its ports on every address (the console's 4299 while a loader's menu is up, the
// USB Gecko's): in a network namespace holding only a loopback interface, nothing it opens is
// reachable from beyond the run.
#pragma once

#include <string>

namespace dolphin {

// Moves this process, which must have a single thread, into a network namespace of its own
// whose loopback interface is up: what it starts from then on shares it. A user who may not
// make one alone makes it inside a user namespace of its own, keeping its user and group ids.
// Empty, or why it could not (the first reason).
std::string isolate_network();

} // namespace dolphin
