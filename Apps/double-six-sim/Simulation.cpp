#include "Apps/double-six-sim/Simulation.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Apps/bots/Bots.h"
#include "Apps/command-line/CommandLine.h"
#include "Apps/double-six-sim/RunFolder.h"
#include "Apps/double-six-sim/Trace.h"
#include "Engine/AssetsDir.h"
#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Engine/UiEvents.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "Scene/DoubleSixScene.h"

namespace Sim {
namespace {

// The bot's choice goes through the screen like a player's: a press and a release at the screen
// point of the tile's centre, which the frame driver turns into a chosen tile by its ray cast.
// A tap that chooses nothing is counted and the choice made directly, so the game goes on. How far
// from the centre aimed at the tap lands is read from the frame driver's own cast.
void Tap(Engine::Runtime& runtime, Platform::Headless::HeadlessLoop& loop, Trace& trace, Domino* choice,
         Summary& summary, double until) {
    const Engine::Vector3 centre = choice->transform()->position();
    const Engine::Vector2 point = Bots::ScreenPoint(runtime, *choice);
    ++summary.taps;
    const long before = trace.selections;
    trace.tapHit = false;
    runtime.QueuePointerDown(point);
    runtime.QueuePointerUp(point);
    loop.Tick(until);
    if (trace.tapHit) {
        const float offset = Engine::Vector3::Distance(trace.tapPoint, centre);
        summary.maxTapOffset = std::max(summary.maxTapOffset, static_cast<double>(offset));
    }
    if (trace.selections == before) {
        ++summary.tapMisses;
        choice->gameScript->DominoSelected(choice);
    } else if (trace.lastSelected != choice) {
        ++summary.tapOthers;
    }
}

// The time to the next of the moments of a random process with `rate` moments per second on
// average (exponentially distributed gaps); infinity for a rate of zero.
double NextGap(Engine::Random& random, double rate) {
    if (rate <= 0) {
        return std::numeric_limits<double>::infinity();
    }
    const double u = static_cast<double>(random.NextU32()) / 4294967296.0;  // [0, 1)
    return -std::log1p(-u) / rate;
}

bool Shown(const Engine::SceneObject* o) {
    return o && o->activeInHierarchy();
}

// A tap at a random point of the screen, as a restless player makes one: a shown button under it
// is pressed (Back excepted, which the bot presses at moments of its own), a panel takes it, and
// otherwise it reaches the table, where it may hit a tile or nothing.
void RandomTap(Engine::Runtime& runtime, Platform::Headless::HeadlessLoop& loop, const Game& game,
               Engine::Random& random, Summary& summary, double until) {
    const Engine::Vector2 p{random.Range(0.0f, runtime.screenSize.x),
                            random.Range(0.0f, runtime.screenSize.y)};
    ++summary.randomTaps;
    if (runtime.ui().HitTest(p)) {
        Engine::SceneObject* target = runtime.ui().TargetAt(p);
        if (target && target != game.backButton) {
            if (auto* button = target->GetComponent<Engine::Button>()) {
                button->Press();
            }
        }
        return;
    }
    runtime.QueuePointerDown(p);
    runtime.QueuePointerUp(p);
    loop.Tick(until);
}

// Waits until the menu's home page is on screen (after the advert step of Back), then starts the
// game of the mode through the mode button and Play, and waits through Play's advert step.
bool StartFromMenu(Engine::Runtime& runtime, Platform::Headless::HeadlessLoop& loop, Scene::Built& built,
                   bool twoPlayer) {
    Game& game = *built.game;
    // The home page's first button is the game against the computer, the second two players.
    Engine::SceneObject* mode =
        game.optionButtons.size() > 1 ? game.optionButtons[twoPlayer ? 1 : 0] : nullptr;
    if (!loop.RunUntil([&] { return Shown(mode); }, 120)) {
        return false;
    }
    Engine::Button* play = built.ButtonNamed(runtime, "PlayButton");
    if (!mode->GetComponent<Engine::Button>()->Press() || !play || !play->Press()) {
        return false;
    }
    return loop.RunUntil([&] { return !game.isMenu; }, 120);
}

// What a game left by Back may no longer do or show: the check made once Back's advert step is
// over, and again after some seconds in which nothing of the old game may happen.
void CheckLeftGame(Platform::Headless::HeadlessLoop& loop, Scene::Built& built, Trace& trace, long gameNo,
                   double leftAt, Summary& summary) {
    Game& game = *built.game;
    auto fault = [&](const std::string& what) {
        ++summary.leaveFaults;
        if (summary.firstLeaveFaults.size() < 20) {
            char head[96];
            std::snprintf(head, sizeof head, "game %ld, left at %.3f s: ", gameNo, leftAt);
            summary.firstLeaveFaults.push_back(head + what);
        }
    };
    auto look = [&](const std::string& when) {
        auto expect = [&](bool ok, const char* what) {
            if (!ok) {
                fault(std::string(what) + " " + when);
            }
        };
        bool home = game.optionButtons.size() >= 3;
        for (size_t i = 0; i < 3 && i < game.optionButtons.size(); ++i) {
            home = home && Shown(game.optionButtons[i]);
        }
        expect(game.isMenu && game.gameFinished && home, "the menu's home page is not on screen");
        expect(!Shown(game.backButton), "the back button shows on the home page");
        expect(!game.screen || (game.screen->alpha == 0 && !game.screen->IsFading()),
               "the cover is not clear");
        expect(!game.showTrophy && (!game.trophy || game.trophy->localScale() == Engine::Vector3::zero()),
               "the trophy shows");
        expect(!game.winnerBack || game.winnerBack->transform()->localScale() == Engine::Vector3{0, 0, 1},
               "the winner panel shows");
        expect(!game.winSound || !game.winSound->IsScheduled(), "the win sound is still to play");
        expect(!game.moveArm && !game.rotateDomino && !game.rotateDomino2, "an arm or a tile is in motion");
        expect(!game.showSelection && Bots::Offered(game).empty(), "a tile is selectable");
        expect(!game.waitingNext && !Shown(game.nextButton), "the hand-over panel shows");
        expect(game.RunningGameSequences() == 0, "a sequence of the left game still runs");
    };

    // Through the advert step of Back: the home page follows it.
    if (!loop.RunUntil([&] { return !built.networkManager || !built.networkManager->showingAd; }, 120)) {
        fault("the advert step of Back never ended");
        return;
    }
    look("after Back");
    // The first frame on the menu lays the forearms at rest (the late pass does so whenever no arm
    // travels); from then on nothing may move.
    loop.Tick();
    std::vector<Engine::Vector3> poses;
    for (const Domino* d : game.dominoes) {
        poses.push_back(d->transform()->position());
    }
    for (const Engine::Transform* a : game.arm) {
        poses.push_back(a ? a->position() : Engine::Vector3{});
    }
    poses.push_back(game.cam ? game.cam->position() : Engine::Vector3{});
    const long late = trace.lateEvents;
    loop.RunFor(3);
    look("3 s after Back");
    std::vector<Engine::Vector3> now;
    for (const Domino* d : game.dominoes) {
        now.push_back(d->transform()->position());
    }
    for (const Engine::Transform* a : game.arm) {
        now.push_back(a ? a->position() : Engine::Vector3{});
    }
    now.push_back(game.cam ? game.cam->position() : Engine::Vector3{});
    for (size_t i = 0; i < now.size() && i < poses.size(); ++i) {
        if (now[i] != poses[i]) {
            const size_t tiles = game.dominoes.size();
            fault(i < tiles       ? "tile " + std::to_string(i) + " moved after Back"
                  : i < tiles + 2 ? "arm " + std::to_string(i - tiles) + " moved after Back"
                                  : std::string("the camera moved after Back"));
        }
    }
    if (trace.lateEvents != late) {
        fault("the game went on after Back (" + std::to_string(trace.lateEvents - late) + " events)");
    }
}

}  // namespace

bool Run(const Options& options, Summary& summary) {
    FILE* out = nullptr;
    if (!options.tracePath.empty()) {
        out = std::fopen(options.tracePath.c_str(), "w");
        if (!out) {
            summary.error = "cannot write the trace " + options.tracePath + ": " + std::strerror(errno);
            return false;
        }
    }
    // A write that fails (a full disk) is told once and ends the run: the trace would be lost.
    auto traceFailed = [&] {
        if (!out || (!std::ferror(out) && std::fflush(out) == 0)) {
            return false;
        }
        summary.error = "writing the trace " + options.tracePath + " failed: " + std::strerror(errno);
        return true;
    };
    Engine::Log::SetPrintLevel(Engine::LogLevel::Error);

    Engine::Runtime runtime(options.seed);
    runtime.systemLanguage = "en";
    runtime.screenSize = {1280, 720};
    // The sim keeps its settings in a folder of the run's own, never the user's.
    const RunFolder folder;
    Scene::AppServices services(runtime, Engine::AssetsDir(DS_ASSETS_DIR), folder.SettingsFile());
    auto built = Scene::Build(runtime);
    Game& game = *built->game;
    Engine::Random bot(options.seed ^ 0xB07B07ull);
    Trace trace(game, out);
    game.observer = &trace;
    Platform::Headless::HeadlessLoop loop(
        runtime, options.frameRate > 0 ? static_cast<float>(1.0 / options.frameRate) : 1.0f / 60.0f);
    loop.SetAlwaysJump(options.frameRate <= 0);
    Engine::Button* next = built->ButtonNamed(runtime, "NextButton");
    Engine::Button* back = built->ButtonNamed(runtime, "BackButton");

    runtime.Frame(0);  // start-up of every component
    // The moments of Back presses and random taps come from a source of their own, so the bot's
    // choices stay those of the same seed without them.
    Engine::Random monkey(options.seed ^ 0x1EAF5EEDull);
    const bool leaving = options.leave > 0;
    std::clock_t c0 = std::clock();
    bool failed = false;
    for (long g = 0; g < options.games; ++g) {
        if (options.stop && *options.stop) {
            summary.interrupted = true;
            break;
        }
        trace.game = g;
        trace.winner = -1;
        if (leaving) {
            if (!StartFromMenu(runtime, loop, *built, options.twoPlayer)) {
                std::fprintf(stderr, "double-six-sim: game %ld could not be started from the menu\n", g);
                ++summary.unfinished;
                ++summary.games;
                continue;
            }
        } else {
            game.gameMode = options.twoPlayer ? Game::GameMode::twoPlayer : Game::GameMode::onePlayer;
            game.playerNames = {"Bot", options.twoPlayer ? "Bot 2" : "Computer"};
            game.StartGame();
        }
        const double deadline = runtime.time() + options.maxSecondsPerGame;
        double nextBack = runtime.time() + NextGap(monkey, options.leave);
        double nextTap = runtime.time() + NextGap(monkey, 10 * options.leave);
        bool leftIt = false;
        std::vector<Domino*> offered;
        while (!game.gameFinished && runtime.time() < deadline) {
            const double now = runtime.time();
            if (now >= nextBack) {
                nextBack = now + NextGap(monkey, options.leave);
                if (back && Shown(back->gameObject())) {
                    trace.Left();
                    back->Press();
                    leftIt = true;
                    break;
                }
            }
            if (now >= nextTap) {
                nextTap = now + NextGap(monkey, 10 * options.leave);
                RandomTap(runtime, loop, game, monkey, summary, std::min(nextBack, nextTap));
                continue;
            }
            const double until = std::min(nextBack, nextTap);
            if (game.waitingNext && next) {
                next->Press();
                continue;
            }
            if (Bots::MayChoose(game)) {
                offered = Bots::Offered(game);
                if (!offered.empty()) {
                    Tap(runtime, loop, trace, Bots::Choose(offered, bot), summary, until);
                    continue;
                }
            }
            if (!loop.Tick(until) && !Bots::MayChoose(game) && !game.waitingNext) {
                break;  // nothing left to happen
            }
        }
        ++summary.games;
        if (leftIt) {
            ++summary.left;
            CheckLeftGame(loop, *built, trace, g, runtime.time() - trace.StartTime(), summary);
            continue;
        }
        if (!game.gameFinished || trace.winner < 0) {
            ++summary.unfinished;
            std::fprintf(stderr, "double-six-sim: game %ld did not finish\n", g);
        } else {
            ++summary.wins[trace.winner];
            if (!game.playerDominoes[0].empty() && !game.playerDominoes[1].empty()) {
                ++summary.blocked;
            }
        }
        // Let the winner display finish, then leave to the menu.
        loop.RunUntil([&] { return back && back->gameObject()->activeSelf() && !runtime.IsAnimating(); }, 10);
        if (back) {
            back->Press();
        }
        if (traceFailed()) {
            failed = true;
            break;
        }
        if (options.progress) {
            options.progress(summary.games);
        }
    }
    summary.cpuSeconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    summary.selections = trace.selections;
    summary.voidDeals = trace.voidDeals;
    game.observer = nullptr;
    if (out) {
        // fflush can pass where the last bytes only fail on closing.
        if (!failed && std::fclose(out) != 0) {
            summary.error = "writing the trace " + options.tracePath + " failed: " + std::strerror(errno);
            failed = true;
        } else if (failed) {
            std::fclose(out);
        }
    }
    return !failed;
}

std::vector<CommandLine::Flag> SharedFlags(Options& options, long minGames) {
    return {
        CommandLine::WholeNumber("--games", "N",
                                 "games to play, " + std::to_string(minGames) + " to " +
                                     std::to_string(kMaxGames) + " (default " +
                                     std::to_string(options.games) + ")",
                                 options.games, minGames, kMaxGames),
        CommandLine::Unsigned("--seed", "S",
                              "seed of every random draw: the same seed plays the same games (default 1)",
                              options.seed),
        CommandLine::Number(
            "--frame-rate", "HZ",
            "virtual frames per second while anything moves, 0 to 10000 (0: from wait to wait; "
            "default 60)",
            options.frameRate, 0, 10000),
    };
}

}  // namespace Sim
