// double-six-line-check: plays games with double-six-sim's bots and checks every line tile of
// the trace against the line geometry worked out afresh from the tile it joined.
//
//   double-six-line-check [--games N] [--seed S] [--mode one|two|both] [--frame-rate HZ]
//   double-six-line-check --trace FILE      checks a trace written by double-six-sim
//   double-six-line-check ... --show G   also draws game G's final line from above
//
// Prints one line per mode with the figures; exits 1 when a fault is found. The drawing is the
// table seen from player 0's side (+z up the page, +x to the right), one character 6.25 mm wide
// and 12.5 mm deep: each tile shows its top number on its top half, '#' where tiles overlap, ':'
// the square in which the line runs straight.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Apps/double-six-sim/LineCheck.h"
#include "Apps/double-six-sim/Simulation.h"

namespace {

// Draws the line of play as it lies at the end of game `game` in the trace.
bool Draw(const std::string& path, long game, const std::string& what) {
    std::ifstream in(path);
    std::string text;
    nlohmann::json tiles, line;
    while (std::getline(in, text)) {
        if (text.compare(0, 15, "{\"ev\":\"select\"") == 0) {
            continue;
        }
        const nlohmann::json ev = nlohmann::json::parse(text, nullptr, false);
        if (ev.is_discarded() || !ev.contains("game") || ev["game"] != game) {
            continue;
        }
        if (ev["ev"] == "start") {
            tiles = ev.at("tiles");
        } else if (ev.contains("line")) {
            line = ev.at("line");
        }
    }
    if (tiles.is_null() || line.is_null()) {
        std::fprintf(stderr, "double-six-line-check: no line for game %ld in %s\n", game, what.c_str());
        return false;
    }
    constexpr int kCols = 80, kRows = 40;
    constexpr double kCellX = 0.00625, kCellZ = 0.0125, kHalf = 0.25;
    std::vector<std::string> rows(kRows, std::string(kCols, ' '));
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            const double x = -kHalf + (c + 0.5) * kCellX, z = kHalf - (r + 0.5) * kCellZ;
            const bool onSquare = (std::fabs(std::fabs(x) - 0.195) < kCellX / 2 && std::fabs(z) < 0.195) ||
                                  (std::fabs(std::fabs(z) - 0.195) < kCellZ / 2 && std::fabs(x) < 0.195);
            int count = 0;
            char mark = onSquare ? ':' : '.';
            for (const auto& t : line) {
                // A tile lies flat: its rotation is a yaw; its local z is its long axis, top half +z.
                const double yaw =
                    2 * std::atan2(t.at("rot").at(1).get<double>(), t.at("rot").at(3).get<double>());
                const double dx = x - t.at("pos").at(0).get<double>(),
                             dz = z - t.at("pos").at(2).get<double>();
                const double lx = dx * std::cos(yaw) - dz * std::sin(yaw);
                const double lz = dx * std::sin(yaw) + dz * std::cos(yaw);
                if (std::fabs(lx) < 0.0125 && std::fabs(lz) < 0.025) {
                    const auto& pips = tiles.at(t.at("tile").get<size_t>());
                    mark = static_cast<char>('0' +
                                             (lz > 0 ? pips.at(0).get<int>() : pips.at(1).get<int>()) % 10);
                    ++count;
                }
            }
            rows[static_cast<size_t>(r)][static_cast<size_t>(c)] = count > 1 ? '#' : mark;
        }
    }
    std::printf("%s game %ld: %zu tiles on the line, seen from player 0\n", what.c_str(), game, line.size());
    for (const std::string& r : rows) {
        std::printf("%s\n", r.c_str());
    }
    return true;
}

bool Show(const std::string& path, long game, const std::string& what) {
    try {
        return Draw(path, game, what);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "double-six-line-check: cannot draw game %ld from %s: %s\n", game, what.c_str(),
                     e.what());
        return false;
    }
}

// Checks the trace at `path`; `what` names it in the report and the errors.
bool Report(const std::string& what, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "double-six-line-check: cannot read the trace %s: %s\n", what.c_str(),
                     std::strerror(errno));
        return false;
    }
    Sim::LineCheckReport r;
    if (!Sim::CheckLineTrace(in, r)) {
        std::fprintf(stderr, "double-six-line-check: the trace %s holds no game that can be checked\n",
                     what.c_str());
        return false;
    }
    if (r.lastLineCut) {
        std::fprintf(stderr,
                     "double-six-line-check: the last line of %s is cut short (the run that wrote it was "
                     "stopped); every whole line is checked\n",
                     what.c_str());
    }
    std::printf(
        "%s games %ld placements %ld turns %ld faults %ld maxPositionError %.3g maxRotationErrorDegrees %.3g "
        "maxExtent %.4f\n",
        what.c_str(), r.games, r.placements, r.turns, r.faults, r.maxPositionError, r.maxRotationError,
        r.maxExtent);
    for (const std::string& f : r.firstFaults) {
        std::printf("  %s\n", f.c_str());
    }
    return r.faults == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Sim::Options options;
    options.games = 200;
    std::string mode = "both", trace;
    long show = -1;
    std::vector<CommandLine::Flag> flags = Sim::SharedFlags(options, 1);
    flags.insert(flags.begin() + 2,
                 {{"--mode", "one|two|both",
                   "play against the computer, with two bots, or both one after the other (default both)",
                   "one, two or both",
                   [&](const std::string& v) {
                       mode = v;
                       return mode == "one" || mode == "two" || mode == "both";
                   }},
                  {"--trace", "FILE", "check the trace FILE written by double-six-sim instead of playing",
                   "a file name", [&](const std::string& v) {
                       trace = v;
                       return !v.empty();
                   }}});
    flags.push_back(CommandLine::WholeNumber("--show", "G",
                                             "draw game G's final line from above (games count from 0)", show,
                                             0, Sim::kMaxGames - 1));
    const int exitCode = CommandLine::Read(
        argc, argv, "double-six-line-check",
        "Plays games with double-six-sim's bots (or reads --trace FILE) and checks every line tile of the\n"
        "trace against the line geometry worked out afresh from the tile it joined. Prints one line per\n"
        "mode with the figures; exits with status 1 when a fault is found.",
        flags);
    if (exitCode >= 0) {
        return exitCode;
    }
    if (!trace.empty()) {
        const bool ok = Report(trace, trace);
        return (show < 0 || Show(trace, show, trace)) && ok ? 0 : 1;
    }
    if (show >= options.games) {
        std::fprintf(stderr, "double-six-line-check: --show %ld names no game played: G is from 0 to %ld\n",
                     show, options.games - 1);
        return 2;
    }
    bool ok = true;
    for (bool two : {false, true}) {
        if ((mode == "one" && two) || (mode == "two" && !two)) {
            continue;
        }
        const std::string what = std::string("mode ") + (two ? "two" : "one");
        options.twoPlayer = two;
        options.tracePath =
            (std::filesystem::temp_directory_path() /
             ("double-six-line-check-" + std::to_string(::getpid()) + (two ? "-two" : "-one") + ".jsonl"))
                .string();
        Sim::Summary s;
        if (!Sim::Run(options, s)) {
            std::fprintf(stderr, "double-six-line-check: %s\n", s.error.c_str());
            std::filesystem::remove(options.tracePath);
            return 1;
        }
        std::printf(
            "mode %s taps %ld choseNothing %ld choseAnother %ld farthestHitFromCentre %.4f unfinished %ld\n",
            two ? "two" : "one", s.taps, s.tapMisses, s.tapOthers, s.maxTapOffset, s.unfinished);
        ok = ok && s.unfinished == 0 && s.tapMisses == 0 && s.tapOthers == 0;
        ok = Report(what, options.tracePath) && ok;
        if (show >= 0) {
            ok = Show(options.tracePath, show, what) && ok;
        }
        std::filesystem::remove(options.tracePath);
    }
    return ok ? 0 : 1;
}
