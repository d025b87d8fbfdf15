// Headless whole games for the sim and the tests.
#pragma once

#include <cstdint>
#include <string>

namespace Sim {

struct Options {
    long games = 1;
    uint64_t seed = 1;
    bool twoPlayer = false;
    std::string tracePath;
    // Virtual frames per second while anything moves; 0 jumps from wait to wait throughout.
    double frameRate = 60;
    double maxSecondsPerGame = 3600;  // game time after which a game counts as stuck
};

struct Summary {
    long games = 0;
    long wins[2] = {0, 0};
    long blocked = 0;
    long voidDeals = 0;
    long selections = 0;
    long unfinished = 0;
    double cpuSeconds = 0;
    // The bot's taps: how many, how many chose nothing (the choice was then made directly), how
    // many chose another tile than the one aimed at, and the farthest hit point from the centre of
    // the tile aimed at, in scene units.
    long taps = 0;
    long tapMisses = 0;
    long tapOthers = 0;
    double maxTapOffset = 0;
};

// Plays options.games games; false when the trace file cannot be written.
bool Run(const Options& options, Summary& summary);

// Command-line options the sim programs share: --games N, --seed S, --frame-rate HZ. `value` is the
// argument after `arg`, or null when there is none.
enum class OptionResult { NotShared, Taken, Malformed };
OptionResult TakeSharedOption(const std::string& arg, const char* value, Options& options);

}  // namespace Sim
