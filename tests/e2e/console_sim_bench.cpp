// console_sim_bench: loader_text built for the console, started headless by console_sim on the
// demo card with one virtual Wii Remote in range, timed in the two stages where a program for
// the console waits most:
//   - the search: power-on to the key wait's prompt ("Press A to continue"), its Wii Remote
//     search (a 5.12 s inquiry) and the connection included; host seconds for it, run as many
//     frames as the prompt takes to come, and run as a script's wait for the prompt (which reads
//     the screen from the picture every frame);
//   - the idle: at the menu, IDLE_FRAMES frames with no key; virtual seconds per host second;
//   - the listing: on a card of 1,001 names in elf/ (the e2e cards' many.img), the 999 the
//     program table holds listed, an "Adding" line each at the foot of the text console, which
//     scrolls at each. The processor's instructions and stores (console_sim traces them at each
//     frame's end with PELLOWIN_COUNT_STORES set) from the frame before "Loading filelist..."
//     to the end of the frame of the menu's first name, and the virtual time between the two
//     reports, from one traced run; host seconds as the difference of two runs, to the first
//     text on the screen and to the second (best less best, median less median), and, where
//     Dolphin is installed, between the two lines as Dolphin reports them, unthrottled.
// Then the demo card's samples that end by themselves (TIMEBASE, DECREM, INTRPT, COMPUTE), each
// started directly by console_sim and, where Dolphin is installed, in Dolphin with its speed
// limit off (dolphin_run --unthrottled): host seconds per virtual second in each, and their
// ratio. console_sim's figure is its whole run over the run's virtual time (its start, about
// 60 ms, included); Dolphin's is the host time between the sample's first and last report, as
// they arrive, over the virtual time the sample says passed between them (one second for the
// three that keep time, COMPUTE's time base ticks), so Dolphin's own start is left out.
//
//   console_sim_bench [RUNS [IDLE_FRAMES]]   RUNS timed runs of each script (default 5), an
//                                            idle of IDLE_FRAMES frames (default 7200)
//
// Each figure is a whole run of console_sim, process start and program load included (about
// 60 ms). The idle is the difference of two scripts, to the menu and to the menu then the idle
// frames, best against best and median against median. The timed runs write no trace; one more
// run of each script with a trace gives the virtual times and frames, which are the same in
// every run.
#include "tests/e2e/harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kPrompt = "Press A to continue";
const std::string kToPrompt = "wait \"" + kPrompt + "\"\n";
const std::string kToMenu = kToPrompt + "press A\nwait \">>MEM1.ELF\"\n";
const std::string kListingStart = "Loading filelist...";
const std::string kListingEnd = ">>F0000.DOL";
const std::string kToListing = kToPrompt + "press A\nwait \"" + kListingStart + "\"\n";
const std::string kToListed = kToPrompt + "press A\nwait \"" + kListingEnd + "\"\n";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "console_sim_bench: %s\n", why.c_str());
    std::exit(1);
}

// console_sim with loader_text on card (the demo card unless given), headless, playing script
// and then quit (a headless run whose script is over goes on for 600 frames); extra options
// before the program.
void play(const e2e::TempDir& dir, const std::string& script,
          const std::vector<std::string>& extra = {}, const char* card = DEMO_CARD) {
    std::vector<std::string> args = {"--headless", "--sd", card, "--script",
                                     dir.write("script.txt", script + "quit\n")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(CONSOLE_LOADER_TEXT);
    const e2e::Result r = e2e::run(CONSOLE_SIM, args);
    if (r.status != 0) {
        fail("the run ended with status " + std::to_string(r.status) + ": " + r.err);
    }
}

// The trace of one run of script.
std::vector<e2e::json> traced(const std::string& script, const char* card = DEMO_CARD) {
    const e2e::TempDir dir;
    play(dir, script, {"--trace", dir.path("trace.jsonl")}, card);
    return e2e::read_trace(dir.path("trace.jsonl"));
}

// The first report of a traced run that holds text, at or after frame from; fails without one.
e2e::json report_of(const std::vector<e2e::json>& trace, const std::string& text, long from = 0) {
    for (const e2e::json& e : e2e::events(trace, "report")) {
        if (e["frame"].get<long>() >= from && e.value("text", "").find(text) != std::string::npos) {
            return e;
        }
    }
    fail("loader_text reported no \"" + text + "\"");
}

// The processor's counts at the end of frame in a traced run with PELLOWIN_COUNT_STORES set.
struct Counts {
    double instructions;
    double stores;
};
Counts counts_at(const std::vector<e2e::json>& trace, long frame) {
    for (const e2e::json& e : e2e::events(trace, "cpu")) {
        if (e.value("op", "") == "counts" && e["frame"].get<long>() == frame) {
            return {e["instructions"].get<double>(), e["stores"].get<double>()};
        }
    }
    fail("the traced run has no counts of the processor at frame " + std::to_string(frame));
}

// The virtual seconds of a traced run: its end.
double virtual_seconds(const std::vector<e2e::json>& trace) {
    const std::vector<e2e::json> end = e2e::events(trace, "end");
    if (end.size() != 1) {
        fail("the traced run has no end");
    }
    return static_cast<double>(end[0]["us"].get<unsigned long long>()) / 1e6;
}

// Host seconds of runs of script: the best and the median.
struct Timing {
    double best;
    double median;
};

Timing timed(const std::string& script, int runs, const char* card = DEMO_CARD) {
    const e2e::TempDir dir;
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        play(dir, script, {}, card);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return {seconds.front(), seconds[seconds.size() / 2]};
}

// A sample that ends by itself: its file, a text its last report holds, and the virtual seconds
// between its first and last report as that report says them.
struct Sample {
    const char* name;
    const char* file;
    const char* last;
    double (*span)(const std::string& last_report);
};

double one_second(const std::string&) {
    return 1.0;
}

// The time base ticks a report ends with ("..., N ticks" or "N ticks, ..."), in seconds.
double reported_ticks(const std::string& report) {
    constexpr double kTicksPerSecond = 60'750'000.0;
    const size_t at = report.find(" ticks");
    size_t from = at;
    while (from > 0 && report[from - 1] >= '0' && report[from - 1] <= '9') {
        --from;
    }
    return at == std::string::npos || from == at
               ? 0.0
               : std::stod(report.substr(from, at - from)) / kTicksPerSecond;
}

// Host seconds per virtual second of a direct run of the sample in console_sim.
double console_sim_rate(const Sample& s) {
    const e2e::TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    const e2e::Result r = e2e::run(CONSOLE_SIM, {"--headless", "--trace", dir.path("trace.jsonl"),
                                                 std::string(SAMPLES) + "/" + s.file});
    const double host =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.status != 0) {
        fail(std::string(s.name) + " ended with status " + std::to_string(r.status) + ": " + r.err);
    }
    return host / virtual_seconds(e2e::read_trace(dir.path("trace.jsonl")));
}

// Host seconds in Dolphin, unthrottled, from the first reported line that holds from to the
// first after it that holds to, of a run of program with the script and options given; nullopt
// where Dolphin is not installed. The line of to is also returned.
struct DolphinSpan {
    double seconds;
    std::string last;
};
std::optional<DolphinSpan> dolphin_span(const std::string& options, const std::string& program,
                                        const std::string& script, const std::string& from,
                                        const std::string& to) {
    if (access("/usr/games/dolphin-emu-nogui", X_OK) != 0) {
        return std::nullopt;
    }
    const e2e::TempDir dir;
    const std::string command = std::string(DOLPHIN_RUN) + " --unthrottled " + options +
                                " --script " + dir.write("script.txt", script + "quit\n") + " " +
                                program + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        fail("cannot start dolphin_run");
    }
    std::optional<std::chrono::steady_clock::time_point> first;
    std::chrono::steady_clock::time_point last_at;
    std::string last;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        const std::string text = line;
        const auto now = std::chrono::steady_clock::now();
        if (!first && text.find(from) != std::string::npos) {
            first = now;
        }
        if (first && last.empty() && text.find(to) != std::string::npos) {
            last = text;
            last_at = now;
        }
    }
    const int status = pclose(out);
    if (!first || last.empty() || status != 0) {
        fail(program + " did not report \"" + to + "\" after \"" + from + "\" in Dolphin");
    }
    return DolphinSpan{std::chrono::duration<double>(last_at - *first).count(), last};
}

// Host seconds per virtual second of the sample in Dolphin, unthrottled; nullopt where Dolphin
// is not installed.
std::optional<double> dolphin_rate(const Sample& s) {
    const auto span = dolphin_span("", std::string(SAMPLES) + "/" + s.file,
                                   "wait \"" + std::string(s.last) + "\" 36000\n",
                                   std::string(s.name) + ":", s.last);
    if (!span) {
        return std::nullopt;
    }
    return span->seconds / s.span(span->last);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int idle_frames = argc > 2 ? std::atoi(argv[2]) : 7200;
    if (argc > 3 || runs < 1 || idle_frames < 1) {
        std::fputs("usage: console_sim_bench [RUNS [IDLE_FRAMES]]\n", stderr);
        return 2;
    }
    // The search: as many frames as the prompt takes, checked to end just past it.
    const long prompt = report_of(traced(kToPrompt), kPrompt)["frame"].get<long>();
    const std::string to_prompt = "frames " + std::to_string(prompt + 1) + "\n";
    const std::vector<e2e::json> search = traced(to_prompt);
    if (report_of(search, kPrompt)["frame"].get<long>() != prompt) {
        fail("the prompt came at another frame in a run of frames");
    }
    const double search_virtual = virtual_seconds(search);
    const Timing search_frames = timed(to_prompt, runs);
    const Timing search_wait = timed(kToPrompt, runs);

    // The idle: to the menu and idle there, less to the menu.
    const std::string idle_script = kToMenu + "frames " + std::to_string(idle_frames) + "\n";
    const double idle_virtual =
        virtual_seconds(traced(idle_script)) - virtual_seconds(traced(kToMenu));
    const Timing menu = timed(kToMenu, runs);
    const Timing idle = timed(idle_script, runs);
    const Timing idle_host{idle.best - menu.best, idle.median - menu.median};

    std::printf("console_sim, loader_text for the console, headless, %d runs of each script\n",
                runs);
    std::printf("search, power-on to the prompt after it (frame %ld, %.2f s of virtual time):\n",
                prompt + 1, search_virtual);
    std::printf("  run for its frames:             %.3f s of host time (best), %.3f s (median)\n",
                search_frames.best, search_frames.median);
    std::printf("  a script's wait for the prompt: %.3f s of host time (best), %.3f s (median)\n",
                search_wait.best, search_wait.median);
    std::printf("idle at the menu, %d frames (%.2f s of virtual time): %.3f s of host time "
                "(best), %.3f s (median): %.0f times real time (best), %.0f (median)\n",
                idle_frames, idle_virtual, idle_host.best, idle_host.median,
                idle_virtual / idle_host.best, idle_virtual / idle_host.median);

    // The listing: from the frame before its first line to the end of the menu's first frame,
    // on the card of many names.
    setenv("PELLOWIN_COUNT_STORES", "1", 1);
    const std::vector<e2e::json> listed = traced(kToListed, MANY_CARD);
    unsetenv("PELLOWIN_COUNT_STORES");
    const e2e::json first = report_of(listed, kListingStart);
    const e2e::json last = report_of(listed, kListingEnd, first["frame"].get<long>());
    const Counts before = counts_at(listed, first["frame"].get<long>() - 1);
    const Counts after = counts_at(listed, last["frame"].get<long>());
    const double listing_virtual =
        static_cast<double>(last["us"].get<long>() - first["us"].get<long>()) / 1e6;
    const Timing listing_start = timed(kToListing, runs, MANY_CARD);
    const Timing listing_end = timed(kToListed, runs, MANY_CARD);
    std::optional<double> listing_dolphin;
    for (int i = 0; i < runs; ++i) {
        if (const auto span = dolphin_span("--sd " + std::string(MANY_CARD), CONSOLE_LOADER_TEXT,
                                           kToListed, kListingStart, kListingEnd)) {
            listing_dolphin = std::min(listing_dolphin.value_or(1e9), span->seconds);
        }
    }
    std::printf("listing of 999 names (%.3f s of virtual time): %.1f M instructions, %.2f M "
                "stores; host time %.3f s (best), %.3f s (median) of whole runs of %.3f s "
                "(best) to the menu",
                listing_virtual, (after.instructions - before.instructions) / 1e6,
                (after.stores - before.stores) / 1e6, listing_end.best - listing_start.best,
                listing_end.median - listing_start.median, listing_end.best);
    if (listing_dolphin) {
        std::printf(", Dolphin %.3f s (best)\n", *listing_dolphin);
    } else {
        std::printf(", no Dolphin\n");
    }

    const Sample samples[] = {
        {"TIMEBASE", "timebase.elf", "fields in one second", reported_ticks},
        {"DECREM", "decrementer.elf", "interrupts in one second", one_second},
        {"INTRPT", "interrupt.elf", "display interrupts in one second", one_second},
        {"COMPUTE", "compute.elf", "ticks", reported_ticks},
    };
    std::printf("samples started directly, host seconds per virtual second (best of %d):\n", runs);
    std::printf("  %-10s %12s %12s %8s\n", "sample", "console_sim", "Dolphin", "ratio");
    for (const Sample& s : samples) {
        double sim = 1e9;
        std::optional<double> dolphin;
        for (int i = 0; i < runs; ++i) {
            sim = std::min(sim, console_sim_rate(s));
            if (const auto d = dolphin_rate(s)) {
                dolphin = std::min(dolphin.value_or(1e9), *d);
            }
        }
        if (dolphin) {
            std::printf("  %-10s %12.3f %12.3f %8.2f\n", s.name, sim, *dolphin, sim / *dolphin);
        } else {
            std::printf("  %-10s %12.3f %12s\n", s.name, sim, "(no Dolphin)");
        }
    }
    return 0;
}
