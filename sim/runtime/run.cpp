#include "sim/runtime/run.h"

#include "sim/cpu/cpu.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "sim/runtime/folder_card.h"
#include "sim/runtime/screen.h"
#include "sim/runtime/script_player.h"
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
    int status = script::kDone;
    std::vector<std::string> messages;
    // The program returned: a loader's main, or a program started directly, to its caller.
    bool returned = false;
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
    Control(Machine& m, const Options& options, std::vector<script::Command> commands,
            FrontEnd* front_end)
        : machine_(m), options_(options), player_(m, std::move(commands)), front_end_(front_end) {}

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
                throw RunEnd{script::kWaitTimedOut};
            }
            throw RunEnd{script::kDone};
        }
        if (front_end_ != nullptr) {
            front_end_->poll(frame);
        }
        const bool script_over = player_.done();
        player_.step(frame);
        apply_input();
        if (script_over && front_end_ == nullptr && ++idle_ >= kIdleFrames) {
            throw RunEnd{script::kDone};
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
            outcome.status = outcome.status == script::kDone ? script::kBadOptions : outcome.status;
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

// The run's front end: none when headless.
struct Front {
    std::unique_ptr<FrontEnd> end;
    Window* window = nullptr; // end, when it is the window
};

// Opens the front end the options ask for; empty, or why it cannot be had.
std::string open_front_end(const Options& options, Front& front) {
    if (options.window) {
        auto w = std::make_unique<Window>(options.program, options.scale, options.controls);
        if (!w->error().empty()) {
            return w->error();
        }
        front.window = w.get();
        front.end = std::move(w);
    } else if (!options.headless) {
        auto terminal = std::make_unique<Terminal>(options.controls);
        if (!terminal->ok()) {
            return "the terminal front end needs a terminal; use --headless";
        }
        front.end = std::move(terminal);
    }
    return "";
}

// Powers machine on as config says, its trace written where the options ask; empty, or why it
// did not come on.
std::string power_on(std::optional<Machine>& machine, MachineConfig config,
                     const Options& options) {
    try {
        machine.emplace(std::move(config));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    if (!options.trace.empty() && !machine->trace().open_file(options.trace)) {
        return "cannot write " + options.trace + ": " + std::strerror(errno);
    }
    return "";
}

// Enters driver on the machine, which control drives, and plays the run to its end.
Outcome drive(Machine& m, const Options& options, const Control& control, int (*driver)()) {
    Outcome outcome;
    try {
        // A program started directly opens the system's services itself, as the system
        // library would.
        if (options.image.empty()) {
            m.ios().open_platform_services();
        }
        driver();
        outcome.returned = true;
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
        outcome = {script::kMachineFault, {std::string("machine fault: ") + fault.what() + where}};
    } catch (const std::exception& e) {
        // A failure of the simulator itself: reported like a fault, with the terminal given
        // back and the outputs written.
        outcome = {script::kMachineFault, {std::string("simulator failure: ") + e.what()}};
    }
    return outcome;
}

// Says where control passed to a loaded program, when it did, and how that program ended.
void note_hand_over(const Machine& m, Outcome& outcome) {
    if (!m.entered) {
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, "control passed to the loaded program at 0x%08X%s", *m.entered,
                  m.program_returned                        ? ", which returned to the loader"
                  : outcome.status == script::kMachineFault ? ", which faulted"
                                                            : "");
    outcome.messages.push_back(line);
}

// The end of the run on the front end. The window stays with the last picture, the messages said
// first, unless the user or the script ended the run; the terminal is given back, and the last
// screen is kept to show again there.
void end_on_front(Machine& m, const Options& options, const Front& front, bool asked,
                  Outcome& outcome) {
    if (front.window != nullptr && !asked) {
        // Said now, while the window stays with the last picture.
        for (const std::string& message : outcome.messages) {
            report(options, message);
        }
        outcome.messages.clear();
        front.window->hold_end(m, outcome.status == script::kMachineFault ? Window::Activity::Fault
                                  : outcome.returned ? Window::Activity::Returned
                                                     : Window::Activity::Stopped);
    } else if (front.end && front.window == nullptr) {
        // The terminal is given back at the end: the last screen stays visible there, without
        // the blank rows under its text (all of them where a picture shows).
        outcome.screen = screen_lines(m);
        while (!outcome.screen.empty() && outcome.screen.back().empty()) {
            outcome.screen.pop_back();
        }
    }
}

Outcome play(const Options& options, MachineConfig config, std::vector<script::Command> commands,
             int (*driver)()) {
    Front front;
    if (const std::string error = open_front_end(options, front); !error.empty()) {
        return {script::kBadOptions, {error}};
    }
    std::optional<Machine> machine;
    if (const std::string error = power_on(machine, std::move(config), options); !error.empty()) {
        return {script::kBadOptions, {error}};
    }
    Machine& m = *machine;
    MachineScope scope(m);
    Control control(m, options, std::move(commands), front.end.get());
    m.on_retrace([&control] { control.on_retrace(); });
    m.on_busy([&control] { control.on_busy(); });
    Outcome outcome = drive(m, options, control, driver);
    note_hand_over(m, outcome);
    m.trace().add({{"ev", "end"}, {"status", outcome.status}});
    write_outputs(m, options, outcome);
    end_on_front(m, options, front, control.asked(), outcome);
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
            return script::kBadOptions;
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
            return script::kBadOptions;
        }
    }
    config.net.port = options.net_port;
    for (const std::string& spec : options.net_faults) {
        if (const std::string error = config.net.add_fault(spec); !error.empty()) {
            report(options, "--net-fault " + spec + ": " + error);
            return script::kBadOptions;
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
            return script::kBadOptions;
        }
    }
    script::Script commands;
    if (!options.script.empty()) {
        const auto text = read_file(options.script);
        if (!text) {
            report(options, "cannot read " + options.script + ": " + std::strerror(errno));
            return script::kBadOptions;
        }
        commands = script::parse_script(*text, sd);
        if (!commands.error.empty()) {
            report(options, options.script + ", " + commands.error);
            return script::kBadOptions;
        }
    }
    const Outcome outcome = play(options, std::move(config), std::move(commands.commands), driver);
    for (const std::string& line : outcome.screen) {
        std::printf("%s\n", line.c_str());
    }
    for (const std::string& message : outcome.messages) {
        report(options, message);
    }
    return outcome.status;
}

} // namespace sim::runtime
