#include "tests/console/dolphin_fixture.h"

#include <gtest/gtest.h>

namespace console_test {

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

Runs run_both(const std::string& console_program, const std::string& sim_program,
              const std::string& card, const std::string& script) {
    const e2e::TempDir dir;
    const std::string file = dir.write("run.script", script);
    Runs runs;
    runs.dolphin = e2e::run(DOLPHIN_RUN, {"--sd", card, "--script", file, "--timeout", "60",
                                          "--log", dir.path("dolphin.log"), "--gecko",
                                          dir.path("gecko.txt"), console_program});
    runs.dolphin_lines = split_lines(runs.dolphin.out);
    runs.gecko_lines = split_lines(e2e::read_file(dir.path("gecko.txt")));
    const std::string trace = dir.path("trace.jsonl");
    const e2e::Result sim =
        e2e::run(sim_program, {"--headless", "--sd", card, "--script", file, "--trace", trace});
    EXPECT_EQ(sim.status, 0) << sim.err;
    runs.sim_lines = split_lines(e2e::console_text(e2e::read_trace(trace)));
    if (runs.dolphin.status != 0) {
        ADD_FAILURE() << "dolphin_run: " << runs.dolphin.status << " " << runs.dolphin.err << "\n"
                      << e2e::read_file(dir.path("dolphin.log"));
    }
    return runs;
}

} // namespace console_test
