// Whole games through the tapping bots: every line tile of the trace rests where the line
// geometry puts it, worked out afresh from the tile it joined, and the checker catches a tile
// that is off by a little.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Apps/double-six-sim/LineCheck.h"
#include "Apps/double-six-sim/Simulation.h"

namespace {

// The process id keeps test processes running at the same time from writing to the same file; the
// tag tells apart the traces within one process.
std::string TracePath(const std::string& tag) {
    return (std::filesystem::temp_directory_path() /
            ("ds-line-trace-" + std::to_string(::getpid()) + "-" + tag))
        .string();
}

// Streamed into the expectations, so the text is only built when one of them fails.
std::string Describe(const Sim::LineCheckReport& r) {
    std::string s = "games " + std::to_string(r.games) + " placements " + std::to_string(r.placements) +
                    " faults " + std::to_string(r.faults);
    for (const std::string& f : r.firstFaults) {
        s += "\n  " + f;
    }
    return s;
}

TEST(LineTrace, EveryLineTileFollowsTheGeometryInBothModes) {
    struct Case {
        const char* name;
        bool twoPlayer;
        long games;
        double frameRate;
    };
    // A frame rate of 0 runs from wait to wait, while 60 steps through frames, so those cases play
    // 5 games instead of 100.
    const Case cases[] = {
        {"against the computer, wait to wait", false, 100, 0},
        {"two players, wait to wait", true, 100, 0},
        {"against the computer at 60 Hz", false, 5, 60},
        {"two players at 60 Hz", true, 5, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim::Options o;
        o.games = c.games;
        o.seed = 7;
        o.twoPlayer = c.twoPlayer;
        o.frameRate = c.frameRate;
        // Cases of the same mode share a file name, so they must run one after the other; each
        // removes its file at the end.
        o.tracePath = TracePath(c.twoPlayer ? "two" : "one");
        Sim::Summary s;
        // The trace is read back below, so a failed run ends the whole test here.
        ASSERT_TRUE(Sim::Run(o, s));
        EXPECT_EQ(s.unfinished, 0);
        EXPECT_GT(s.taps, 0);
        EXPECT_EQ(s.tapMisses, 0) << "every tap on a tile's centre chooses a tile";
        EXPECT_EQ(s.tapOthers, 0) << "and the tile aimed at";
        EXPECT_LT(s.maxTapOffset, 0.025) << "the hit point lies near the centre aimed at";

        std::ifstream in(o.tracePath);
        Sim::LineCheckReport r;
        ASSERT_TRUE(Sim::CheckLineTrace(in, r));
        EXPECT_EQ(r.games, c.games);
        // Guards against a pass on a nearly empty trace: 100 games must give more than 1000
        // placements, 5 games more than 50.
        EXPECT_GT(r.placements, 10 * c.games);
        EXPECT_GT(r.turns, 0) << "the lines turned at the boundary";
        EXPECT_EQ(r.faults, 0) << Describe(r);
        EXPECT_LT(r.maxExtent, Sim::kTableHalfWidth - 0.025);
        std::filesystem::remove(o.tracePath);
    }
}

// A trace altered in one place event must be refused: a tile moved by a millimetre, a turn flag
// flipped, a tile turned the wrong way, an earlier tile moved.
TEST(LineTrace, TheCheckerCatchesATileOutOfPlace) {
    Sim::Options o;
    o.games = 3;
    o.seed = 11;
    o.frameRate = 0;
    o.tracePath = TracePath("faults");
    Sim::Summary s;
    ASSERT_TRUE(Sim::Run(o, s));
    // The events are kept parsed so that each case can alter its own copy without playing the
    // games again.
    std::vector<nlohmann::json> events;
    {
        std::ifstream in(o.tracePath);
        std::string line;
        while (std::getline(in, line)) {
            events.push_back(nlohmann::json::parse(line));
        }
    }
    std::filesystem::remove(o.tracePath);
    // Index 0 doubles as "not found", which also ends the search at the first match. At least four
    // tiles are required so that entry 1, altered below, is not the tile just laid at the back.
    // The "ev" test must come first: looking up "line" on an event without it would insert a null
    // that is later written into the trace.
    size_t target = 0;
    for (size_t i = 0; i < events.size() && !target; ++i) {
        if (events[i]["ev"] == "place" && events[i]["line"].size() >= 4) {
            target = i;
        }
    }
    ASSERT_GT(target, 0u);

    struct Case {
        const char* name;
        std::function<void(nlohmann::json& line)> alter;
    };
    // Each alteration gets the target's line array, in which the last entry is the tile just laid.
    const Case cases[] = {
        {"the laid tile 1 mm off",
         [](nlohmann::json& l) { l.back()["pos"][0] = l.back()["pos"][0].get<double>() + 0.001; }},
        {"the turn flag flipped",
         [](nlohmann::json& l) { l.back()["endOfLine"] = !l.back()["endOfLine"].get<bool>(); }},
        {"the laid tile half-turned",
         [](nlohmann::json& l) {
             auto& r = l.back()["rot"];
             r = nlohmann::json::array({r[2], r[3], r[0], r[1]});
         }},
        {"an earlier tile moved",
         [](nlohmann::json& l) { l[1]["pos"][2] = l[1]["pos"][2].get<double>() + 0.01; }},
    };
    for (const Case& c : cases) {
        std::stringstream trace;
        for (size_t i = 0; i < events.size(); ++i) {
            // A fresh copy per case, so alterations don't add up and each one must be caught
            // alone.
            nlohmann::json e = events[i];
            if (i == target) {
                c.alter(e["line"]);
            }
            // Without an indent argument, dump keeps the event on a single line, as the
            // line-by-line trace needs.
            trace << e.dump() << "\n";
        }
        Sim::LineCheckReport r;
        // The return value tells whether the trace could be read, the fault count whether its
        // geometry holds: an altered trace still reads well but must count faults.
        ASSERT_TRUE(Sim::CheckLineTrace(trace, r)) << c.name;
        EXPECT_GT(r.faults, 0) << c.name << ": not caught";
    }
    // The control: the same events, parsed and written out again unaltered, give no faults, so
    // those above come from the alterations and not from the rewriting.
    std::stringstream untouched;
    for (const auto& e : events) {
        untouched << e.dump() << "\n";
    }
    Sim::LineCheckReport r;
    ASSERT_TRUE(Sim::CheckLineTrace(untouched, r));
    EXPECT_EQ(r.faults, 0) << Describe(r);
}

// A trace that cannot be read is refused with a reason, never read out of bounds.
TEST(LineTrace, AnUnreadableTraceIsRefused) {
    // In turn: no events, a line that doesn't parse, a place event without its fields, and tile 99
    // where the start event lists a single tile, with one coordinate in its position instead of
    // three.
    const char* cases[] = {
        "",
        "not json\n",
        "{\"ev\":\"start\",\"game\":0,\"tiles\":[[0,0]]}\n{\"ev\":\"place\",\"game\":0}\n",
        "{\"ev\":\"start\",\"game\":0,\"tiles\":[[0,0]]}\n{\"ev\":\"place\",\"game\":0,\"player\":0,"
        "\"tile\":99,\"joins\":-1,\"line\":[{\"tile\":99,\"pos\":[0],\"dir\":[0,0,1]}]}\n",
    };
    for (const char* text : cases) {
        std::stringstream in(text);
        Sim::LineCheckReport r;
        EXPECT_FALSE(Sim::CheckLineTrace(in, r)) << "trace: " << text;
    }
}

}  // namespace
