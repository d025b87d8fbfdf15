// A restless player over many games in each local mode: Back at random moments, taps at random
// screen points in between, and the next game from the menu's Play each time (fixed seeds). After
// every Back the sim checks, once the advert step of Back is over and again three seconds later,
// that the menu is on screen with the cover clear and nothing of the left game shown, moving or
// running. Here the trace is read again on its own: a left game writes nothing after its "left",
// every game keeps the rules up to its end or its leaving, and the line check finds no fault.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Apps/double-six-sim/LineCheck.h"
#include "Apps/double-six-sim/Simulation.h"

namespace {

using nlohmann::json;

// Reads the trace's games again and checks them against the rules, worked out afresh from the
// tiles' pips: what each choice was made from, that each laid tile fits the end it joined, and
// who wins. Faults are described, with the game and event.
class RuleCheck {
  public:
    std::vector<std::string> faults;
    long games = 0, left = 0, finished = 0, choices = 0;

    void Event(const json& ev) {
        const std::string kind = ev.at("ev").get<std::string>();
        const long game = ev.at("game").get<long>();
        if (kind == "start") {
            ++games;
            game_ = game;
            isLeft_ = false;
            pips_.clear();
            for (const json& t : ev.at("tiles")) {
                pips_.push_back({t.at(0).get<int>(), t.at(1).get<int>()});
            }
            ends_.clear();
            lastLayer_ = -1;
            return;
        }
        if (game != game_) {
            Fault(kind + " event of game " + std::to_string(game) + " inside game " + std::to_string(game_));
            return;
        }
        if (isLeft_) {
            Fault(kind + " event after the game was left");
            return;
        }
        if (kind == "redeal") {
            ends_.clear();
        } else if (kind == "left") {
            ++left;
            isLeft_ = true;
        } else if (kind == "select") {
            ++choices;
            Select(ev);
        } else if (kind == "place") {
            Place(ev);
        } else if (kind == "finished") {
            ++finished;
            Finished(ev);
        }
    }

  private:
    struct Pips {
        int a, b;
    };
    struct End {
        int tile, value;
    };

    void Fault(const std::string& what) {
        if (faults.size() < 20) {
            faults.push_back("game " + std::to_string(game_) + ": " + what);
        }
    }
    static std::vector<int> List(const json& a) {
        std::vector<int> v;
        for (const json& x : a) {
            v.push_back(x.get<int>());
        }
        return v;
    }
    static std::set<int> Set(const json& a) {
        const std::vector<int> v = List(a);
        return {v.begin(), v.end()};
    }
    bool Fits(int tile) const {
        for (const End& e : ends_) {
            if (pips_[static_cast<size_t>(tile)].a == e.value ||
                pips_[static_cast<size_t>(tile)].b == e.value) {
                return true;
            }
        }
        return false;
    }
    std::set<int> Fitting(const std::vector<int>& hand) const {
        std::set<int> out;
        for (int t : hand) {
            if (Fits(t)) {
                out.insert(t);
            }
        }
        return out;
    }
    bool IsDouble(int t) const { return pips_[static_cast<size_t>(t)].a == pips_[static_cast<size_t>(t)].b; }
    int HighestDouble(const std::vector<int>& hand) const {
        int best = -1;
        for (int t : hand) {
            if (IsDouble(t) &&
                (best < 0 || pips_[static_cast<size_t>(t)].a > pips_[static_cast<size_t>(best)].a)) {
                best = t;
            }
        }
        return best;
    }

    void Select(const json& ev) {
        const std::string phase = ev.at("phase").get<std::string>();
        const int player = ev.at("player").get<int>();
        const int tile = ev.at("tile").get<int>();
        const std::set<int> offered = Set(ev.at("offered"));
        const std::vector<int> hand = List(ev.at("hands").at(static_cast<size_t>(player)));
        const std::vector<int> other = List(ev.at("hands").at(static_cast<size_t>(1 - player)));
        const std::set<int> bone = Set(ev.at("boneYard"));
        const std::string at =
            phase + " of tile " + std::to_string(tile) + " by player " + std::to_string(player);
        if (!offered.count(tile) && phase != "end") {
            Fault(at + ": not among the tiles offered");
        }
        if (phase == "pick") {
            std::set<int> table;
            for (int t = 0; t < static_cast<int>(pips_.size()); ++t) {
                table.insert(t);
            }
            for (const json& h : ev.at("hands")) {
                for (int t : List(h)) {
                    table.erase(t);
                }
            }
            if (offered != table) {
                Fault(at + ": the pick was not offered every tile left on the table");
            }
            if (hand.size() >= 7) {
                Fault(at + ": a full hand picks again");
            }
        } else if (phase == "draw") {
            if (offered != bone) {
                Fault(at + ": the draw was not offered the whole boneyard");
            }
            if (!Fitting(hand).empty()) {
                Fault(at + ": drew while holding a tile that fits");
            }
        } else if (phase == "lay") {
            if (ends_.empty()) {
                const int opening = HighestDouble(hand);
                const int theirs = HighestDouble(other);
                if (tile != opening || offered != std::set<int>{opening}) {
                    Fault(at + ": the opening tile is not the hand's highest double alone");
                }
                if (theirs >= 0 && opening >= 0 &&
                    pips_[static_cast<size_t>(theirs)].a > pips_[static_cast<size_t>(opening)].a) {
                    Fault(at + ": the other player holds the higher double and opens");
                }
            } else if (offered != Fitting(hand)) {
                Fault(at + ": the tiles offered are not the hand's tiles that fit");
            }
        }
    }

    void Place(const json& ev) {
        const int tile = ev.at("tile").get<int>();
        const int joins = ev.at("joins").get<int>();
        const Pips p = pips_[static_cast<size_t>(tile)];
        lastLayer_ = ev.at("player").get<int>();
        if (joins < 0) {
            if (!ends_.empty() || !IsDouble(tile)) {
                Fault("tile " + std::to_string(tile) + " opens the line but is not its first double");
            }
            ends_ = {{tile, p.a}, {tile, p.a}};
            return;
        }
        for (End& e : ends_) {
            if (e.tile == joins && (p.a == e.value || p.b == e.value)) {
                e = {tile, p.a == e.value ? p.b : p.a};
                return;
            }
        }
        Fault("tile " + std::to_string(tile) + " joins tile " + std::to_string(joins) +
              ", which is no end it fits");
    }

    void Finished(const json& ev) {
        const int winner = ev.at("winner").get<int>();
        const std::vector<int> hands[2] = {List(ev.at("hands").at(0)), List(ev.at("hands").at(1))};
        std::set<int> all;
        size_t count = 0;
        for (const json& part : {ev.at("hands").at(0), ev.at("hands").at(1), ev.at("boneYard")}) {
            for (int t : List(part)) {
                all.insert(t);
                ++count;
            }
        }
        for (const json& l : ev.at("line")) {
            all.insert(l.at("tile").get<int>());
            ++count;
        }
        if (count != pips_.size() || all.size() != pips_.size()) {
            Fault("the hands, the boneyard and the line do not hold each tile once");
        }
        if (hands[winner].empty()) {
            return;
        }
        const bool blocked = hands[1 - winner].size() > 0 && ev.at("boneYard").empty() &&
                             Fitting(hands[0]).empty() && Fitting(hands[1]).empty();
        if (!blocked) {
            Fault("player " + std::to_string(winner) + " wins holding tiles in a game that is not blocked");
        } else if (winner != lastLayer_) {
            Fault("the blocked game goes to player " + std::to_string(winner) + ", who did not lay last");
        }
    }

    long game_ = -1;
    bool isLeft_ = false;
    int lastLayer_ = -1;
    std::vector<Pips> pips_;
    std::vector<End> ends_;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) {
        s += "\n  " + l;
    }
    return s;
}

// Rule: however often and whenever Back is pressed, a left game leaves nothing behind and the
// games that run to their end keep the rules and the line geometry.
TEST(LeaveMonkey, BackAndRandomTapsAtRandomMomentsLeaveNothingOfTheOldGame) {
    struct Case {
        const char* name;
        bool twoPlayer;
        double leave;  // Back presses per virtual second
        long games;
        double frameRate;
        uint64_t seed;
    };
    // Rare Backs let the games run long, many to their end; frequent ones leave most games in
    // the deal or the first turns.
    const Case cases[] = {
        {"against the computer, Back now and then", false, 0.01, 120, 0, 11},
        {"two players, Back now and then", true, 0.01, 120, 0, 12},
        {"against the computer, restless", false, 0.05, 150, 0, 13},
        {"two players, restless", true, 0.05, 150, 0, 14},
        {"against the computer at 60 Hz", false, 0.02, 12, 60, 15},
        {"two players at 60 Hz", true, 0.02, 12, 60, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim::Options o;
        o.games = c.games;
        o.seed = c.seed;
        o.twoPlayer = c.twoPlayer;
        o.frameRate = c.frameRate;
        o.leave = c.leave;
        o.tracePath = (std::filesystem::temp_directory_path() /
                       ("ds-leave-monkey-" + std::to_string(::getpid()) + "-" + std::to_string(c.seed)))
                          .string();
        Sim::Summary s;
        ASSERT_TRUE(Sim::Run(o, s));
        EXPECT_EQ(s.games, c.games);
        EXPECT_EQ(s.unfinished, 0);
        EXPECT_EQ(s.leaveFaults, 0) << Joined(s.firstLeaveFaults);
        EXPECT_GT(s.left, c.games / 4) << "games were left";
        EXPECT_GT(s.randomTaps, 5 * s.left) << "random taps came between the Backs";
        EXPECT_EQ(s.left + s.wins[0] + s.wins[1], c.games) << "every game was left or won";

        std::ifstream in(o.tracePath);
        RuleCheck rules;
        std::string text;
        long lineNo = 0;
        while (std::getline(in, text)) {
            ++lineNo;
            const json ev = json::parse(text, nullptr, false);
            ASSERT_FALSE(ev.is_discarded()) << "trace line " << lineNo << " is not JSON: " << text;
            rules.Event(ev);
        }
        EXPECT_EQ(rules.games, c.games);
        EXPECT_EQ(rules.left, s.left);
        EXPECT_EQ(rules.finished, s.wins[0] + s.wins[1]);
        EXPECT_TRUE(rules.faults.empty()) << Joined(rules.faults);

        in.clear();
        in.seekg(0);
        Sim::LineCheckReport r;
        ASSERT_TRUE(Sim::CheckLineTrace(in, r));
        EXPECT_EQ(r.games, c.games);
        EXPECT_EQ(r.left, s.left);
        EXPECT_EQ(r.faults, 0) << Joined(r.firstFaults);
        in.close();
        std::filesystem::remove(o.tracePath);
    }
}

// The rule check itself catches a game that breaks the rules: a draw while a tile fits, a tile
// laid against an end it does not fit, a winner who holds tiles in a game that is not blocked,
// and an event after the game was left.
TEST(LeaveMonkey, TheRuleCheckCatchesBrokenRules) {
    // Tiles 0-0 (index 0), 0-1 (1), 1-1 (7), 1-2 (8), 6-6 (27) of the tile table.
    std::string start = R"({"ev":"start","game":0,"tiles":[)";
    for (int a = 0, i = 0; a <= 6; ++a) {
        for (int b = a; b <= 6; ++b, ++i) {
            start += (i ? "," : "") + std::string("[") + std::to_string(a) + "," + std::to_string(b) + "]";
        }
    }
    start += "]}";
    const std::string open = R"({"ev":"place","game":0,"player":0,"tile":7,"joins":-1})";
    struct Case {
        const char* name;
        std::vector<std::string> events;
        const char* fault;
    };
    const Case cases[] = {
        {"a draw while a tile fits",
         {open, R"({"ev":"select","game":0,"player":1,"phase":"draw","tile":0,"offered":[0],)"
                R"("hands":[[],[8]],"boneYard":[0],"line":[]})"},
         "drew while holding a tile that fits"},
        {"a tile that does not fit its end",
         {open, R"({"ev":"place","game":0,"player":1,"tile":27,"joins":7})"},
         "which is no end it fits"},
        {"a winner holding tiles in an open game",
         {open, R"({"ev":"finished","game":0,"winner":1,"hands":[[8],[1]],"boneYard":[],"line":[]})"},
         "wins holding tiles"},
        {"an event after the game was left",
         {R"({"ev":"left","game":0,"t":1})", open},
         "after the game was left"},
    };
    for (const Case& c : cases) {
        RuleCheck rules;
        rules.Event(json::parse(start));
        for (const std::string& e : c.events) {
            rules.Event(json::parse(e));
        }
        bool found = false;
        for (const std::string& f : rules.faults) {
            found = found || f.find(c.fault) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.name << ": expected \"" << c.fault << "\", got" << Joined(rules.faults);
    }
}

}  // namespace
