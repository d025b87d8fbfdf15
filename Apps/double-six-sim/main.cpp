// double-six-sim: plays whole games headless with the real scene and components at full speed.
//
//   double-six-sim [--games N] [--seed S] [--mode one|two] [--trace FILE] [--frame-rate HZ]
//                  [--leave P]
//   double-six-sim --online --services URL [--name NAME] [--private | --code XXXXXX] [--seed S]
//                  [--trace FILE] [--timeout SECONDS] [--speed N] [--leave-after N]
//                  [--emoji-after N]
//
// --online plays one device of a match through double-six-services, on the wall clock: --private
// hosts a private match and prints "join code: XXXXXX"; --code joins one; neither is a public
// match. It exits 0 after the game's end and 1 with the text shown when the match fails.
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
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Apps/double-six-sim/OnlineSim.h"
#include "Apps/double-six-sim/Simulation.h"
#include "Platform/Net/DesktopOnline.h"

namespace {
void Usage() {
    std::fprintf(
        stderr,
        "usage: double-six-sim [--games N] [--seed S] [--mode one|two] [--trace FILE] [--frame-rate HZ]\n"
        "                      [--leave P]\n"
        "       double-six-sim --online --services URL [--name NAME] [--private | --code XXXXXX] [--seed S]\n"
        "                      [--trace FILE] [--timeout SECONDS] [--speed N] [--leave-after N] "
        "[--emoji-after N]\n");
}
bool Whole(const std::string& text, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= 0;
}
}  // namespace

int main(int argc, char** argv) {
    // The two options without a value are taken out first.
    bool online = false;
    Sim::OnlineOptions onlineOptions;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (i > 0 && a == "--online") {
            online = true;
        } else if (i > 0 && a == "--private") {
            onlineOptions.isPrivate = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    Sim::Options options;
    const int exitCode = Sim::ReadCommandLine(
        static_cast<int>(args.size()), args.data(), options,
        [&](const std::string& option, const std::string& value) {
            if (option == "--services") {
                onlineOptions.services = value;
                return true;
            }
            if (option == "--name") {
                onlineOptions.name = value;
                return true;
            }
            if (option == "--code") {
                onlineOptions.code = value;
                return value.size() == 6;
            }
            if (option == "--timeout") {
                char* end = nullptr;
                onlineOptions.timeoutSeconds = std::strtod(value.c_str(), &end);
                return !value.empty() && *end == '\0' && onlineOptions.timeoutSeconds > 0;
            }
            if (option == "--leave-after") {
                return Whole(value, onlineOptions.leaveAfter);
            }
            if (option == "--speed") {
                long speed = 0;
                if (!Whole(value, speed) || speed < 1 || speed > 100) {
                    return false;
                }
                onlineOptions.speed = static_cast<int>(speed);
                return true;
            }
            if (option == "--emoji-after") {
                return Whole(value, onlineOptions.emojiAfter);
            }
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
    if (online) {
        if (onlineOptions.services.empty() || (onlineOptions.isPrivate && !onlineOptions.code.empty())) {
            std::fprintf(stderr,
                         "double-six-sim: --online needs --services, and takes --private or --code\n");
            Usage();
            return 2;
        }
        onlineOptions.seed = options.seed;
        onlineOptions.tracePath = options.tracePath;
        return Sim::RunOnline(
            onlineOptions,
            [](Engine::Runtime& runtime, const std::string& address, Engine::OnlineServices& services,
               std::string& error) -> std::shared_ptr<void> {
                try {
                    auto desktop = std::make_shared<Platform::Net::DesktopOnline>(runtime, address);
                    services = desktop->Services();
                    return desktop;
                } catch (const std::exception& e) {
                    error = e.what();
                    return nullptr;
                }
            });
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
