/*
 * Takes one headless device through a single online match, from the menu to the result. RunOnline
 * sets up the trace file, runtime, services and scene in that order, presses the menu's buttons by
 * name, then loops on wall-clock ticks. Each tick steps the game first, then looks for an end, and
 * only then acts for the bot, so a choice is made on the current state. A Trace set as the game's
 * observer reports the winner and whether a tap was taken. The loop leaves its verdict in an exit
 * code and a failure text, which the closing steps report before the lobby is left and the hooks
 * are removed.
 */
#include "Apps/double-six-sim/OnlineSim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Apps/bots/Bots.h"
#include "Apps/double-six-sim/RunFolder.h"
#include "Apps/double-six-sim/Trace.h"
#include "Engine/AssetsDir.h"
#include "Engine/BuildSettings.h"
#include "Engine/Log.h"
#include "Engine/PlayerPrefs.h"
#include "Engine/UiEvents.h"
#include "Scene/DoubleSixScene.h"
#include "Scripts/MatchMakingService.h"

namespace Sim {

namespace {
using Clock = std::chrono::steady_clock;
using Ev = MyNetworkManagerBase::NetworkEvents;

// Fails only when the scene has no such button; whether the button is showing is not checked.
bool Press(Scene::Built& built, Engine::Runtime& runtime, const std::string& name) {
    Engine::Button* b = built.ButtonNamed(runtime, name);
    if (!b) {
        std::fprintf(stderr, "double-six-sim: the scene has no button %s\n", name.c_str());
        return false;
    }
    b->Press();
    return true;
}
}  // namespace

int RunOnline(const OnlineOptions& options, const OnlineBackendFactory& backend) {
    FILE* out = nullptr;
    // Opened before anything else is built, so a bad path ends the run early. With no path the
    // file stays null, and the trace is handed that null.
    if (!options.tracePath.empty()) {
        out = std::fopen(options.tracePath.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "double-six-sim: cannot write %s\n", options.tracePath.c_str());
            return 2;
        }
    }
    Engine::Log::SetPrintLevel(Engine::LogLevel::Warning);

    Engine::Runtime runtime(options.seed);
    runtime.systemLanguage = "en";
    runtime.screenSize = {1280, 720};
    runtime.versionText =
        Engine::BuildSettings::Load(Engine::AssetsDir(DS_ASSETS_DIR) + "/settings.json").version;
    const RunFolder folder;
    Scene::AppServices services(runtime, Engine::AssetsDir(DS_ASSETS_DIR), folder.SettingsFile());
    // Stored before the scene is built, so the name is in place when its scripts start.
    if (!options.name.empty()) {
        services.prefs().SetString("Player1Name", options.name);
    }

    Engine::OnlineServices online;
    std::string error;
    // The returned owner must live as long as the services are used, so it is held here until the
    // function returns. The trace file is already open by now and has to be closed on the failing
    // path.
    std::shared_ptr<void> owner = backend ? backend(runtime, options.services, online, error) : nullptr;
    if (!owner) {
        std::fprintf(stderr, "double-six-sim: %s\n", error.empty() ? "no online services" : error.c_str());
        if (out) {
            std::fclose(out);
        }
        return 2;
    }
    online.scheduler = &runtime.scheduler();
    Engine::OnlineServices::SetCurrent(&online);

    // Starts as a failure, so a break from the loop that sets nothing counts as one. Besides 0 and
    // 1, the value 3 is used inside this function for a leave by Back.
    int exitCode = 1;
    std::string failure;
    {
        auto built = Scene::Build(runtime);
        Game& game = *built->game;
        MyNetworkManager& net = *built->networkManager;
        Trace trace(game, out);
        trace.FlushEachLine(true);
        game.observer = &trace;
        bool failed = false;
        net.eventObserver = [&](Ev e) {
            if (e == Ev::WrongCode || e == Ev::Error || e == Ev::NoConnection) {
                failed = true;
            }
            if (e == Ev::Waiting) {
                std::printf("waiting for another player\n");
                std::fflush(stdout);
            }
        };
        // Read only once a winner is known, to end the wait for the other device; before that, a
        // lost match is noticed through the failed flag or the game's own state.
        bool peerGone = false;
        if (online.network) {
            online.network->OnClientDisconnectCallback.Subscribe([&](uint64_t) { peerGone = true; });
            online.network->OnTransportFailure.Subscribe([&](const std::string&) { peerGone = true; });
        }

        runtime.Frame(0);  // start-ups: the sign-in starts
        // The menu as a player goes through it: online, the kind of match, the code, Play.
        bool ok = Press(*built, runtime, "Option2") &&
                  Press(*built, runtime, options.isPrivate || !options.code.empty() ? "Option4" : "Option3");
        // A code alone is enough to have chosen Option4 above, even when isPrivate is false.
        if (ok && !options.code.empty()) {
            ok = Press(*built, runtime, "OpenKeypad");
            for (char c : options.code) {
                ok = ok && Press(*built, runtime, std::string("Key ") + c);
            }
            ok = ok && Press(*built, runtime, "KeypadDone");
        }
        ok = ok && Press(*built, runtime, "PlayButton");
        if (!ok) {
            failure = "the menu could not be worked";
        }

        // The bot draws from its own generator, so its picks do not shift with the number of draws
        // the game makes.
        Engine::Random bot(options.seed ^ 0xB07B07ull);
        const Clock::time_point start = Clock::now();
        Clock::time_point last = start;
        Clock::time_point finishedAt{};
        bool codeShown = false, finished = false, emojiSent = false, left = false;
        long ownChoices = 0;
        long selectionsBefore = 0;
        int pendingTapFrames = 0;
        Domino* aimed = nullptr;
        const auto frame = std::chrono::milliseconds(16);

        // When the menu could not be worked the loop is skipped, and the failure is reported below
        // with exit code 1.
        while (ok) {
            std::this_thread::sleep_until(last + frame);
            const Clock::time_point now = Clock::now();
            const double dt = std::min(0.1, std::chrono::duration<double>(now - last).count());
            last = now;
            // Speed repeats whole frames rather than stretching one: a 16 ms tick at speed 20 runs
            // twenty frames of 0.016 s, 0.32 s of game time.
            for (int i = 0; i < std::max(1, options.speed); ++i) {
                runtime.Frame(dt);
            }

            if (!codeShown && game.showJoinCode && game.showJoinCode->gameObject()->activeSelf() &&
                !game.showJoinCode->text.empty()) {
                codeShown = true;
                std::printf("join code: %s\n", game.showJoinCode->text.c_str());
                std::fflush(stdout);
            }
            // An event that ends the session, or the error look in the message box on the menu
            // (the other device broke the rules before the game).
            if (failed || (game.isMenu && game.messageBox && game.messageBox->activeSelf() &&
                           game.loadingIndicator && game.loadingIndicator->sprite == game.errorSprite)) {
                failure = game.messageText ? game.messageText->text : "the match failed";
                break;
            }
            // Must come before the next test, which takes a finished game without a recorded
            // winner as a failure.
            if (!finished && trace.winner >= 0) {
                finished = true;
                finishedAt = now;
            }
            if (!finished && !game.isMenu && game.gameFinished) {
                // Ended without a winner: the other device left, or this one lost its link.
                failure = game.messageText ? game.messageText->text : "the game ended";
                break;
            }
            if (finished) {
                // The other device may still be replaying the last choices: stay until it leaves,
                // or a while.
                if (peerGone || now - finishedAt > std::chrono::seconds(10)) {
                    exitCode = 0;
                    break;
                }
                // From here on nothing is tapped and the timeout is no longer tested; the ten
                // seconds above bound the wait instead.
                continue;
            }
            if (now - start > std::chrono::duration<double>(options.timeoutSeconds)) {
                failure = "timed out; the screen shows: " + (game.messageText ? game.messageText->text : "");
                break;
            }
            // A tap gets three ticks to show up as a selection, counted 3, 2, 1, 0. If none came
            // by the third, the aimed tile is chosen directly, provided it is still selectable and
            // the bot may choose. Either way it counts as one own choice, and no new tap is made
            // while this one is pending.
            if (pendingTapFrames > 0) {
                // Holds the countdown still, so ticks spent with the other device away do not use
                // up the tap's three.
                if (game.peerAway && trace.selections == selectionsBefore) {
                    continue;  // a tap while away goes nowhere; the choice is made once the link is back
                }
                if (trace.selections != selectionsBefore || --pendingTapFrames == 0) {
                    if (trace.selections == selectionsBefore && aimed && aimed->isSelectable &&
                        Bots::MayChoose(game)) {
                        game.DominoSelected(aimed);  // the tap chose nothing: choose directly
                    }
                    pendingTapFrames = 0;
                    ++ownChoices;
                }
                continue;
            }
            // With leaveAfter at 0 this holds on the first tick that gets here, even while the
            // menu still shows. The 60 frames below take about a second.
            if (options.leaveAfter >= 0 && ownChoices >= options.leaveAfter && !left) {
                left = true;
                Press(*built, runtime, "BackButton");
                failure = "left the game by Back";
                exitCode = 3;
                // Let the leave reach the relay before the process ends.
                for (int i = 0; i < 60; ++i) {
                    std::this_thread::sleep_for(frame);
                    runtime.Frame(0.016);
                }
                break;
            }
            // Unlike the leave, this waits for the game to show. The seed picks one of buttons 1
            // to 3: seed 5 gives 5 % 3 = 2, so EmojiButton3.
            if (options.emojiAfter >= 0 && ownChoices >= options.emojiAfter && !emojiSent && !game.isMenu) {
                emojiSent = true;
                Press(*built, runtime, "EmojiButton0");
                Press(*built, runtime,
                      "EmojiButton" + std::to_string(1 + static_cast<int>(options.seed % 3)));
            }
            std::vector<Domino*> offered = Bots::OfferedOnline(game);
            if (!offered.empty()) {
                // The bot picks from what is offered by its own random draw; the tap only carries the
                // pick to the game.
                aimed = Bots::Choose(offered, bot);
                const Engine::Vector2 point = Bots::ScreenPoint(runtime, *aimed);
                if (runtime.ui().HitTest(point)) {
                    // A button or panel lies over the tile and would take the tap.
                    game.DominoSelected(aimed);
                    // Counted at once, as no tap is pending whose result must be awaited.
                    ++ownChoices;
                    continue;
                }
                // The count is noted before the tap is queued, so a later difference means that a
                // selection was made.
                selectionsBefore = trace.selections;
                runtime.QueuePointerDown(point);
                runtime.QueuePointerUp(point);
                pendingTapFrames = 3;
            }
        }
        if (exitCode != 0 && !failure.empty()) {
            trace.Event("failed", "\"text\":\"" + failure + "\"");
            std::fprintf(stderr, "double-six-sim: %s\n", failure.c_str());
        } else if (exitCode == 0) {
            std::printf("winner %d\n", trace.winner);
        }
        // Leave as a player would, and give the leave a moment to reach the services.
        if (exitCode == 0 || exitCode == 1) {
            net.OnLobbyLeft();
            // Until the lobby is left, and a moment more for a refresh still under way to come back.
            const Clock::time_point until = Clock::now() + std::chrono::milliseconds(3000);
            Clock::time_point leftAt{};
            // Frames must keep running for the leave to go through. With the lobby gone after 1 s
            // the loop ends at about 1.6 s; gone after 2.8 s, it is cut off at 3 s. A default
            // leftAt means the lobby was not yet seen gone.
            while (Clock::now() < until) {
                std::this_thread::sleep_for(frame);
                runtime.Frame(0.016);
                if (MatchmakingService::CurrentLobby()) {
                    continue;
                }
                if (leftAt == Clock::time_point{}) {
                    leftAt = Clock::now();
                } else if (Clock::now() - leftAt > std::chrono::milliseconds(600)) {
                    break;
                }
            }
        }
        // The trace and the flags captured by the observer go out of scope before the scene does,
        // so the scene must not be able to call them while it is torn down.
        game.observer = nullptr;
        net.eventObserver = nullptr;
    }
    Engine::OnlineServices::SetCurrent(nullptr);
    // Closed only after the scope above has ended, since the trace writes to this file.
    if (out) {
        std::fclose(out);
    }
    // To the caller a leave by Back is a failed match like any other.
    return exitCode == 3 ? 1 : exitCode;
}

}  // namespace Sim
