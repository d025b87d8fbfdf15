// Headless whole games for the sim and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Sim {

struct Options {
    long games = 1;
    uint64_t seed = 1;
    bool twoPlayer = false;
    std::string tracePath;
    // Virtual frames per second while anything moves; 0 jumps from wait to wait throughout.
    double frameRate = 60;
    double maxSecondsPerGame = 3600;  // game time after which a game counts as stuck
    // Back presses per virtual second while a game runs (on average, at moments of the bot's own
    // random source), with ten times as many taps at random screen points. 0: the bot never
    // leaves a game. With it, every game starts from the menu's mode button and Play.
    double leave = 0;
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
    // With Options::leave: the games left by Back, the random taps made, and what was found of a
    // left game after its Back (on the menu once the advert step is over, and for some seconds
    // after): each fault described, the first few kept.
    long left = 0;
    long randomTaps = 0;
    long leaveFaults = 0;
    std::vector<std::string> firstLeaveFaults;
};

// Plays options.games games; false when the trace file cannot be written.
bool Run(const Options& options, Summary& summary);

// Reads a sim program's command line. The options all sim programs share (--games N, --seed S,
// --frame-rate HZ) go into `options`; every other option, which also takes a value, goes to `own`,
// which returns false when it does not know the option or cannot use the value. Returns -1 to go
// on, or the exit code: 0 after --help, 2 for a malformed command line (after `usage`).
int ReadCommandLine(int argc, char** argv, Options& options,
                    const std::function<bool(const std::string& option, const std::string& value)>& own,
                    void (*usage)());

}  // namespace Sim
