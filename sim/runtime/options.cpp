#include "sim/runtime/options.h"

#include "platform/video.h"
#include "sim/memory.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <filesystem>
#include <map>

namespace sim::runtime {

namespace {

bool parse_hex(std::string_view text, u32& value) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// ADDR:LEN:FILE, hex ADDR and LEN, the range all in RAM. Empty, or why not.
std::string parse_dump(const std::string& spec, Dump& dump) {
    const size_t a = spec.find(':');
    const size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
    if (b == std::string::npos || b + 1 == spec.size()) {
        return "--dump " + spec + ": expected ADDR:LEN:FILE";
    }
    if (!parse_hex(std::string_view(spec).substr(0, a), dump.addr) ||
        !parse_hex(std::string_view(spec).substr(a + 1, b - a - 1), dump.len)) {
        return "--dump " + spec + ": ADDR and LEN are hexadecimal numbers";
    }
    if (!ram_physical(dump.addr, dump.len)) {
        return "--dump " + spec + ": the range is not all in the console's RAM";
    }
    dump.file = spec.substr(b + 1);
    return {};
}

} // namespace

std::optional<int> parse_options(int argc, char** argv, Options& options) {
    options.program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "sim";
    CLI::App app{"Runs " + options.program + " on the simulated console."};
    app.name(options.program);

    const std::map<std::string, u32> tv_modes{
        {"ntsc", VI_NTSC}, {"pal", VI_PAL}, {"mpal", VI_MPAL}, {"eurgb60", VI_EURGB60}};
    std::vector<std::string> dumps;
    app.add_option("--sd", options.sd,
                   "SD card image in the front slot, opened read-only (default: the demo card)")
        ->check(CLI::ExistingFile);
    app.add_option("--tv", options.tv_mode, "TV mode the console reports (default ntsc)")
        ->transform(CLI::CheckedTransformer(tv_modes, CLI::ignore_case));
    CLI::Option* headless = app.add_flag("--headless", options.headless,
                                         "no terminal: run the script as fast as possible");
    CLI::Option* window = app.add_flag("--window", options.window,
                                       "show the console's screen in a window, not the terminal")
                              ->excludes(headless);
    app.add_option("--scale", options.scale, "window: console pixels scaled by this (default 2)")
        ->check(CLI::Range(1, 8))
        ->needs(window);
    app.add_option("--script", options.script, "input script to play")->check(CLI::ExistingFile);
    app.add_option("--screen", options.screen, "write the text screen here at the end");
    app.add_option("--screenshot", options.screenshot, "write the shown frame buffer here (PNG)");
    app.add_option("--trace", options.trace, "write the trace here (JSON lines)");
    app.add_option("--max-frames", options.max_frames, "end the run after this many frames")
        ->check(CLI::PositiveNumber);
    app.add_option("--sd-fault", options.sd_faults,
                   "fault to inject into the SD card (repeatable)");
    app.add_option("--wiimotes", options.wiimotes,
                   "virtual Wii Remotes in range, in sync mode at power-on (0-4, default 1)")
        ->check(CLI::Range(0, 4));
    app.add_option("--bt-device", options.bt_devices,
                   "another Bluetooth device in range: ADDRESS,CLASS, the address most "
                   "significant byte first, the class in hex (repeatable)");
    app.add_option("--bt-fault", options.bt_faults,
                   "Bluetooth fault to inject: refuse-control[:K], refuse-interrupt[:K], "
                   "no-buffers, inquiry-fail, absent, hardware-error[=OPCODE], "
                   "drop-command=OPCODE[:K], acl-size=N, acl-packets=N (repeatable)");
    app.add_flag("--entry-returns", options.entry_returns,
                 "the started program returns to the loader at once");
    app.add_option("--cpu", options.cpu,
                   "on: the started program runs on the emulated processor (default); off: the "
                   "run ends at the hand-over")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, bool>{{"on", true}, {"off", false}}, CLI::ignore_case));
    app.add_option("--cpu-budget", options.cpu_budget,
                   "processor cycles the started program runs each frame (default 729 MHz's)")
        ->check(CLI::PositiveNumber);
    app.add_option("--dump", dumps, "write memory ADDR:LEN (hex) to FILE at the end (repeatable)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    // Without --sd the slot holds the demo card the build made, so the loader has something to
    // show with nothing to prepare; --sd-fault no-card empties the slot.
    if (options.sd.empty() && std::filesystem::exists(PELLOWIN_DEMO_CARD)) {
        options.sd = PELLOWIN_DEMO_CARD;
    }
    for (const std::string& spec : dumps) {
        Dump dump;
        if (const std::string error = parse_dump(spec, dump); !error.empty()) {
            std::fprintf(stderr, "%s: %s\n", options.program.c_str(), error.c_str());
            return 2;
        }
        options.dumps.push_back(dump);
    }
    return std::nullopt;
}

} // namespace sim::runtime
