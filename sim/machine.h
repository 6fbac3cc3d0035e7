// The simulated console: its parts wired together, and the one machine that the platform calls
// of the loader code reach while it runs.
#pragma once

#include "platform/memory.h"
#include "platform/video.h"
#include "sim/alarms.h"
#include "sim/bluetooth/wiimote.h"
#include "sim/clock.h"
#include "sim/input.h"
#include "sim/ios/kernel.h"
#include "sim/ios/net_ip_top.h"
#include "sim/ios/sdio_slot0.h"
#include "sim/ios/usb_oh1_57e_305.h"
#include "sim/memory.h"
#include "sim/scheduler.h"
#include "sim/stdio.h"
#include "sim/trace.h"
#include "sim/video.h"
#include "textcon/console.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;

struct MachineConfig {
    u32 tv_mode = VI_NTSC;            // what VIDEO_GetCurrentTvMode() reports
    ios::SdConfig sd;                 // the card in the front slot
    bluetooth::WorldConfig bluetooth; // the Bluetooth devices in range, the controller's faults
    ios::NetConfig net;               // the network: the host's port, the faults; port 0: none
    bool entry_returns = false;       // the started program returns to the loader at once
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
    ios::UsbOh1_57e_305& bt() { return bt_; }
    // The socket device; null when the machine has no network.
    ios::NetIpTop* net() { return net_; }
    bluetooth::World& world() { return world_; }
    // The virtual Wii Remotes (--wiimotes), Wii Remote 1 first: what they show (LEDs,
    // rumble, link) for the front ends, and their controls for scripts.
    const std::vector<bluetooth::Wiimote*>& wiimotes() const { return wiimotes_; }
    Video& video() { return video_; }
    Input& input() { return input_; }
    // The text console; null until CON_Init sets it up. A program that paints its own text
    // console has its screen read by the text source, when one is set.
    textcon::Console* console() {
        return console_ ? &*console_ : text_source_ ? text_source_() : nullptr;
    }
    void set_text_source(std::function<textcon::Console*()> source) {
        text_source_ = std::move(source);
    }

    // Sets the text console up over the frame buffer at console address fb (a fault if it is
    // not all in RAM).
    void init_console(u32 fb, int width, int height, int stride);
    // Text the program wrote to standard output or error: traced, and shown once the console
    // is set up.
    void console_write(std::string_view text);

    // A vertical retrace: one frame of virtual time passes, input laid out for this frame is
    // applied, then each hook runs in the order added (front ends, script players, tests).
    void retrace();
    // The retrace of a frame that ends at end_us: what retrace() does, where the processor has
    // already moved the clock into the frame.
    void retrace_at(u64 end_us);
    // The emulated processor's time has come to us: the device events and interrupts due by
    // then run (whatever the state word says: the processor takes them through its own
    // registers), the clock moves there.
    void run_events_to(u64 us);
    void on_retrace(std::function<void()> hook) { retrace_hooks_.push_back(std::move(hook)); }
    // The started program computes without waiting: the processor calls these about once a
    // frame of host time between retraces, so a front end keeps taking the user's input (and
    // can end the run) however slowly the program's frames pass.
    void busy();
    void on_busy(std::function<void()> hook) { busy_hooks_.push_back(std::move(hook)); }

    // Interrupts and the receive context. Device events (the I/O processor's side) run as
    // their time comes at the machine's interrupt points: the retrace wait, a sleep, a
    // thread-queue sleep, a synchronous request that waits for its reply. Interrupts to the
    // processor (the replies of asynchronous requests, alarms) are delivered there too, in time
    // order, but only while the machine state word has EE (always in a thread-queue sleep, as
    // the console's idle thread runs with interrupts on); each runs with EE off and is not
    // interrupted by another. Turning EE on with mtmsr takes the interrupts already due.
    Scheduler& iop() { return iop_; }
    Scheduler& irq() { return irq_; }
    Alarms& alarms() { return alarms_; }
    ThreadQueues& queues() { return queues_; }
    // usleep: us of virtual time pass, with what happens in them.
    void sleep_us(u64 us);
    // The program's thread sleeps until woken() holds: the machine runs on, retracing at each
    // frame boundary (the hooks run, so scripts, end rules and front ends go on). A sleep that
    // nothing can end (no event queued, no hook to act) is a machine fault, as is one in the
    // receive context.
    void sleep_until(const std::function<bool()>& woken);
    // EE went from off to on: the interrupts due now are taken.
    void interrupts_enabled();
    // An interrupt's callback is running.
    bool in_receive_context() const { return in_receive_context_; }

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
    // The program it handed over to has returned to the loader.
    bool program_returned = false;
    // The started program's last line of debug output (USB Gecko), for the front ends.
    std::string debug_line;
    // The lines programs wrote to their text channel, in order: every line of the USB Gecko's,
    // and the OSReport calls of a program console_sim started. What a script's wait looks for
    // besides the screen, which a program's own picture may have covered by the next retrace.
    std::vector<std::string> reports;

  private:
    // Runs device events and deliverable interrupts due up to until_us, then sets the clock
    // there; stops early (true) once stop, if given, holds after an event.
    bool run_until(u64 until_us, const std::function<bool()>* stop, bool sleeping);
    void deliver(const Scheduler::Action& interrupt);
    // The frame boundary: the frame count, the trace, scripted input and the hooks.
    void frame_passed();
    // When the frame under way ends: a frame's length after the last retrace.
    u64 next_retrace_us() const { return last_retrace_us_ + video_.frame_us(clock_.frame()); }

    MachineConfig config_;
    Memory memory_;
    Clock clock_;
    Trace trace_{clock_, config_.keep_trace};
    Scheduler iop_;
    Scheduler irq_;
    Alarms alarms_{clock_, irq_};
    ThreadQueues queues_;
    bool in_receive_context_ = false;
    u64 last_retrace_us_ = 0;
    ios::Kernel ios_{memory_, clock_, trace_, irq_,
                     [this](const std::function<bool()>& answered) { sleep_until(answered); }};
    ios::SdioSlot0& sd_;
    bluetooth::World world_{config_.bluetooth};
    ios::UsbOh1_57e_305& bt_;
    ios::NetIpTop* net_ = nullptr;
    std::vector<bluetooth::Wiimote*> wiimotes_;
    Video video_{trace_, config_.tv_mode};
    Input input_{reset_down};
    std::optional<textcon::Console> console_;
    std::vector<std::function<void()>> retrace_hooks_;
    std::vector<std::function<void()>> busy_hooks_;
    std::function<textcon::Console*()> text_source_;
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
