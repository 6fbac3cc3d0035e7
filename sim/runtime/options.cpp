/*
 * Turns the command line into an Options for the run, or into an exit status when there is nothing
 * to run. parse_options() registers each option with CLI11, which stores values straight into the
 * caller's Options as it parses; the helpers above it supply the checks, the named choices and the
 * text under --help. What needs more than one option, or a value in parts, is settled after the
 * parse: the missing program, the demo card and the dump ranges. The caller sets options.controls
 * first, since the help is built from it.
 */
#include "sim/runtime/options.h"

#include "platform/video.h"
#include "sim/memory.h"
#include "sim/runtime/front_end.h"
#include "sim/runtime/keys.h"
#include "sim/runtime/run.h"
#include "sim/runtime/usage.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

namespace sim::runtime {

namespace {

// from_chars takes no 0x prefix, so it is stripped here. The end test refuses trailing characters
// ("12zz") and ec refuses values over 32 bits. value may already be changed when this returns
// false, so a caller must not use it then.
bool parse_hex(std::string_view text, u32& value) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// ADDR:LEN:FILE, hex ADDR and LEN, the range all in RAM. Empty, or why not.
std::string parse_dump(const std::string& spec, Dump& dump) {
    // Only the first two colons divide the spec, so the file's name may hold more:
    // 80004000:20:a:b.bin has a = 8 and b = 11, and gives address 0x80004000, length 0x20 (32
    // bytes) and file a:b.bin. A missing first colon carries npos into b, so one test covers both.
    const size_t a = spec.find(':');
    const size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
    if (b == std::string::npos || b + 1 == spec.size()) {
        return "--dump " + spec + ": expected ADDR:LEN:FILE";
    }
    if (!parse_hex(std::string_view(spec).substr(0, a), dump.addr) ||
        !parse_hex(std::string_view(spec).substr(a + 1, b - a - 1), dump.len)) {
        return "--dump " + spec + ": ADDR and LEN are hexadecimal numbers";
    }
    // The same test Memory::cpu() makes before it faults, so a bad range is refused here as an
    // option error, before the run starts.
    if (!ram_physical(dump.addr, dump.len)) {
        return "--dump " + spec + ": the range is not all in the console's RAM";
    }
    dump.file = spec.substr(b + 1);
    return {};
}

// An option that takes one of a few names, in either case, and stores the value of the one
// given; any other word, a number too, is refused with a message that lists the names.
template <typename T>
CLI::Option* add_choice(CLI::App& app, const std::string& name, T& value,
                        std::vector<std::pair<std::string, T>> choices, const std::string& help) {
    std::string names;
    for (const auto& [choice, unused] : choices) {
        names += (names.empty() ? "" : ", ") + choice;
    }
    // The callback runs during app.parse(), after this function has returned: choices, name and
    // names are therefore copied into it, while value is held by reference and must outlive the
    // parse.
    return app
        .add_option_function<std::string>(
            name,
            [&value, choices, name, names](std::string text) {
                // Only the user's word is lowered, so the names in choices must be lower case
                // themselves: PAL becomes pal and matches, but a choice spelled "PAL" never would.
                std::transform(text.begin(), text.end(), text.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                const auto it = std::find_if(choices.begin(), choices.end(),
                                             [&](const auto& c) { return c.first == text; });
                if (it == choices.end()) {
                    throw CLI::ValidationError(name, text + " is not one of " + names);
                }
                value = it->second;
            },
            help)
        ->type_name("{" + names + "}");
}

// A count of at least 1.
const CLI::Validator kAtLeastOne(
    [](const std::string& text) -> std::string {
        u64 value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // On overflow from_chars still moves end past all the digits, so a number that is too long
        // gets through this test and is told apart by the next one. "12x", "-1" and an empty text
        // stop here. An empty string returned means the value is accepted.
        if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size()) {
            return text + " is not a whole number";
        }
        if (ec == std::errc::result_out_of_range) {
            return text + " is too large";
        }
        return value == 0 ? "must be at least 1" : "";
    },
    "");

// A port of the host's: 0 to 65535.
const CLI::Validator kPort(
    [](const std::string& text) -> std::string {
        u32 value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // value is a u32 so that 70000 still parses and is then refused by the comparison; numbers
        // too large even for that set ec and get the same message.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
            value > 65535) {
            return text + " is not a port from 0 to 65535";
        }
        return "";
    },
    "");

// A paragraph of --help: its heading's words, then the entries, a comma after each but the
// last, in lines of 79 columns that break between entries.
std::string paragraph(std::string_view heading, const std::vector<std::string>& entries) {
    std::vector<std::string> items;
    // The heading is split into words so that it can wrap anywhere, while an entry goes in whole
    // and keeps its own blanks on one line.
    for (const std::string_view word : words(heading)) {
        items.emplace_back(word);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // The comma is joined to its entry before the layout, so it counts towards the width and
        // cannot begin a line.
        items.push_back(entries[i] + (i + 1 < entries.size() ? "," : "."));
    }
    // The views point into items, so they are taken only once items is complete: a later push_back
    // could move the strings and leave them dangling.
    const std::vector<std::string_view> views(items.begin(), items.end());
    std::string out;
    for (const std::string& line : lay_out(views, 79, " ")) {
        out += line + "\n";
    }
    return out;
}

// Under the options in --help: the keys, the script's commands and the exit statuses.
std::string help_footer(unsigned controls) {
    // Only the keys of the controls this program reads are listed, along with those that work in
    // every program.
    const std::vector<std::string_view> keys = key_help(controls);
    return paragraph("Keys (terminal and window):", {keys.begin(), keys.end()}) + "\n" +
           paragraph(
               "Script commands (--script FILE, one a line; docs/simulator.md, \"Script lines\"):",
               {"frames N", "press BUTTON [PORT]", "hold BUTTON FRAMES [PORT]", "reset FRAMES",
                "wait \"TEXT\" [FRAMES]", "eject", "insert [IMAGE]", "quit",
                "wiimote K sync|off|detach", "wiimote K press BUTTON",
                "wiimote K hold BUTTON FRAMES", "wiimote K attach nunchuk|classic|guitar"}) +
           "\n" +
           paragraph("Exit status (docs/simulator.md, \"How a run ends\"):",
                     {std::to_string(script::kDone) + " done",
                      std::to_string(script::kWaitTimedOut) + " a wait timed out",
                      std::to_string(script::kBadOptions) + " bad options or script",
                      std::to_string(script::kMachineFault) + " a machine fault",
                      std::to_string(script::kInterrupted) + " Ctrl-C"});
}

} // namespace

// nullopt means the options are read and the run can go on; a value is the status the process
// should end with, 0 after --help or --version. main() returns that value without starting the
// run.
std::optional<int> parse_options(int argc, char** argv, Options& options, Runs runs) {
    options.program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "sim";
    const bool direct = runs == Runs::DirectBoot;
    CLI::App app{direct ? "Starts a program for the console (ELF or DOL) on the simulated console."
                        : "Runs " + options.program + " on the simulated console."};
    app.name(options.program);
    app.set_version_flag("--version", options.program + " (Pellowin) " PELLOWIN_VERSION);
    app.footer(help_footer(options.controls));
    // A usage error is one line, named by the program, and a pointer to the help.
    app.failure_message([program = options.program](const CLI::App*, const CLI::Error& e) {
        return usage_message(program, e, "argument", "the options");
    });
    if (direct) {
        // Required, but said after the parse: an unknown option before it is named first. A
        // file that cannot be read is said with the reason once the options are read.
        app.add_option("PROGRAM", options.image, "the program to start: an ELF or DOL file");
    }

    // Kept as text during the parse and split up afterwards by parse_dump(), whose messages then
    // come out in this program's own form.
    std::vector<std::string> dumps;
    CLI::Option* sd =
        app.add_option("--sd", options.sd,
                       "SD card image in the front slot, opened read-only (default: the "
                       "demo card)")
            ->type_name("IMAGE")
            ->check(CLI::ExistingFile);
    // Both options fill the one front slot, so giving the two together is a usage error.
    app.add_option("--sd-dir", options.sd_dir,
                   "a card made for the run from this host folder, which is only read (FAT32; "
                   "put programs in DIR/elf/)")
        ->type_name("DIR")
        ->excludes(sd);
    add_choice(app, "--tv", options.tv_mode,
               {{"ntsc", VI_NTSC}, {"pal", VI_PAL}, {"mpal", VI_MPAL}, {"eurgb60", VI_EURGB60}},
               "TV mode the console reports (default ntsc)");
    CLI::Option* headless = app.add_flag("--headless", options.headless,
                                         "no terminal: run the script as fast as possible");
    CLI::Option* window = app.add_flag("--window", options.window,
                                       "show the console's screen in a window, not the terminal")
                              ->excludes(headless);
    // --scale without --window is refused, not ignored.
    app.add_option("--scale", options.scale, "window: console pixels scaled by this (default 2)")
        ->type_name("N")
        ->check(CLI::Range(1, 8))
        ->needs(window);
    app.add_option("--script", options.script, "input script to play")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    app.add_option("--screen", options.screen, "write the text screen here at the end")
        ->type_name("FILE");
    app.add_option("--screenshot", options.screenshot, "write the shown frame buffer here (PNG)")
        ->type_name("FILE.png");
    app.add_option("--trace", options.trace, "write the trace here (JSON lines)")
        ->type_name("FILE");
    app.add_option("--max-frames", options.max_frames, "end the run after this many frames")
        ->type_name("N")
        ->check(kAtLeastOne);
    // Fault and device specs are stored as given, in the order of the command line; nothing in
    // this function looks inside them.
    app.add_option("--sd-fault", options.sd_faults, "fault to inject into the SD card (repeatable)")
        ->type_name("SPEC");
    app.add_option("--wiimotes", options.wiimotes,
                   "virtual Wii Remotes in range, in sync mode at power-on (0-4, default 1)")
        ->type_name("N")
        ->check(CLI::Range(0, 4));
    app.add_option("--bt-device", options.bt_devices,
                   "another Bluetooth device in range: ADDRESS,CLASS, the address most "
                   "significant byte first, the class in hex (repeatable)")
        ->type_name("ADDRESS,CLASS");
    app.add_option("--bt-fault", options.bt_faults,
                   "Bluetooth fault to inject: refuse-control[:K], refuse-interrupt[:K], "
                   "no-buffers, inquiry-fail, absent, hardware-error[=OPCODE], "
                   "drop-command=OPCODE[:K], acl-size=N, acl-packets=N (repeatable)")
        ->type_name("SPEC");
    app.add_option("--net-port", options.net_port,
                   "the host's port, on 127.0.0.1 only, that reaches the console's network "
                   "(default 4299; 0: no network)")
        ->type_name("PORT")
        ->check(kPort);
    app.add_option("--net-fault", options.net_faults,
                   "network fault to inject, on the bytes received of each connection: reset=N, "
                   "short=N, stall=N (repeatable)")
        ->type_name("SPEC");
    if (!direct) {
        app.add_flag("--entry-returns", options.entry_returns,
                     "the started program returns to the loader at once");
        add_choice(app, "--cpu", options.cpu, {{"on", true}, {"off", false}},
                   "on: the started program runs on the emulated processor (default); off: the "
                   "run ends at the hand-over");
    } else {
        // The loaders' hand-over options, named as such (left out of the help).
        const auto loaders_only = [](const std::string& name) {
            throw CLI::ValidationError(name, "an option of the loaders only: console_sim starts "
                                             "its program on the processor itself");
        };
        // These two names are registered only to be refused: the user reads why they do not apply,
        // where an unregistered name would be reported as an unknown argument. The lambdas copy
        // loaders_only because it goes out of scope before the parse calls them.
        app.add_flag_callback("--entry-returns",
                              [loaders_only] { loaders_only("--entry-returns"); })
            ->group("");
        app.add_option_function<std::string>(
               "--cpu", [loaders_only](const std::string&) { loaders_only("--cpu"); })
            ->group("");
    }
    app.add_option("--cpu-budget", options.cpu_budget,
                   "processor cycles the started program runs each frame (default 729 MHz's)")
        ->type_name("N")
        ->check(kAtLeastOne);
    app.add_option("--dump", dumps, "write memory ADDR:LEN (hex) to FILE at the end (repeatable)")
        ->type_name("ADDR:LEN:FILE");
    try {
        app.parse(argc, argv);
        // Thrown inside the try so that a missing program is reported by the same handler as
        // CLI11's own errors.
        if (direct && options.image.empty()) {
            throw CLI::RequiredError("PROGRAM");
        }
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version. app.exit() prints the text that belongs to
        // the exception and returns 0 for those two; its various error codes all become
        // kBadOptions, the status the help promises.
        return app.exit(e) == 0 ? 0 : script::kBadOptions;
    }
    // Without --sd the slot holds the demo card the build made, so the loader has something to
    // show with nothing to prepare; --sd-fault no-card empties the slot.
    if (options.sd.empty() && options.sd_dir.empty() &&
        std::filesystem::exists(PELLOWIN_DEMO_CARD)) {
        // Reached only when neither --sd nor --sd-dir was given. If the demo card does not exist,
        // options.sd stays empty.
        options.sd = PELLOWIN_DEMO_CARD;
    }
    for (const std::string& spec : dumps) {
        Dump dump;
        // The first bad spec ends the parse, and its message goes to standard error after the
        // program's name. Since this comes after app.parse(), a usage error or --help takes
        // precedence over a bad dump.
        if (const std::string error = parse_dump(spec, dump); !error.empty()) {
            std::fprintf(stderr, "%s: %s\n", options.program.c_str(), error.c_str());
            return script::kBadOptions;
        }
        options.dumps.push_back(dump);
    }
    return std::nullopt;
}

} // namespace sim::runtime
