#include "sim/machine.h"

#include "common/system_files.h"
#include "platform/processor.h"
#include "sim/fault.h"
#include "sim/ios/system_file.h"
#include "sim/latin1.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace sim {

namespace {
Machine* current = nullptr;
// No event queued.
constexpr u64 kNever = std::numeric_limits<u64>::max();
} // namespace

Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      sd_(ios_.add(std::make_unique<ios::SdioSlot0>(clock_, trace_, config_.sd))),
      bt_(ios_.add(std::make_unique<ios::UsbOh1_57e_305>(clock_, iop_, trace_, world_))) {
    // The system's files that say the console's video setting: the machine's TV mode.
    ios_.add(
        std::make_unique<ios::SystemFile>(SETTING_TXT_PATH, ios::setting_txt(config_.tv_mode)));
    ios_.add(std::make_unique<ios::SystemFile>(SYSCONF_PATH, ios::sysconf(config_.tv_mode)));
    if (config_.net.port != 0) {
        net_ = &ios_.add(std::make_unique<ios::NetIpTop>(config_.net));
    }
    // In range: the Wii Remotes, in sync mode from power-on, then the other devices.
    for (int k = 1; k <= config_.bluetooth.wiimotes; ++k) {
        wiimotes_.push_back(
            &world_.add(std::make_unique<bluetooth::Wiimote>(k, clock_, iop_, trace_, world_)));
    }
    for (const bluetooth::WorldConfig::Device& d : config_.bluetooth.devices) {
        world_.add(std::make_unique<bluetooth::Bystander>(d.address, d.class_of_device));
    }
}

Machine::~Machine() = default;

void Machine::init_console(u32 fb, int width, int height, int stride) {
    u8* p = memory_.cpu(fb, static_cast<u32>(stride) * static_cast<u32>(height));
    console_.emplace(p, width, height, stride);
}

void Machine::console_write(std::string_view text) {
    if (trace_.active()) {
        trace_.add({{"ev", "console"}, {"text", latin1_to_utf8(text)}});
    }
    if (console_) {
        console_->write(text);
    }
}

void Machine::retrace() {
    retrace_at(clock_.now_us() + video_.frame_us(clock_.frame()));
}

void Machine::retrace_at(u64 end_us) {
    run_until(end_us, nullptr, false);
    frame_passed();
}

void Machine::run_events_to(u64 us) {
    run_until(us, nullptr, true);
}

void Machine::frame_passed() {
    clock_.count_frame();
    last_retrace_us_ = clock_.now_us();
    if (trace_.active()) {
        trace_.add({{"ev", "vsync"}});
    }
    input_.on_retrace(clock_.frame());
    // By index: a hook may add another.
    for (size_t i = 0; i < retrace_hooks_.size(); ++i) {
        retrace_hooks_[i]();
    }
}

void Machine::busy() {
    for (const auto& hook : busy_hooks_) {
        hook();
    }
}

bool Machine::run_until(u64 until_us, const std::function<bool()>* stop, bool sleeping) {
    while (true) {
        const bool deliverable = !in_receive_context_ && (sleeping || (msr & MSR_EE) != 0);
        const u64 device = iop_.next_due().value_or(kNever);
        const u64 interrupt = deliverable ? irq_.next_due().value_or(kNever) : kNever;
        // The I/O processor's own events first when both are due at once: a reply it raises
        // then comes after them.
        const u64 next = std::min(device, interrupt);
        if (next == kNever || next > until_us) {
            break;
        }
        clock_.advance_to(next);
        if (device <= interrupt) {
            iop_.take()();
        } else {
            deliver(irq_.take());
        }
        if (stop != nullptr && (*stop)()) {
            return true;
        }
    }
    clock_.advance_to(until_us);
    return false;
}

void Machine::deliver(const Scheduler::Action& interrupt) {
    // The receive context: interrupts off, the interrupted state word back afterwards (also
    // when the callback ends the run).
    struct Context {
        Machine& m;
        u32 saved;
        explicit Context(Machine& machine) : m(machine), saved(machine.msr) {
            m.msr &= ~MSR_EE;
            m.in_receive_context_ = true;
        }
        ~Context() {
            m.msr = saved;
            m.in_receive_context_ = false;
        }
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
    } context(*this);
    interrupt();
}

void Machine::sleep_us(u64 us) {
    // The video interface runs on while the thread sleeps: retraces (and with them the front
    // ends and the script) pass as in any other wait.
    const u64 end = clock_.now_us() + us;
    while (true) {
        const u64 boundary = next_retrace_us();
        if (boundary > end) {
            run_until(end, nullptr, false);
            return;
        }
        run_until(std::max(boundary, clock_.now_us()), nullptr, false);
        frame_passed();
    }
}

void Machine::interrupts_enabled() {
    run_until(clock_.now_us(), nullptr, false);
}

void Machine::sleep_until(const std::function<bool()>& woken) {
    if (in_receive_context_) {
        throw MachineFault("the receive context waits for itself: a callback blocked", 0);
    }
    while (!woken()) {
        const u64 boundary = next_retrace_us();
        if (run_until(std::max(boundary, clock_.now_us()), &woken, true)) {
            return;
        }
        if (iop_.empty() && irq_.empty() && retrace_hooks_.empty()) {
            throw MachineFault("the program sleeps with nothing left to wake it", 0);
        }
        frame_passed();
    }
}

Machine& machine() {
    if (current == nullptr) {
        std::fputs("sim: no machine is powered on\n", stderr);
        std::abort();
    }
    return *current;
}

MachineScope::MachineScope(Machine& m) : previous_(current) {
    current = &m;
}

MachineScope::~MachineScope() {
    current = previous_;
}

} // namespace sim
