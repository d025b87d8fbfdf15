// Checks a sim trace's line of play against the line geometry, worked out afresh from each laid
// tile, the tile it joined and the order of placing: every line tile's position, direction, turn
// flag and resting rotation, that earlier tiles stay put, and that the line stays on the table.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace Sim {

struct LineCheckReport {
    long games = 0;
    long placements = 0;
    long turns = 0;                        // placements at a turn
    long left = 0;                         // games left by Back ("left" events)
    long faults = 0;                       // every mismatch found
    std::vector<std::string> firstFaults;  // the first few, described
    double maxPositionError = 0;           // largest distance from the expected centre
    double maxRotationError = 0;           // largest angle, degrees, from the expected rotation
    double maxExtent = 0;                  // largest |x| or |z| of a line tile's centre
    bool lastLineCut = false;              // the trace ended inside a line (an interrupted run)
};

// The table top's half-width: a line tile's centre must stay this far inside, less half a tile.
inline constexpr double kTableHalfWidth = 0.8;

// A game that was left writes nothing more: any event of it after its "left" is a fault.
// Reads JSON Lines from `in`; select events are passed over (the line does not move between
// placements, which the place and finished events show). False when the trace cannot be read at all (a line
// that is not JSON, or no games); faults in the line are counted in the report. A last line cut
// short (no line end, not JSON) is left out and told by report.lastLineCut.
bool CheckLineTrace(std::istream& in, LineCheckReport& report);

}  // namespace Sim
