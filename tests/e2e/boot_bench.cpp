// boot_bench: loader_text from power-on to the hand-over of a 16 MiB program, headless and
// scripted (A at the key wait, A on the program), on the benchmark card that the build makes.
// Prints what the boot costs: IOS requests per data sector of the program, frames and
// simulated time spent, and host time.
//
//   boot_bench [RUNS]    RUNS timed runs (default 5); the best and the median are shown
//
// The benchmark program is 16 MiB of data, not code: the runs end at the hand-over (--cpu off),
// which is what they time. The timed runs write no trace; one more run with a trace gives the
// counts.
#include "tests/e2e/loader_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kCard = BENCH_CARD;
const std::string kProgram = BENCH_PROGRAM;
const std::string kScript = "wait \"Press A to continue\"\npress A\nwait \">>BENCH.DOL\"\npress A\n"
                            "wait \"Jumping to ep now...\" 600\nframes 600\n";

double timed_run(const e2e::TempDir& dir) {
    const std::string script = dir.write("script.txt", kScript);
    const auto start = std::chrono::steady_clock::now();
    const e2e::Result r =
        e2e::run(LOADER_TEXT, {"--headless", "--cpu", "off", "--sd", kCard, "--script", script});
    const auto end = std::chrono::steady_clock::now();
    if (r.status != 0) {
        std::fprintf(stderr, "boot_bench: the run ended with status %d: %s", r.status,
                     r.err.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1) {
        std::fputs("usage: boot_bench [RUNS]\n", stderr);
        return 2;
    }
    const std::string program = e2e::read_image(kProgram);
    const std::string image = e2e::read_image(kCard);
    const size_t first = e2e::find_block(image, program.substr(0, 512));
    if (program.empty() || first == std::string::npos) {
        std::fputs("boot_bench: the benchmark program is not on its card\n", stderr);
        return 1;
    }
    const u64 sectors = (program.size() + 511) / 512;

    const e2e::LoaderRun run = e2e::run_loader(kCard, kScript);
    const auto handover = run.of("handover");
    const size_t reading = run.event_of("Reading " + std::to_string(program.size()) + " bytes\n");
    if (run.status != 0 || handover.size() != 1 || reading == std::string::npos) {
        std::fprintf(stderr, "boot_bench: no hand-over (status %d): %s", run.status,
                     run.err.c_str());
        return 1;
    }
    const size_t call = handover[0].first;
    // From the selection (the line that starts the read) to the call of the entry point.
    u64 requests = 0;
    for (const auto& [i, e] : run.of("ios")) {
        requests += i >= reading && i < call;
    }
    u64 data_reads = 0;
    u64 other_reads = 0;
    for (const e2e::SectorRead& r : run.reads(reading, call)) {
        (r.block >= first && r.block < first + sectors ? data_reads : other_reads) += r.count;
    }
    const e2e::json& start = run.trace[reading];
    const e2e::json& end = handover[0].second;
    const u64 read_frames = end["frame"].get<u64>() - start["frame"].get<u64>();
    const double read_ms =
        static_cast<double>(end["us"].get<u64>() - start["us"].get<u64>()) / 1000;

    std::vector<double> ms;
    const e2e::TempDir dir;
    for (int i = 0; i < runs; ++i) {
        ms.push_back(timed_run(dir));
    }
    std::sort(ms.begin(), ms.end());

    std::printf("program: %zu bytes, %llu data sectors, not run (--cpu off: the runs end at "
                "the hand-over)\n",
                program.size(), static_cast<unsigned long long>(sectors));
    std::printf("read to hand-over: %llu IOS requests, %.3f per data sector; %llu sectors of "
                "the program read, %llu others (FAT, directories)\n",
                static_cast<unsigned long long>(requests),
                static_cast<double>(requests) / static_cast<double>(sectors),
                static_cast<unsigned long long>(data_reads),
                static_cast<unsigned long long>(other_reads));
    std::printf("frames: %llu from power-on to the hand-over, %llu of them from the read on\n",
                end["frame"].get<unsigned long long>(),
                static_cast<unsigned long long>(read_frames));
    std::printf("simulated time: %.1f ms from power-on, %.1f ms from the read on\n",
                static_cast<double>(end["us"].get<u64>()) / 1000, read_ms);
    std::printf("host time, power-on to hand-over (%d runs, no trace): best %.0f ms, median "
                "%.0f ms\n",
                runs, ms.front(), ms[ms.size() / 2]);
    return 0;
}
