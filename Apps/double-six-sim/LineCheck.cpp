/*
 * Replays a recorded game trace and compares each tile laid with a place computed independently.
 * CheckLineTrace parses one JSON event per line and hands it to a Checker, which keeps the pips of
 * the current game and the line as the last accepted event left it. A place event is judged
 * against that stored line, which the traced line then replaces, so events must arrive in the
 * order they were written and a start must come before the placements. Mismatches are gathered in
 * the caller's report and do not stop the reading; text that cannot be parsed or lacks a field
 * does.
 */
#include "Apps/double-six-sim/LineCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace Sim {
namespace {

using nlohmann::json;

// Single-precision arithmetic in the game's order of operations, so the strict turn test at the
// boundary decides exactly as the game's does.
struct V3 {
    float x = 0, y = 0, z = 0;
};
V3 Add(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 Sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 Mul(V3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
// Exact comparison without tolerance. Minus zero equals zero here, which matters because TurnLeft
// can produce it: right (1, 0, 0) becomes (-0, 0, 1), and that must still match kForward.
bool Same(V3 a, V3 b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
std::string Str(V3 v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.7g, %.7g, %.7g)", v.x, v.y, v.z);
    return buf;
}

const V3 kForward{0, 0, 1}, kBack{0, 0, -1}, kRight{1, 0, 0}, kLeft{-1, 0, 0};
// How far from the middle a tile's trial centre may lie before the line turns. With plain tiles
// after the opening double the centres fall at 0.0375, 0.0875, 0.1375 and 0.1875; the next would
// be 0.2375, so that one turns.
constexpr float kBoundary = 0.195f;
constexpr float kLineHeight = 0.0045f;

// One tile of the line as the trace records it. The linked flags tell which halves are already
// joined, and rot is a quaternion in x, y, z, w order, the identity by default.
struct Entry {
    int tile = -1;
    V3 pos, dir;
    bool endOfLine = false, topLinked = false, bottomLinked = false;
    double rot[4] = {0, 0, 0, 1};
};

struct Pips {
    int top = 0, bottom = 0;
};

// Narrows to float at once so that later sums are made in the same precision as the expected ones.
// A missing element makes at() throw, which CheckLineTrace turns into an unreadable trace.
V3 ReadV3(const json& a) {
    return {static_cast<float>(a.at(0).get<double>()), static_cast<float>(a.at(1).get<double>()),
            static_cast<float>(a.at(2).get<double>())};
}

// Every field is required: one that is missing or of the wrong type throws and ends the check,
// where a wrong value would only be counted as a fault.
Entry ReadEntry(const json& j) {
    Entry e;
    e.tile = j.at("tile").get<int>();
    e.pos = ReadV3(j.at("pos"));
    e.dir = ReadV3(j.at("dir"));
    e.endOfLine = j.at("endOfLine").get<bool>();
    e.topLinked = j.at("topLinked").get<bool>();
    e.bottomLinked = j.at("bottomLinked").get<bool>();
    const json& r = j.at("rot");
    for (int i = 0; i < 4; ++i) {
        e.rot[i] = r.at(static_cast<size_t>(i)).get<double>();
    }
    return e;
}

// Angle in degrees between two rotations given as quaternions (x, y, z, w).
double AngleBetween(const double a[4], const double b[4]) {
    double na = 0, nb = 0, dot = 0;
    for (int i = 0; i < 4; ++i) {
        na += a[i] * a[i];
        nb += b[i] * b[i];
        dot += a[i] * b[i];
    }
    // Written as a negation so that NaN lands here too, since comparisons with NaN are false. The
    // answer of 180 is beyond the tolerances used by the callers.
    if (!(na > 0 && nb > 0)) {
        return 180;  // not a rotation
    }
    // Dividing by the lengths means the inputs need not be unit quaternions. fabs is needed
    // because q and -q are the same rotation, and min because rounding could push the cosine above
    // 1, where acos gives NaN.
    const double c = std::min(1.0, std::fabs(dot) / std::sqrt(na * nb));
    return 2 * std::acos(c) * 180 / 3.14159265358979323846;
}

// Turning left as seen along the line: forward to left, back to right, right to forward, left
// to back.
V3 TurnLeft(V3 d) {
    return {-d.z, 0, d.x};
}

// The yaw of a laid tile: a double across the line except at a turn; another tile along its
// direction, half-turned when its top half is the joined one.
double FacingYaw(bool isDouble, V3 dir, bool endOfLine, bool topLinked) {
    // At a turn, dir is already the new direction, so the double still lies across the old one.
    // Going forward, a double has yaw 90; if it is the tile that turns the line to the left, dir
    // lies along x and the yaw is again 90.
    if (isDouble) {
        const bool alongZ = dir.z != 0;
        return alongZ ? (endOfLine ? 0 : 90) : (endOfLine ? 90 : 0);
    }
    // atan2(x, z) gives 0 for forward, 90 for right, 180 for back and -90 for left. A tile going
    // left with its top joined gets -90 + 180 = 90. The sum needs no wrapping, because
    // AngleBetween ignores full turns.
    double yaw =
        std::atan2(static_cast<double>(dir.x), static_cast<double>(dir.z)) * 180 / 3.14159265358979323846;
    return yaw + (topLinked ? 180 : 0);
}

// Holds the state that carries over from one event to the next. It writes to the report it was
// given, which must outlive it.
class Checker {
  public:
    explicit Checker(LineCheckReport& r) : report_(r) {}

    // The start branch comes before the test of left_, so a new game clears the mark of one that
    // was left. Kinds not named here are passed over without a fault, unless the game was left.
    void Event(const json& ev) {
        const std::string kind = ev.at("ev").get<std::string>();
        if (kind == "start") {
            ++report_.games;
            game_ = ev.at("game").get<long>();
            left_ = false;
            const json& tiles = ev.at("tiles");
            // A tile's number is its index in this list, and the pips stay valid through a redeal.
            pips_.assign(tiles.size(), {});
            for (size_t i = 0; i < tiles.size(); ++i) {
                pips_[i] = {tiles[i].at(0).get<int>(), tiles[i].at(1).get<int>()};
            }
            line_.clear();
        } else if (kind == "left") {
            ++report_.left;
            left_ = true;
        } else if (left_) {
            Fault("a " + kind + " event after the game was left");
        } else if (kind == "redeal") {
            // Only the line is emptied, so the next placement is checked as an opening tile.
            line_.clear();
        } else if (kind == "place") {
            Place(ev);
        } else if (kind == "select" || kind == "finished") {
            AtRest(ev.at("line"), kind.c_str());
        }
    }

  private:
    // Counts every mismatch but keeps the text of the first 20 only, so a badly broken trace
    // cannot fill the memory with messages. One placement can add several faults.
    void Fault(const std::string& what) {
        ++report_.faults;
        if (report_.firstFaults.size() < 20) {
            report_.firstFaults.push_back("game " + std::to_string(game_) + ": " + what);
        }
    }
    bool IsDouble(int tile) const { return Pip(tile).top == Pip(tile).bottom; }
    // The range check keeps a bad tile number in the trace from reading outside pips_. Such a tile
    // reads as 0-0.
    Pips Pip(int tile) const {
        return tile >= 0 && static_cast<size_t>(tile) < pips_.size() ? pips_[static_cast<size_t>(tile)]
                                                                     : Pips{};
    }

    // Between placements the line does not move.
    void AtRest(const json& line, const char* kind) {
        // The sizes must agree before the loop, which uses one index for both lines.
        if (line.size() != line_.size()) {
            Fault(std::string(kind) + ": the line holds " + std::to_string(line.size()) +
                  " tiles, expected " + std::to_string(line_.size()));
            return;
        }
        for (size_t i = 0; i < line.size(); ++i) {
            const Entry e = ReadEntry(line[i]);
            // Position and direction must match exactly, as a resting tile's numbers are simply
            // written again. The angle gets a small tolerance because it passes through acos.
            if (e.tile != line_[i].tile || !Same(e.pos, line_[i].pos) || !Same(e.dir, line_[i].dir) ||
                AngleBetween(e.rot, line_[i].rot) > 1e-3) {
                Fault(std::string(kind) + ": line tile " + std::to_string(e.tile) +
                      " moved after it came to rest");
            }
        }
    }

    // Works out the expected centre, direction and flags from line_, the line before this
    // placement, then compares them with the last entry of the traced line. Most mismatches let
    // the remaining checks run; a wrong line length or an unknown joined tile leaves nothing to
    // compare with and ends early.
    void Place(const json& ev) {
        ++report_.placements;
        const int tile = ev.at("tile").get<int>();
        const int joins = ev.at("joins").get<int>();
        const int player = ev.at("player").get<int>();
        const json& line = ev.at("line");
        const std::string who = "tile " + std::to_string(tile);
        if (line.size() != line_.size() + 1) {
            Fault(who + ": the line grew from " + std::to_string(line_.size()) + " to " +
                  std::to_string(line.size()));
            // Takes over the traced line as it is, so that one bad step is not reported again at
            // each later placement.
            Resync(line);
            return;
        }
        std::vector<Entry> now;
        for (const json& j : line) {
            now.push_back(ReadEntry(j));
        }
        // The line has at least one entry here, because its size is the old size plus one. The
        // reference points into now and ends its use before now is moved into line_.
        const Entry& laid = now.back();
        if (laid.tile != tile) {
            Fault(who + ": the last line tile is " + std::to_string(laid.tile));
        }

        // The expected place of the laid tile, from the tile it joined as it lay before.
        V3 pos, dir;
        bool endOfLine = false;
        // Stays the direction the first tile already had, except when the second tile is laid,
        // which sets it below.
        V3 firstDir = line_.empty() ? V3{} : line_[0].dir;
        bool expectTopLinked = true;
        if (line_.empty()) {
            if (joins != -1) {
                Fault(who + ": the first tile of the line joins tile " + std::to_string(joins));
            }
            pos = {0, kLineHeight, 0};
            dir = kForward;
            expectTopLinked = false;  // it joins nothing: no flag changes
            if (!IsDouble(tile)) {
                Fault(who + ": the line opens with a tile that is not a double");
            }
        } else {
            // Searches the line before the placement, so the linked flags still show which half
            // was free.
            const auto conn =
                std::find_if(line_.begin(), line_.end(), [&](const Entry& e) { return e.tile == joins; });
            if (conn == line_.end()) {
                Fault(who + ": joins tile " + std::to_string(joins) + ", which is not on the line");
                Resync(line);
                return;
            }
            if (conn->topLinked && conn->bottomLinked) {
                Fault(who + ": joins tile " + std::to_string(joins) + ", which is no end of the line");
            }
            // The open half is the one not yet joined. If 2-5 is joined by its top, 5 is open: a
            // 5-3 joins by its top, a 1-5 by its bottom. The opening tile has neither half joined,
            // and as a double it shows the same number on both.
            const int open = conn->topLinked ? Pip(joins).bottom : Pip(joins).top;
            if (Pip(tile).top != open && Pip(tile).bottom != open) {
                Fault(who + ": shows no " + std::to_string(open) + " to join tile " + std::to_string(joins));
            }
            expectTopLinked = IsDouble(tile) || Pip(tile).top == open;
            const bool laidDouble = IsDouble(tile), connDouble = IsDouble(joins);
            // Steps dist from the joined tile to a trial centre, decides on a turn from that
            // centre, and only then applies the shifts. Shifting first would change which tiles
            // turn. It sets pos, dir and endOfLine together.
            auto straightOrTurn = [&](float dist) {
                const V3 D = conn->dir;
                const V3 P = conn->pos;
                V3 Q = Add(P, Mul(D, dist));
                const bool turn =
                    (Same(D, kForward) && Q.z > kBoundary) || (Same(D, kBack) && Q.z < -kBoundary) ||
                    (Same(D, kRight) && Q.x > kBoundary) || (Same(D, kLeft) && Q.x < -kBoundary);
                const V3 N = turn ? TurnLeft(D) : D;
                if (!turn) {
                    // A double laid at a turn lies lengthwise along the new direction, so the next
                    // tile must clear half its length instead of half its width: 0.0375 + 0.0125 =
                    // 0.05.
                    if (connDouble && conn->endOfLine) {
                        Q = Add(Q, Mul(N, 0.0125f));
                    }
                } else if (!laidDouble) {
                    // Pulls the tile back and out to the side so that it meets the flank of the
                    // joined one. From a trial centre at z = 0.2375 going forward, it comes to z =
                    // 0.2 and x = -0.0375. A double at a turn skips this and keeps the trial
                    // centre.
                    Q = Add(Sub(Q, Mul(D, 0.0375f)), Mul(N, 0.0375f));
                    if (connDouble) {
                        Q = Add(Q, Mul(N, 0.0125f));
                    }
                }
                pos = Q;
                dir = N;
                endOfLine = turn;
            };
            // Centres are 0.05 apart for two tiles end to end, and 0.0375 when one is a double
            // lying across the line.
            if (!laidDouble && !connDouble) {
                straightOrTurn(0.05f);
            } else if (line_.size() == 1) {
                // The second tile fixes which way the line runs: player 1 lays forward, another
                // player back. The opening double gets the opposite direction, so a later tile
                // joined to it continues on the other side.
                dir = player == 1 ? kForward : kBack;
                firstDir = player == 1 ? kBack : kForward;
                pos = Add(conn->pos, Mul(dir, 0.0375f));
            } else {
                straightOrTurn(0.0375f);
            }
        }
        if (endOfLine) {
            ++report_.turns;
        }

        const double positionError =
            std::sqrt(static_cast<double>(Sub(laid.pos, pos).x) * Sub(laid.pos, pos).x +
                      static_cast<double>(Sub(laid.pos, pos).y) * Sub(laid.pos, pos).y +
                      static_cast<double>(Sub(laid.pos, pos).z) * Sub(laid.pos, pos).z);
        report_.maxPositionError = std::max(report_.maxPositionError, positionError);
        if (positionError > 1e-6) {
            Fault(who + ": rests at " + Str(laid.pos) + ", expected " + Str(pos));
        }
        // Compared exactly, so even a lift too small for the position tolerance above is found.
        if (laid.pos.y != kLineHeight) {
            Fault(who + ": rests at height " + std::to_string(laid.pos.y));
        }
        if (!Same(laid.dir, dir)) {
            Fault(who + ": direction " + Str(laid.dir) + ", expected " + Str(dir));
        }
        if (laid.endOfLine != endOfLine) {
            Fault(who + ": endOfLine " + (laid.endOfLine ? "true" : "false") + ", expected " +
                  (endOfLine ? "true" : "false"));
        }
        if (laid.topLinked != expectTopLinked) {
            Fault(who + ": topLinked " + (laid.topLinked ? "true" : "false") + ", expected " +
                  (expectTopLinked ? "true" : "false"));
        }
        const double yaw =
            FacingYaw(IsDouble(tile), dir, endOfLine, expectTopLinked) * 3.14159265358979323846 / 180;
        // A rotation by yaw about the y axis alone, built from the expected flags and not the
        // traced ones. A tile that is tilted therefore shows up as a rotation error too.
        const double expectedRot[4] = {0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
        const double rotationError = AngleBetween(laid.rot, expectedRot);
        report_.maxRotationError = std::max(report_.maxRotationError, rotationError);
        if (rotationError > 0.01) {
            Fault(who + ": rests turned " + std::to_string(rotationError) + " degrees from yaw " +
                  std::to_string(yaw * 180 / 3.14159265358979323846));
        }
        const double extent = std::max(std::fabs(laid.pos.x), std::fabs(laid.pos.z));
        report_.maxExtent = std::max(report_.maxExtent, extent);
        // The limit for a centre is 0.8 - 0.025 = 0.775 in x or z.
        if (extent > kTableHalfWidth - 0.025) {
            Fault(who + ": off the table at " + Str(laid.pos));
        }

        // The tiles laid before stay as they were, but for the first tile's direction, which the
        // second tile sets.
        for (size_t i = 0; i + 1 < now.size(); ++i) {
            const Entry& was = line_[i];
            const Entry& is = now[i];
            const V3 expectDir = i == 0 ? firstDir : was.dir;
            if (is.tile != was.tile || !Same(is.pos, was.pos) || !Same(is.dir, expectDir) ||
                is.endOfLine != was.endOfLine || AngleBetween(is.rot, was.rot) > 1e-3) {
                Fault(who + ": line tile " + std::to_string(is.tile) +
                      " changed when it was laid (direction " + Str(is.dir) + ", expected " + Str(expectDir) +
                      ")");
            }
        }
        // The traced line becomes the new base even when faults were found, so later tiles are
        // judged from where this one really lies.
        line_ = std::move(now);
    }

    void Resync(const json& line) {
        line_.clear();
        for (const json& j : line) {
            line_.push_back(ReadEntry(j));
        }
    }

    LineCheckReport& report_;
    // Stays -1 until a start event, and labels the fault messages.
    long game_ = -1;
    bool left_ = false;
    std::vector<Pips> pips_;
    // The line as the last placement left it, in the order of laying, so the opening tile is at
    // index 0.
    std::vector<Entry> line_;
};

}  // namespace

// Feeds the events to one Checker in file order. What was counted before a failure stays in the
// report, even when the result is false.
bool CheckLineTrace(std::istream& in, LineCheckReport& report) {
    Checker checker(report);
    std::string text;
    long lineNo = 0;
    while (std::getline(in, text)) {
        ++lineNo;
        // Choices carry the line as it lies; the place and finished events hold all the checks
        // need, and skipping the rest keeps a long trace quick to read.
        // A writer stopped mid-line leaves a last line without its line end.
        if (in.eof() && !text.empty() && !json::accept(text)) {
            report.lastLineCut = true;
            break;
        }
        if (text.empty() || text.compare(0, 15, "{\"ev\":\"select\"") == 0) {
            continue;
        }
        try {
            checker.Event(json::parse(text));
        } catch (const std::exception& e) {
            // Catches both broken JSON and events that lack a field. Reading stops, since the
            // state after a lost event could not be relied on.
            std::fprintf(stderr, "line %ld of the trace cannot be read: %s\n", lineNo, e.what());
            return false;
        }
    }
    // A trace without a start event has checked nothing, so it does not count as read.
    return report.games > 0;
}

}  // namespace Sim
