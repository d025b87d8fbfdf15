// Whole headless games: every game ends with a winner, and a seed fixes every game.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Apps/double-six-sim/Simulation.h"
#include "Engine/Log.h"

namespace {

// Reads the whole file into one string, so two traces can be compared byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Sim, EveryGameFinishesWithAWinnerAndASeedRepeatsTheGames) {
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two players" : "against the computer");
        // The process id and the mode in the name keep test processes running side by side from
        // writing over each other's traces.
        const std::string base = (std::filesystem::temp_directory_path() /
                                  ("ds-sim-" + std::to_string(::getpid()) + (two ? "-two" : "-one")))
                                     .string();
        Sim::Summary first, second;
        Sim::Options o;
        o.games = 60;
        o.seed = 42;
        o.twoPlayer = two;
        o.frameRate = 0;
        o.tracePath = base + "-a.jsonl";
        ASSERT_TRUE(Sim::Run(o, first));
        // Only the trace path changes between the two runs, so a difference between the traces
        // cannot come from the options.
        o.tracePath = base + "-b.jsonl";
        ASSERT_TRUE(Sim::Run(o, second));
        EXPECT_EQ(first.unfinished, 0);
        // With none unfinished, the wins of both players must add up to exactly the 60 games asked
        // for.
        EXPECT_EQ(first.wins[0] + first.wins[1], o.games);
        EXPECT_EQ(Slurp(base + "-a.jsonl"), Slurp(base + "-b.jsonl"));
        EXPECT_EQ(first.selections, second.selections);
        std::filesystem::remove(base + "-a.jsonl");
        std::filesystem::remove(base + "-b.jsonl");
    }
}

}  // namespace
