// A simulated console powered on as the runtime powers it, with a card in its SD slot: the
// platform services are open (so the program's own descriptors are positive) and it is the
// current machine until it is gone.
#pragma once

#include "sim/machine.h"

#include <utility>

namespace support {

class CardMachine : public sim::Machine {
  public:
    // sd: the card and its faults. keep_trace: the trace keeps its events for the caller to
    // read (off for benchmarks and fuzzing, which read none).
    explicit CardMachine(sim::ios::SdConfig sd, bool keep_trace = true)
        : sim::Machine(config(std::move(sd), keep_trace)), scope_(*this) {
        ios().open_platform_services();
    }

  private:
    static sim::MachineConfig config(sim::ios::SdConfig sd, bool keep_trace) {
        sim::MachineConfig c;
        c.sd = std::move(sd);
        c.echo_stdio = false;
        c.keep_trace = keep_trace;
        return c;
    }

    sim::MachineScope scope_;
};

} // namespace support
