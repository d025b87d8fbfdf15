// double-six-line-check: plays games with double-six-sim's bots and checks every line tile of
// the trace against the line geometry worked out afresh from the tile it joined.
//
//   double-six-line-check [--games N] [--seed S] [--mode one|two|both] [--frame-rate HZ]
//   double-six-line-check --trace FILE      checks a trace written by double-six-sim
//
// Prints one line per mode with the figures; exits 1 when a fault is found.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Apps/double-six-sim/LineCheck.h"
#include "Apps/double-six-sim/Simulation.h"

namespace {

void Usage() {
    std::fprintf(
        stderr,
        "usage: double-six-line-check [--games N] [--seed S] [--mode one|two|both] [--frame-rate HZ]\n"
        "       double-six-line-check --trace FILE\n");
}

bool Report(const std::string& what, const std::string& path) {
    std::ifstream in(path);
    Sim::LineCheckReport r;
    if (!in || !Sim::CheckLineTrace(in, r)) {
        std::fprintf(stderr, "double-six-line-check: cannot read the trace %s\n", path.c_str());
        return false;
    }
    std::printf(
        "%s games %ld placements %ld turns %ld faults %ld maxPositionError %.3g maxRotationErrorDegrees %.3g "
        "maxExtent %.4f\n",
        what.c_str(), r.games, r.placements, r.turns, r.faults, r.maxPositionError, r.maxRotationError,
        r.maxExtent);
    for (const std::string& f : r.firstFaults) {
        std::printf("  %s\n", f.c_str());
    }
    return r.faults == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Sim::Options options;
    options.games = 200;
    std::string mode = "both", trace;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--games") {
            options.games = std::strtol(value(), nullptr, 10);
        } else if (arg == "--seed") {
            options.seed = std::strtoull(value(), nullptr, 10);
        } else if (arg == "--mode") {
            mode = value();
        } else if (arg == "--frame-rate") {
            options.frameRate = std::strtod(value(), nullptr);
        } else if (arg == "--trace") {
            trace = value();
        } else {
            Usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }
    if (!trace.empty()) {
        return Report(trace, trace) ? 0 : 1;
    }
    if (mode != "one" && mode != "two" && mode != "both") {
        Usage();
        return 2;
    }
    bool ok = true;
    for (bool two : {false, true}) {
        if ((mode == "one" && two) || (mode == "two" && !two)) {
            continue;
        }
        options.twoPlayer = two;
        options.tracePath =
            (std::filesystem::temp_directory_path() /
             ("double-six-line-check-" + std::to_string(::getpid()) + (two ? "-two" : "-one") + ".jsonl"))
                .string();
        Sim::Summary s;
        if (!Sim::Run(options, s)) {
            return 1;
        }
        if (s.unfinished > 0 || s.tapMisses > 0) {
            std::printf("mode %s: %ld games unfinished, %ld of %ld taps chose nothing\n", two ? "two" : "one",
                        s.unfinished, s.tapMisses, s.taps);
            ok = false;
        }
        ok = Report(std::string("mode ") + (two ? "two" : "one"), options.tracePath) && ok;
        std::filesystem::remove(options.tracePath);
    }
    return ok ? 0 : 1;
}
