#include "sim/runtime/run.h"

#include "sim/cpu/cpu.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "sim/runtime/folder_card.h"
#include "sim/runtime/screen.h"
#include "sim/runtime/script.h"
#include "sim/runtime/terminal.h"
#include "sim/runtime/window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <unistd.h>

namespace sim::runtime {

namespace {

// Frames a headless run goes on once the script is over and nothing else happens.
constexpr u64 kIdleFrames = 600;

// How a run ended, reported on the host's stderr once the machine is gone.
struct Outcome {
    int status = kDone;
    std::vector<std::string> messages;
    // The text screen as the run left it, shown again once the terminal front end has given
    // the terminal back.
    std::vector<std::string> screen{};
};

// A message on the host's stderr. Written to the descriptor itself: while a machine is on, the
// C library's streams are the console's.
void report(const Options& options, const std::string& message) {
    dprintf(STDERR_FILENO, "%s: %s\n", options.program.c_str(), message.c_str());
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

// The end-of-run rules and the input of a run, applied at every retrace.
class Control {
  public:
    Control(Machine& m, const Options& options, std::vector<Command> script, FrontEnd* front_end)
        : machine_(m), options_(options), player_(m, std::move(script)), front_end_(front_end) {}

    void on_retrace() {
        try {
            step();
        } catch (const RunEnd&) {
            asked_ = true;
            throw;
        }
    }

    // Between retraces, while the started program computes: the front end takes the user's
    // input (a quit ends the run there).
    void on_busy() {
        if (front_end_ == nullptr) {
            return;
        }
        try {
            front_end_->poll(machine_.clock().frame());
        } catch (const RunEnd&) {
            asked_ = true;
            throw;
        }
    }

    // The run ended at the limit, the script's end or the user's word, not by itself.
    bool asked() const { return asked_; }

    // Why the run ended, when that was a failure of the script's.
    std::string message() const {
        return !player_.message().empty() ? player_.message() : message_;
    }

  private:
    void step() {
        const u64 frame = machine_.clock().frame();
        if (options_.max_frames != 0 && frame >= options_.max_frames) {
            if (player_.waiting()) {
                message_ = "the frame limit came before the script's wait ended";
                throw RunEnd{kWaitTimedOut};
            }
            throw RunEnd{kDone};
        }
        if (front_end_ != nullptr) {
            front_end_->poll(frame);
        }
        const bool script_over = player_.done();
        player_.step(frame);
        apply_input();
        if (script_over && front_end_ == nullptr && ++idle_ >= kIdleFrames) {
            throw RunEnd{kDone};
        }
        if (front_end_ != nullptr) {
            front_end_->present(machine_, machine_.video().frame_us(frame));
        }
    }

    void apply_input() {
        Input& input = machine_.input();
        for (int port = 0; port < Input::kPorts; ++port) {
            u16 buttons = player_.buttons()[static_cast<size_t>(port)];
            if (port == 0 && front_end_ != nullptr) {
                buttons |= front_end_->buttons();
            }
            input.set(port, buttons);
        }
        input.set_reset(player_.reset() || (front_end_ != nullptr && front_end_->reset()));
        const auto& remotes = machine_.wiimotes();
        for (size_t k = 0; k < remotes.size(); ++k) {
            u16 buttons = player_.wiimote_buttons()[k];
            if (k == 0 && front_end_ != nullptr) {
                buttons |= front_end_->wiimote_buttons();
                if (front_end_->take_sync()) {
                    remotes[0]->sync();
                }
            }
            remotes[k]->set_buttons(buttons);
        }
    }

    Machine& machine_;
    const Options& options_;
    ScriptPlayer player_;
    FrontEnd* front_end_;
    u64 idle_ = 0;
    bool asked_ = false;
    std::string message_;
};

// Writes what the options ask for at the end of the run.
void write_outputs(Machine& m, const Options& options, Outcome& outcome) {
    const auto note = [&](const std::string& error) {
        if (!error.empty()) {
            outcome.messages.push_back(error);
            outcome.status = outcome.status == kDone ? kBadOptions : outcome.status;
        }
    };
    if (!options.screen.empty()) {
        note(write_screen(m, options.screen));
    }
    if (!options.screenshot.empty()) {
        note(write_screenshot(m, options.screenshot));
    }
    for (const Dump& d : options.dumps) {
        note(write_memory(m, d.addr, d.len, d.file));
    }
}

Outcome play(const Options& options, MachineConfig config, std::vector<Command> script,
             int (*driver)()) {
    Outcome outcome;
    std::unique_ptr<FrontEnd> front_end;
    Window* window = nullptr;
    if (options.window) {
        auto w = std::make_unique<Window>(options.program, options.scale, options.controls);
        if (!w->error().empty()) {
            return {kBadOptions, {w->error()}};
        }
        window = w.get();
        front_end = std::move(w);
    } else if (!options.headless) {
        auto terminal = std::make_unique<Terminal>(options.controls);
        if (!terminal->ok()) {
            return {kBadOptions, {"the terminal front end needs a terminal; use --headless"}};
        }
        front_end = std::move(terminal);
    }
    std::optional<Machine> machine;
    try {
        machine.emplace(std::move(config));
    } catch (const std::runtime_error& e) {
        return {kBadOptions, {e.what()}};
    }
    Machine& m = *machine;
    if (!options.trace.empty() && !m.trace().open_file(options.trace)) {
        return {kBadOptions, {"cannot write " + options.trace + ": " + std::strerror(errno)}};
    }
    MachineScope scope(m);
    Control control(m, options, std::move(script), front_end.get());
    bool returned = false;
    m.on_retrace([&control] { control.on_retrace(); });
    m.on_busy([&control] { control.on_busy(); });
    try {
        // A program started directly opens the system's services itself, as the system
        // library would.
        if (options.image.empty()) {
            m.ios().open_platform_services();
        }
        driver();
        returned = true;
        // A loader's main, or a program started directly, which returns to its caller.
        outcome.messages.push_back(options.image.empty() ? "the program returned from main"
                                                         : "the program returned to its caller");
    } catch (const RunEnd& end) {
        outcome.status = end.status;
        if (const std::string why = control.message(); !why.empty()) {
            outcome.messages.push_back(why);
        }
    } catch (const MachineFault& fault) {
        char where[48];
        std::snprintf(where, sizeof where, " (frame %llu)",
                      static_cast<unsigned long long>(m.clock().frame()));
        outcome = {kMachineFault, {std::string("machine fault: ") + fault.what() + where}};
    } catch (const std::exception& e) {
        // A failure of the simulator itself: reported like a fault, with the terminal given
        // back and the outputs written.
        outcome = {kMachineFault, {std::string("simulator failure: ") + e.what()}};
    }
    if (m.entered) {
        char line[96];
        std::snprintf(line, sizeof line, "control passed to the loaded program at 0x%08X%s",
                      *m.entered,
                      m.program_returned                ? ", which returned to the loader"
                      : outcome.status == kMachineFault ? ", which faulted"
                                                        : "");
        outcome.messages.push_back(line);
    }
    m.trace().add({{"ev", "end"}, {"status", outcome.status}});
    write_outputs(m, options, outcome);
    if (window != nullptr && !control.asked()) {
        // Said now, while the window stays with the last picture.
        for (const std::string& message : outcome.messages) {
            report(options, message);
        }
        outcome.messages.clear();
        window->hold_end(m, outcome.status == kMachineFault ? Window::Activity::Fault
                            : returned                      ? Window::Activity::Returned
                                                            : Window::Activity::Stopped);
    } else if (front_end && window == nullptr) {
        // The terminal is given back at the end: the last screen stays visible there, without
        // the blank rows under its text (all of them where a picture shows).
        outcome.screen = screen_lines(m);
        while (!outcome.screen.empty() && outcome.screen.back().empty()) {
            outcome.screen.pop_back();
        }
    }
    return outcome;
}

} // namespace

int run(const Options& options, int (*driver)()) {
    // A card made from a folder lives as long as the run.
    std::optional<FolderCard> folder_card;
    std::string sd = options.sd;
    if (!options.sd_dir.empty()) {
        folder_card.emplace(options.sd_dir);
        if (!folder_card->error().empty()) {
            report(options, folder_card->error());
            return kBadOptions;
        }
        sd = folder_card->path();
    }
    MachineConfig config;
    config.tv_mode = options.tv_mode;
    config.sd.image = sd;
    config.entry_returns = options.entry_returns;
    if (options.cpu) {
        config.processor = [budget = options.cpu_budget](Machine& m, u32 entry) {
            cpu::run(m, entry, budget);
        };
    }
    config.echo_stdio = false;
    config.keep_trace = false;
    for (const std::string& spec : options.sd_faults) {
        if (const std::string error = config.sd.add_fault(spec); !error.empty()) {
            report(options, "--sd-fault " + spec + ": " + error);
            return kBadOptions;
        }
    }
    config.net.port = options.net_port;
    for (const std::string& spec : options.net_faults) {
        if (const std::string error = config.net.add_fault(spec); !error.empty()) {
            report(options, "--net-fault " + spec + ": " + error);
            return kBadOptions;
        }
    }
    std::vector<std::string> bt_errors{config.bluetooth.set_wiimotes(options.wiimotes)};
    for (const std::string& spec : options.bt_devices) {
        bt_errors.push_back(config.bluetooth.add_device(spec));
    }
    for (const std::string& spec : options.bt_faults) {
        bt_errors.push_back(config.bluetooth.add_fault(spec));
    }
    for (const std::string& error : bt_errors) {
        if (!error.empty()) {
            report(options, error);
            return kBadOptions;
        }
    }
    Script script;
    if (!options.script.empty()) {
        const auto text = read_file(options.script);
        if (!text) {
            report(options, "cannot read " + options.script + ": " + std::strerror(errno));
            return kBadOptions;
        }
        script = parse_script(*text, sd);
        if (!script.error.empty()) {
            report(options, options.script + ", " + script.error);
            return kBadOptions;
        }
    }
    const Outcome outcome = play(options, std::move(config), std::move(script.commands), driver);
    for (const std::string& line : outcome.screen) {
        std::printf("%s\n", line.c_str());
    }
    for (const std::string& message : outcome.messages) {
        report(options, message);
    }
    return outcome.status;
}

} // namespace sim::runtime
