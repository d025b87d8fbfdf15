// double-six-sim: plays whole games headless with the real scene and components at full speed.
//
//   double-six-sim [--games N] [--seed S] [--mode one|two] [--trace FILE] [--frame-rate HZ]
//
// --frame-rate sets the virtual frames per second while anything moves (default 60); 0 jumps from
// wait to wait throughout: every wait still passes in game time, only the in-between poses are
// skipped (the idle-arm fidget then draws its random timers at other moments, so the games differ).
//
// A bot plays player 0 (and player 1 in --mode two, where it also presses the hand-over button);
// in --mode one player 1 is the computer. The bot chooses by tapping: a press at the screen point
// (1280 x 720) of the chosen tile's centre, which the game turns into a choice by its ray cast.
// Prints one summary line, and a line on stderr when a tap chose nothing or another tile.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Apps/double-six-sim/Simulation.h"

namespace {
void Usage() {
    std::fprintf(
        stderr,
        "usage: double-six-sim [--games N] [--seed S] [--mode one|two] [--trace FILE] [--frame-rate HZ]\n");
}
}  // namespace

int main(int argc, char** argv) {
    Sim::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        const Sim::OptionResult shared =
            Sim::TakeSharedOption(arg, i + 1 < argc ? argv[i + 1] : nullptr, options);
        if (shared == Sim::OptionResult::Malformed) {
            std::fprintf(stderr, "%s: %s needs a valid value\n", argv[0], arg.c_str());
            return 2;
        }
        if (shared == Sim::OptionResult::Taken) {
            ++i;
        } else if (arg == "--mode") {
            std::string m = value();
            if (m == "one") {
                options.twoPlayer = false;
            } else if (m == "two") {
                options.twoPlayer = true;
            } else {
                Usage();
                return 2;
            }
        } else if (arg == "--trace") {
            options.tracePath = value();
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }

    Sim::Summary s;
    if (!Sim::Run(options, s)) {
        return 1;
    }
    std::printf(
        "games %ld wins0 %ld wins1 %ld blocked %ld voidDeals %ld selections %ld cpuSeconds %.3f "
        "gamesPerSecond %.1f\n",
        s.games, s.wins[0], s.wins[1], s.blocked, s.voidDeals, s.selections, s.cpuSeconds,
        s.cpuSeconds > 0 ? static_cast<double>(s.games) / s.cpuSeconds : 0.0);
    if (s.tapMisses > 0 || s.tapOthers > 0) {
        std::fprintf(stderr,
                     "double-six-sim: of %ld taps %ld chose nothing and %ld another tile (farthest hit %.4f "
                     "from the centre aimed at)\n",
                     s.taps, s.tapMisses, s.tapOthers, s.maxTapOffset);
    }
    return s.unfinished == 0 ? 0 : 1;
}
