/*
 * Turns a build, card and script into one headless command line, runs it, and gathers the output
 * files into a SimRun; an empty build.image selects the host build, both for the arguments and for
 * the source of lines.
 */
#include "tests/sim/boot/sim_run.h"

#include <algorithm>

namespace boot_test {

SimRun run_sim(const Build& build, const std::string& card, const std::string& script,
               const std::vector<std::string>& options) {
    const e2e::TempDir dir;
    std::vector<std::string> args;
    if (!build.image.empty()) {
        args.push_back(build.image);
    }
    args.insert(args.end(), options.begin(), options.end());
    // No network unless the test gives it a port: runs side by side would share 4299.
    if (std::find(options.begin(), options.end(), "--net-port") == options.end()) {
        args.insert(args.end(), {"--net-port", "0"});
    }
    args.insert(args.end(),
                {"--headless", "--sd", card, "--script", dir.write("script.txt", script),
                 "--screen", dir.path("screen.txt"), "--screenshot", dir.path("shot.png"),
                 "--trace", dir.path("trace.jsonl")});
    // Braced initializers are evaluated left to right, so the program runs before the files it
    // writes are read; keep result first.
    SimRun r{e2e::run(build.program, args),
             e2e::read_lines(dir.path("screen.txt")),
             e2e::read_trace(dir.path("trace.jsonl")),
             e2e::read_png(dir.path("shot.png")),
             {}};
    // Filled in afterwards because both branches derive the lines from r.trace, already read
    // above.
    if (build.image.empty()) {
        r.lines = e2e::split_lines(e2e::console_text(r.trace));
    } else {
        for (const e2e::json& e : e2e::events(r.trace, "report")) {
            r.lines.push_back(e["text"]);
        }
    }
    return r;
}

} // namespace boot_test
