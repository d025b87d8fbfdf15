// double-six-sim: plays whole games headless with the real scene and components at full speed.
//
//   double-six-sim [--games N] [--seed S] [--mode one|two] [--trace FILE] [--frame-rate HZ]
//                  [--leave P]
//
// --frame-rate sets the virtual frames per second while anything moves (default 60); 0 jumps from
// wait to wait throughout: every wait still passes in game time, only the in-between poses are
// skipped (the idle-arm fidget then draws its random timers at other moments, so the games differ).
//
// A bot plays player 0 (and player 1 in --mode two, where it also presses the hand-over button);
// in --mode one player 1 is the computer. The bot chooses by tapping: a press at the screen point
// (1280 x 720) of the chosen tile's centre, which the game turns into a choice by its ray cast.
// Prints one summary line, and a line on stderr when a tap chose nothing or another tile.
//
// --leave P makes the bot restless: on average P times per virtual second it presses Back while
// a game runs, and ten times as often it taps a random screen point, at moments of its own random
// source whatever the frame rate; every game then starts from the menu's mode button and Play.
// After each Back it checks that the menu is back with nothing of the left game acting or shown,
// and reports on stderr (exit status 1) what it found.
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
        "usage: double-six-sim [--games N] [--seed S] [--mode one|two] [--trace FILE] [--frame-rate HZ]\n"
        "                      [--leave P]\n");
}
}  // namespace

int main(int argc, char** argv) {
    Sim::Options options;
    const int exitCode = Sim::ReadCommandLine(
        argc, argv, options,
        [&](const std::string& option, const std::string& value) {
            if (option == "--mode" && (value == "one" || value == "two")) {
                options.twoPlayer = value == "two";
                return true;
            }
            if (option == "--trace") {
                options.tracePath = value;
                return true;
            }
            if (option == "--leave") {
                char* end = nullptr;
                options.leave = std::strtod(value.c_str(), &end);
                return !value.empty() && *end == '\0' && options.leave >= 0 && options.leave <= 100;
            }
            return false;
        },
        Usage);
    if (exitCode >= 0) {
        return exitCode;
    }

    Sim::Summary s;
    if (!Sim::Run(options, s)) {
        return 1;
    }
    std::printf(
        "games %ld wins0 %ld wins1 %ld blocked %ld voidDeals %ld selections %ld cpuSeconds %.3f "
        "gamesPerSecond %.1f",
        s.games, s.wins[0], s.wins[1], s.blocked, s.voidDeals, s.selections, s.cpuSeconds,
        s.cpuSeconds > 0 ? static_cast<double>(s.games) / s.cpuSeconds : 0.0);
    if (options.leave > 0) {
        std::printf(" left %ld randomTaps %ld", s.left, s.randomTaps);
    }
    std::printf("\n");
    for (const std::string& fault : s.firstLeaveFaults) {
        std::fprintf(stderr, "double-six-sim: %s\n", fault.c_str());
    }
    if (s.leaveFaults > 0) {
        std::fprintf(stderr, "double-six-sim: %ld faults found after Back\n", s.leaveFaults);
    }
    if (s.tapMisses > 0 || s.tapOthers > 0) {
        std::fprintf(stderr,
                     "double-six-sim: of %ld taps %ld chose nothing and %ld another tile (farthest hit %.4f "
                     "from the centre aimed at)\n",
                     s.taps, s.tapMisses, s.tapOthers, s.maxTapOffset);
    }
    return s.unfinished == 0 && s.leaveFaults == 0 ? 0 : 1;
}
