// double-six-sim: plays whole games headless with the real scene and components at full speed.
//
//   double-six-sim [--games N] [--seed S] [--mode one|two] [--trace FILE] [--frame-rate HZ]
//                  [--leave P]
//   double-six-sim --online --services URL [--name NAME] [--private | --code XXXXXX] [--seed S]
//                  [--trace FILE] [--timeout SECONDS] [--speed N] [--leave-after N] [--emoji-after N]
//   double-six-sim --online --services URL --monkey N --code-file FILE [--private] [--seed S] [--speed N]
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
// Prints one summary line, and a line on stderr when a tap chose nothing or another tile. On a
// terminal the games played so far are shown on stderr; Ctrl-C ends the run after the current
// game, with the summary of the games played and a trace of whole lines.
//
// --leave P makes the bot restless: on average P times per virtual second it presses Back while
// a game runs, and ten times as often it taps a random screen point, at moments of its own random
// source whatever the frame rate; every game then starts from the menu's mode button and Play.
// After each Back it checks that the menu is back with nothing of the left game acting or shown,
// and reports on stderr (exit status 1) what it found.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "Apps/double-six-sim/OnlineMonkey.h"
#include "Apps/double-six-sim/OnlineSim.h"
#include "Apps/double-six-sim/Simulation.h"
#include "Platform/Net/DesktopOnline.h"
#include "Platform/Net/HttpClient.h"
#include "Scene/DoubleSixScene.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
}

}  // namespace

int main(int argc, char** argv) {
    Sim::Options options;
    std::vector<CommandLine::Flag> flags = Sim::SharedFlags(options, 0);
    flags.insert(
        flags.begin() + 2,
        {{"--mode", "one|two",
          "one: the bot against the computer; two: the bot plays both players (default one)", "one or two",
          [&](const std::string& v) {
              options.twoPlayer = v == "two";
              return v == "one" || v == "two";
          }},
         {"--trace", "FILE", "write every event as JSON Lines to FILE (default: no trace)", "a file name",
          [&](const std::string& v) {
              options.tracePath = v;
              return !v.empty();
          }}});
    flags.push_back(
        CommandLine::Number("--leave", "P",
                            "Back presses per virtual second while a game runs, 0 to 100, with ten "
                            "times as many random taps (default 0: never)",
                            options.leave, 0, 100));
    bool online = false;
    Sim::OnlineOptions onlineOptions;
    // The online options given, which mean nothing without --online.
    std::vector<std::string> onlineOnly;
    auto onlineFlag = [&onlineOnly](CommandLine::Flag f) {
        f.take = [&onlineOnly, name = f.name, take = std::move(f.take)](const std::string& v) {
            onlineOnly.push_back(name);
            return take(v);
        };
        return f;
    };
    flags.push_back({"--online", "", "play one device of an online match through double-six-services", "",
                     [&](const std::string&) { return online = true; }});
    flags.push_back({"--services", "URL",
                     "online: the services' address, http://HOST[:PORT] or https://HOST[:PORT]",
                     "http://HOST[:PORT] or https://HOST[:PORT]", [&](const std::string& v) {
                         Platform::Net::ServiceAddress address;
                         std::string why;
                         onlineOptions.services = v;
                         onlineOnly.push_back("--services");
                         return Platform::Net::ParseServiceAddress(v, &address, &why);
                     }});
    std::string caFile;
    flags.push_back(onlineFlag({"--ca-file", "FILE",
                                "online: certificates (PEM) trusted for https and wss beside the system's "
                                "store, for a private CA (default: DS_CA_FILE, else none)",
                                "a readable PEM file", [&](const std::string& v) {
                                    caFile = v;
                                    return !v.empty() && std::ifstream(v).good();
                                }}));
    flags.push_back({"--name", "NAME", "online: the player's name (default: none, the default name)",
                     "a name", [&](const std::string& v) {
                         onlineOptions.name = v;
                         onlineOnly.push_back("--name");
                         return true;
                     }});
    flags.push_back({"--private", "", "online: host a private match and print its join code", "",
                     [&](const std::string&) {
                         onlineOnly.push_back("--private");
                         return onlineOptions.isPrivate = true;
                     }});
    flags.push_back(
        {"--code", "XXXXXX", "online: join the private match of this code",
         "6 characters of the keypad's " + std::string(Scene::kJoinCodeAlphabet), [&](const std::string& v) {
             onlineOptions.code = v;
             onlineOnly.push_back("--code");
             return v.size() == 6 && v.find_first_not_of(Scene::kJoinCodeAlphabet) == std::string::npos;
         }});
    flags.push_back(onlineFlag(CommandLine::Number("--timeout", "SECONDS",
                                                   "online: the longest run, wall clock (default 600)",
                                                   onlineOptions.timeoutSeconds, 1, 86400)));
    flags.push_back(
        onlineFlag(CommandLine::WholeNumber("--speed", "N",
                                            "online, for tests: frames of game time per frame of wall clock, "
                                            "1 to 100 (default 1)",
                                            onlineOptions.speed, 1, 100)));
    flags.push_back(onlineFlag(CommandLine::WholeNumber(
        "--leave-after", "N", "online, for tests: press Back after N own choices (default: never)",
        onlineOptions.leaveAfter, 0, 1000)));
    flags.push_back(onlineFlag(CommandLine::WholeNumber(
        "--emoji-after", "N", "online, for tests: send an emoji after N own choices (default: never)",
        onlineOptions.emojiAfter, 0, 1000)));
    long monkeyMatches = 0;
    std::string codeFile;
    flags.push_back(CommandLine::WholeNumber(
        "--monkey", "N",
        "online: play N private matches one after another, pressing Back and pausing the app at random "
        "moments; after each, a local game's first tap must be taken (with --private: the host, writing "
        "each join code to --code-file; without: the joiner, reading it)",
        monkeyMatches, 1, 100000));
    flags.push_back({"--code-file", "FILE", "online, --monkey: where the host writes its join codes",
                     "a file name", [&](const std::string& v) {
                         codeFile = v;
                         return !v.empty();
                     }});
    const int exitCode = CommandLine::Read(
        argc, argv, "double-six-sim",
        "Plays whole games headless and prints one summary line: games, wins of player 0 (the bot) and of\n"
        "player 1 (the computer, or the second bot with --mode two), blocked games, void deals, choices\n"
        "made, CPU seconds and games per second.",
        flags);
    if (exitCode >= 0) {
        return exitCode;
    }
    if (!online && !onlineOnly.empty()) {
        std::fprintf(stderr, "double-six-sim: %s is an option of online play: give --online too\n",
                     onlineOnly.front().c_str());
        return 2;
    }
    if (online) {
        if (onlineOptions.services.empty()) {
            std::fprintf(
                stderr,
                "double-six-sim: --online needs --services http://HOST[:PORT] or https://HOST[:PORT]\n");
            return 2;
        }
        if (onlineOptions.isPrivate && !onlineOptions.code.empty()) {
            std::fprintf(stderr, "double-six-sim: --private (host) and --code (join) exclude each other\n");
            return 2;
        }
        auto desktopBackend = [&caFile](Engine::Runtime& runtime, const std::string& address,
                                        Engine::OnlineServices& services,
                                        std::string& error) -> std::shared_ptr<void> {
            try {
                auto desktop = std::make_shared<Platform::Net::DesktopOnline>(
                    runtime, address, Platform::Net::RelayTransportSettings{}, caFile);
                services = desktop->Services();
                return desktop;
            } catch (const std::exception& e) {
                error = e.what();
                return nullptr;
            }
        };
        if (monkeyMatches > 0) {
            if (codeFile.empty()) {
                std::fprintf(stderr, "double-six-sim: --monkey needs --code-file\n");
                return 2;
            }
            Sim::MonkeyOptions monkey;
            monkey.services = onlineOptions.services;
            monkey.host = onlineOptions.isPrivate;
            monkey.codeFile = codeFile;
            monkey.matches = monkeyMatches;
            monkey.seed = options.seed;
            monkey.speed = onlineOptions.speed;
            return Sim::RunMonkey(monkey, desktopBackend);
        }
        onlineOptions.seed = options.seed;
        onlineOptions.tracePath = options.tracePath;
        return Sim::RunOnline(onlineOptions, desktopBackend);
    }

    // On a terminal, how far the run is, at most a few times a second.
    const bool showProgress = ::isatty(STDERR_FILENO) == 1 && options.games > 1;
    auto lastShown = std::chrono::steady_clock::now();
    if (showProgress) {
        options.progress = [&](long played) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastShown >= std::chrono::milliseconds(250) || played == options.games) {
                lastShown = now;
                std::fprintf(stderr, "\r%ld of %ld games", played, options.games);
            }
        };
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    sigaction(SIGINT, &action, nullptr);
    options.stop = &interrupted;

    Sim::Summary s;
    const bool ok = Sim::Run(options, s);
    if (showProgress) {
        std::fputs("\r\033[K", stderr);
    }
    if (!ok) {
        std::fprintf(stderr, "double-six-sim: %s\n", s.error.c_str());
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
    std::printf(" (player 0 is the bot, player 1 %s)\n",
                options.twoPlayer ? "the second bot" : "the computer");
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
    if (s.interrupted) {
        std::fprintf(stderr, "double-six-sim: interrupted after %ld of %ld games\n", s.games, options.games);
        return 130;
    }
    return s.unfinished == 0 && s.leaveFaults == 0 ? 0 : 1;
}
