// The simulated console: its parts wired together, and the one machine that the platform calls
// of the loader code reach while it runs.
#pragma once

#include "platform/video.h"
#include "sim/clock.h"
#include "sim/ios/kernel.h"
#include "sim/ios/sdio_slot0.h"
#include "sim/memory.h"
#include "sim/trace.h"

namespace sim {

struct MachineConfig {
    u32 tv_mode = VI_NTSC;      // what VIDEO_GetCurrentTvMode() reports
    ios::SdConfig sd;           // the card in the front slot
    bool entry_returns = false; // the started program returns to the loader at once
};

class Machine {
  public:
    explicit Machine(MachineConfig config = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig& config() const { return config_; }
    Memory& memory() { return memory_; }
    Clock& clock() { return clock_; }
    Trace& trace() { return trace_; }
    ios::Kernel& ios() { return ios_; }
    ios::SdioSlot0& sd() { return sd_; }

    // Processor state.
    u32 msr = 0x00009032; // external interrupts on, translation on, as the loader runs
    bool vectors_closed = false;
    // Top of the second bank's free arena.
    u32 arena2_hi = 0x933E0000;
    // Hollywood GPIO outputs.
    u32 gpio_out = 0;
    // The Reset button is held down.
    bool reset_down = false;

  private:
    MachineConfig config_;
    Memory memory_;
    Clock clock_;
    Trace trace_{clock_};
    ios::Kernel ios_{memory_, clock_, trace_};
    ios::SdioSlot0& sd_;
};

// The machine that the platform calls reach. Aborts when none is installed.
Machine& machine();

// Installs a machine as the current one for its lifetime.
class MachineScope {
  public:
    explicit MachineScope(Machine& m);
    ~MachineScope();
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

  private:
    Machine* previous_;
};

} // namespace sim
