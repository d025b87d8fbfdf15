// ds_sim_bench: headless games per second, the figures double-six-sim prints, in the three
// settings that matter (against the computer jumping from wait to wait, against the computer at
// 60 virtual frames a second, and two bots at frame rate 0), several runs each, on one core.
//
//   ds_sim_bench [--games N] [--runs R] [--seed S] [--trace-games N]
//
// The process pins itself to the core it starts on, so a run's figure is one core's. Each run
// plays N games with the same seed (the same games every run) and reports its CPU time; the bench
// prints the minimum, median and maximum games per second over the runs beside the goal, and a
// digest of each setting's trace of the first games, so two builds can be compared for playing
// exactly the same games. On a shared machine the seconds are noise: count instructions with
// valgrind --tool=callgrind (see README.md). Prints figures; never a test.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include "Apps/command-line/CommandLine.h"
#include "Apps/double-six-sim/Simulation.h"
#include "Engine/Log.h"

namespace {

struct Setting {
    const char* name;
    bool twoPlayer;
    double frameRate;
    double goal;  // games per second on one core; 0: none
};
const Setting kSettings[] = {
    {"mode one, frame rate 0", false, 0, 5000},
    {"mode one, 60 Hz", false, 60, 800},
    {"mode two, frame rate 0", true, 0, 0},
};

// FNV-1a over the file's bytes; 0 when it cannot be read.
uint64_t Digest(const std::string& path, long* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return 0;
    }
    uint64_t h = 14695981039346656037ull;
    *bytes = 0;
    for (int c; (c = std::fgetc(f)) != EOF; ++*bytes) {
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    std::fclose(f);
    return h;
}

// The core this thread runs on, or -1 when it cannot be pinned to it.
int PinToOneCore() {
    const int cpu = sched_getcpu();
    if (cpu < 0) {
        return -1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
    long games = 10000, runs = 3, traceGames = 200;
    long seed = 1;
    const int exitCode = CommandLine::Read(
        argc, argv, "ds_sim_bench",
        "Plays headless games as double-six-sim does (mode one at frame rate 0 and at 60 Hz, mode two at\n"
        "frame rate 0), R runs of N games each on one core, and prints the minimum, median and maximum\n"
        "games per second beside the goals, with a digest of each setting's trace.",
        {CommandLine::WholeNumber("--games", "N", "games per run, 1 to 1000000 (default 10000)", games, 1,
                                  Sim::kMaxGames),
         CommandLine::WholeNumber("--runs", "R", "runs of each setting, 1 to 100 (default 3)", runs, 1, 100),
         CommandLine::WholeNumber("--seed", "S", "the games' seed, 0 to 1000000000 (default 1)", seed, 0,
                                  1000000000),
         CommandLine::WholeNumber("--trace-games", "N",
                                  "games of the traced run whose trace is digested, 0 (none) to 100000 "
                                  "(default 200)",
                                  traceGames, 0, 100000)});
    if (exitCode >= 0) {
        return exitCode;
    }
    Engine::Log::SetPrintLevel(Engine::LogLevel::Error);
    const int cpu = PinToOneCore();
    double load[3] = {0, 0, 0};
    const bool haveLoad = getloadavg(load, 3) == 3;
    std::printf("ds_sim_bench: %ld games a run, %ld runs, seed %ld, %s", games, runs, seed,
                cpu >= 0 ? ("pinned to core " + std::to_string(cpu)).c_str() : "not pinned");
    if (haveLoad) {
        std::printf(", load average %.2f %.2f %.2f", load[0], load[1], load[2]);
    }
    std::printf("\n");

    char dir[] = "/tmp/ds-sim-bench-XXXXXX";
    const bool haveDir = ::mkdtemp(dir) != nullptr;
    bool ok = true;
    for (const Setting& s : kSettings) {
        std::vector<double> rates;
        Sim::Summary last;
        for (long r = 0; r < runs; ++r) {
            Sim::Options o;
            o.games = games;
            o.seed = static_cast<uint64_t>(seed);
            o.twoPlayer = s.twoPlayer;
            o.frameRate = s.frameRate;
            Sim::Summary summary;
            if (!Sim::Run(o, summary)) {
                std::fprintf(stderr, "ds_sim_bench: %s: %s\n", s.name, summary.error.c_str());
                return 1;
            }
            if (summary.unfinished > 0) {
                std::fprintf(stderr, "ds_sim_bench: %s: %ld games did not finish\n", s.name,
                             summary.unfinished);
                ok = false;
            }
            rates.push_back(summary.cpuSeconds > 0 ? static_cast<double>(summary.games) / summary.cpuSeconds
                                                   : 0);
            last = summary;
        }
        std::vector<double> sorted = rates;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%-24s games/s min %8.1f  median %8.1f  max %8.1f", s.name, sorted.front(),
                    sorted[sorted.size() / 2], sorted.back());
        if (s.goal > 0) {
            std::printf("  (goal %.0f: %s)", s.goal, sorted[sorted.size() / 2] >= s.goal ? "met" : "not met");
        }
        std::printf("\n  %.3f ms of CPU a game; last run: wins %ld / %ld, blocked %ld, %ld choices\n",
                    last.games > 0 ? 1000 * last.cpuSeconds / static_cast<double>(last.games) : 0.0,
                    last.wins[0], last.wins[1], last.blocked, last.selections);
        if (traceGames > 0 && haveDir) {
            Sim::Options o;
            o.games = traceGames;
            o.seed = static_cast<uint64_t>(seed);
            o.twoPlayer = s.twoPlayer;
            o.frameRate = s.frameRate;
            o.tracePath = std::string(dir) + "/trace.jsonl";
            Sim::Summary summary;
            long bytes = 0;
            const uint64_t digest = Sim::Run(o, summary) ? Digest(o.tracePath, &bytes) : 0;
            std::remove(o.tracePath.c_str());
            std::printf("  trace of %ld games (seed %ld): %ld bytes, FNV-1a %016" PRIx64 "\n", traceGames,
                        seed, bytes, digest);
        }
    }
    if (haveDir) {
        ::rmdir(dir);
    }
    return ok ? 0 : 1;
}
