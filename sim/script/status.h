// Exit statuses of a run that plays a script: the simulator's, and dolphin_run's, whose own
// statuses (Dolphin failing, no network of its own) follow these.
#pragma once

namespace sim::script {

constexpr int kDone = 0;
// A wait that timed out, or the run's time limit.
constexpr int kWaitTimedOut = 1;
// Options, a script or a program file that cannot be used.
constexpr int kBadOptions = 2;
constexpr int kMachineFault = 3;
// As a shell reports a process that a signal ended: this and the signal's number.
constexpr int kSignalled = 128;
// Ctrl-C: SIGINT, signal 2.
constexpr int kInterrupted = kSignalled + 2;

} // namespace sim::script
