// Headless whole games for the sim and the tests.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Apps/command-line/CommandLine.h"

namespace Sim {

// The most games one run plays: a million take about an hour.
inline constexpr long kMaxGames = 1000000;

struct Options {
    long games = 1;
    uint64_t seed = 1;
    bool twoPlayer = false;
    std::string tracePath;
    // Virtual frames per second while anything moves; 0 jumps from wait to wait throughout.
    double frameRate = 60;
    double maxSecondsPerGame = 3600;  // game time after which a game counts as stuck
    // Called after every game with the number of games played so far.
    std::function<void(long gamesPlayed)> progress;
    // When set and non-zero (a signal handler sets it), no further game is started.
    const volatile std::sig_atomic_t* stop = nullptr;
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
    bool interrupted = false;  // options.stop ended the run before options.games
    std::string error;         // why Run returned false
    // With Options::leave: the games left by Back, the random taps made, and what was found of a
    // left game after its Back (on the menu once the advert step is over, and for some seconds
    // after): each fault described, the first few kept.
    long left = 0;
    long randomTaps = 0;
    long leaveFaults = 0;
    std::vector<std::string> firstLeaveFaults;
};

// Plays options.games games; false (with summary.error) when the trace cannot be written, in
// which case the run stops at the first failed write.
bool Run(const Options& options, Summary& summary);

// --games, --seed and --frame-rate, which every sim program reads into `options`. --games takes
// minGames to kMaxGames; options.games is the default.
std::vector<CommandLine::Flag> SharedFlags(Options& options, long minGames);

}  // namespace Sim
