// The simulated console: its parts wired together, and the one machine that the platform calls
// of the loader code reach while it runs.
#pragma once

#include "platform/memory.h"
#include "platform/video.h"
#include "sim/clock.h"
#include "sim/console.h"
#include "sim/input.h"
#include "sim/ios/kernel.h"
#include "sim/ios/sdio_slot0.h"
#include "sim/memory.h"
#include "sim/stdio.h"
#include "sim/trace.h"
#include "sim/video.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;

struct MachineConfig {
    u32 tv_mode = VI_NTSC;      // what VIDEO_GetCurrentTvMode() reports
    ios::SdConfig sd;           // the card in the front slot
    bool entry_returns = false; // the started program returns to the loader at once
    // Runs the started program from its entry point until it returns (sim/cpu/cpu.h); none:
    // the run ends at the hand-over.
    std::function<void(Machine&, u32 entry)> processor;
    // Standard output and error, routed into the console, are also copied to the host's own
    // streams (test programs keep their own messages visible; the runtime turns it off).
    bool echo_stdio = true;
    // The trace keeps its events in memory for tests to read; the runtime only writes them to a
    // file, and only when asked to.
    bool keep_trace = true;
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
    Video& video() { return video_; }
    Input& input() { return input_; }
    // The text console; null until CON_Init sets it up.
    Console* console() { return console_ ? &*console_ : nullptr; }

    // Sets the text console up over the frame buffer at console address fb (a fault if it is
    // not all in RAM).
    void init_console(u32 fb, int width, int height, int stride);
    // Text the program wrote to standard output or error: traced, and shown once the console
    // is set up.
    void console_write(std::string_view text);

    // A vertical retrace: one frame of virtual time passes, input laid out for this frame is
    // applied, then each hook runs in the order added (front ends, script players, tests).
    void retrace();
    void on_retrace(std::function<void()> hook) { retrace_hooks_.push_back(std::move(hook)); }

    // Processor state.
    u32 msr = 0x00009032; // external interrupts on, translation on, as the loader runs
    bool vectors_closed = false;
    // Top of the second bank's free arena.
    u32 arena2_hi = 0x933E0000;
    // Top of the first bank's arena: frame buffers are taken from it.
    u32 arena1_hi = LOADER_TOP;
    // Hollywood GPIO outputs.
    u32 gpio_out = 0;
    // The Reset button is held down.
    bool reset_down = false;
    // Where the loader handed the machine over to a loaded program, once it has.
    std::optional<u32> entered;
    // The started program's last line of debug output (USB Gecko), for the front ends.
    std::string debug_line;

  private:
    MachineConfig config_;
    Memory memory_;
    Clock clock_;
    Trace trace_{clock_, config_.keep_trace};
    ios::Kernel ios_{memory_, clock_, trace_};
    ios::SdioSlot0& sd_;
    Video video_{trace_, config_.tv_mode};
    Input input_{reset_down};
    std::optional<Console> console_;
    std::vector<std::function<void()>> retrace_hooks_;
    StdioRoute stdio_{[this](std::string_view text) { console_write(text); }, config_.echo_stdio};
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
