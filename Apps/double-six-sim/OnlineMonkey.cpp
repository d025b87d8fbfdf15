/*
 * Works the real menu and table of one headless device, match after match, and counts how each
 * match ended. RunMonkey builds the runtime, the services and the scene, then for each match goes
 * home, presses the menu's buttons by name and hands a stop callback to Device::Run. Device steps
 * the frames, taps for the bot, and does the random Backs and pauses. A Trace set as the game's
 * observer tells the loop of a winner and of taps that were taken. Host and joiner share only the
 * code file, which the host writes and the joiner polls.
 */
#include "Apps/double-six-sim/OnlineMonkey.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Apps/bots/Bots.h"
#include "Apps/double-six-sim/Trace.h"
#include "Engine/BuildSettings.h"
#include "Engine/Log.h"
#include "Engine/UiEvents.h"
#include "Scene/DoubleSixScene.h"
#include "Scripts/MatchMakingService.h"

namespace Sim {

namespace {
using Clock = std::chrono::steady_clock;
using Ev = MyNetworkManagerBase::NetworkEvents;

// Gives an empty string for a missing file or a first line that is not six characters long, so
// callers can poll until something comes back.
std::string ReadCode(const std::string& path) {
    std::ifstream in(path);
    std::string code;
    std::getline(in, code);
    return code.size() == 6 ? code : std::string();
}

// Writes beside the target and renames over it, so a joiner polling the path does not read a
// half-written code. The inner scope closes the stream first, which puts the text in the file
// before the rename. The error_code form keeps a failed rename from throwing.
void WriteCode(const std::string& path, const std::string& code) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << code << "\n";
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
}

// One device of the monkey: the scene, the services, a clock that runs frames at the run's speed.
class Device {
  public:
    // Keeps references to all four arguments, which must outlive the device. The seed is mixed
    // with a constant so the monkey's draws do not start from the same seed as the runtime's.
    Device(const MonkeyOptions& o, Engine::Runtime& rt, Scene::Built& built, Trace& trace)
        : o_(o),
          rt_(rt),
          built_(built),
          game_(*built.game),
          net_(*built.networkManager),
          trace_(trace),
          random_(o.seed ^ 0x3A7Bull) {}

    // Runs frames for `seconds` of wall clock, the bot playing this device's own turns, calling
    // `stop` after each; true when it asked to stop.
    template <typename Stop>
    bool Run(double seconds, Stop stop) {
        // The stop test follows a frame, so a condition that already holds still costs one frame,
        // and a frame begun just before the deadline is finished and tested.
        const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(seconds));
        while (Clock::now() < until) {
            Frame();
            if (stop()) {
                return true;
            }
        }
        return false;
    }
    void Frame() {
        // One frame per tick, its step the wall clock's times the speed (at most a tenth of a
        // second of game time): the games run fast at little cost, the network at its own pace.
        std::this_thread::sleep_until(last_ + std::chrono::milliseconds(6));
        const Clock::time_point now = Clock::now();
        const double dt = std::min(0.1, std::chrono::duration<double>(now - last_).count());
        last_ = now;
        // Kept for Mischief, which turns a rate per second into a chance per frame.
        wallStep_ = dt;
        // The product is capped again after scaling: a 6 ms tick at speed 10 gives 0.06 s of game
        // time, but at speed 20 the 0.12 s is cut to 0.1.
        rt_.Frame(std::min(0.1, dt * std::max(1, o_.speed)));
        // The pause runs down in wall time, not scaled by speed. The countdown happens only while
        // it is positive, so the pause is lifted once, on the frame that brings it to zero or
        // below.
        if (pausedFor_ > 0 && (pausedFor_ -= dt) <= 0) {
            rt_.Pause(false);
        }
    }
    // Refuses a button that is absent or hidden, so a false result tells the caller that the
    // screen is not the one it expected.
    bool Press(const std::string& name) {
        Engine::Button* b = built_.ButtonNamed(rt_, name);
        if (!b || !b->gameObject()->activeInHierarchy()) {
            return false;
        }
        b->Press();
        return true;
    }
    bool Home() const {
        return game_.isMenu && !net_.showingAd && !game_.optionButtons.empty() && game_.optionButtons[0] &&
               game_.optionButtons[0]->activeSelf();
    }
    // Back until the home page shows (the advert step included); false when it does not come.
    bool GoHome() {
        for (int tries = 0; tries < 5 && !Home(); ++tries) {
            // Ends a pause left over from Mischief before pressing Back, and clears the countdown
            // so that Frame does not lift it a second time.
            if (pausedFor_ > 0) {
                pausedFor_ = 0;
                rt_.Pause(false);
            }
            // The result is ignored on purpose: with no Back button to press, the second of frames
            // may still bring the home page. Five tries make about five seconds at most.
            Press("BackButton");
            Run(1.0, [&] { return Home(); });
        }
        return Home();
    }
    // The bot's own choice, made by a tap where the tile is.
    void PlayOwnTurn() {
        // Called on every frame of a match; an empty offer means there is nothing to choose now.
        std::vector<Domino*> offered = Bots::OfferedOnline(game_);
        if (offered.empty()) {
            return;
        }
        Domino* aimed = Bots::Choose(offered, random_);
        const Engine::Vector2 p = Bots::ScreenPoint(rt_, *aimed);
        if (rt_.ui().HitTest(p)) {
            game_.DominoSelected(aimed);  // a panel lies over the tile
            return;
        }
        rt_.QueuePointerDown(p);
        rt_.QueuePointerUp(p);
    }
    // A monkey's act at a random moment: Back, or the app paused for a moment.
    bool Mischief(double perSecond) {
        // The chance is scaled by the last frame's length, so the rate does not depend on the
        // frame rate: 0.5 per second over a 6 ms frame is 0.003, about one act every two seconds.
        // True is returned only for Back, which ends the match for the caller; a pause lets it go
        // on.
        if (random_.Range(0.0f, 1.0f) >= perSecond * wallStep_) {
            return false;
        }
        if (random_.Range(0.0f, 1.0f) < 0.6f) {
            ++backs;
            Press("BackButton");
            return true;
        }
        // A pause already running is neither counted again nor made longer.
        if (pausedFor_ <= 0) {
            ++pauses;
            rt_.Pause(true);
            pausedFor_ = random_.Range(0.05f, 0.6f);
        }
        return false;
    }
    // A local game from the home page: its first tap on an offered tile must be taken.
    bool LocalGameTakesATap() {
        // A false return from here or from the wait below leaves the screen as it is; the next
        // match starts with GoHome, which brings it back.
        if (!Press("Option0") || !Press("PlayButton")) {
            return false;
        }
        if (!Run(5,
                 [&] { return !game_.isMenu && Bots::MayChoose(game_) && !Bots::Offered(game_).empty(); })) {
            return false;
        }
        Domino* d = Bots::Offered(game_).front();
        // Read before the tap is queued, so that any growth afterwards comes from a later
        // selection. The tap passes only if the count grows within two seconds and the tile
        // selected is the one aimed at.
        const long before = trace_.selections;
        const Engine::Vector2 p = Bots::ScreenPoint(rt_, *d);
        rt_.QueuePointerDown(p);
        rt_.QueuePointerUp(p);
        const bool taken = Run(2, [&] { return trace_.selections > before; }) && trace_.lastSelected == d;
        GoHome();
        return taken;
    }

    long backs = 0, pauses = 0;

  private:
    const MonkeyOptions& o_;
    Engine::Runtime& rt_;
    Scene::Built& built_;
    Game& game_;
    MyNetworkManager& net_;
    Trace& trace_;
    Engine::Random random_;
    Clock::time_point last_ = Clock::now();
    double pausedFor_ = 0;
    double wallStep_ = 0;
};
}  // namespace

int RunMonkey(const MonkeyOptions& options, const OnlineBackendFactory& backend) {
    Engine::Log::SetPrintLevel(Engine::LogLevel::Error);
    Engine::Runtime runtime(options.seed);
    runtime.systemLanguage = "en";
    runtime.screenSize = {1280, 720};
    runtime.versionText = Engine::BuildSettings::Load(DS_ASSETS_DIR "/settings.json").version;
    Scene::AppServices services(runtime, DS_ASSETS_DIR, "");
    services.prefs().SetString("Player1Name", options.host ? "Monkey host" : "Monkey joiner");
    Engine::OnlineServices online;
    std::string error;
    // The owner keeps the services alive until this function returns, past the end of the scene's
    // scope below. A missing factory and a factory that fails take the same way out, with exit
    // code 2.
    std::shared_ptr<void> owner = backend ? backend(runtime, options.services, online, error) : nullptr;
    if (!owner) {
        std::fprintf(stderr, "double-six-sim: %s\n", error.empty() ? "no online services" : error.c_str());
        return 2;
    }
    // The scheduler is filled in and the services made current before the scene is built, so its
    // start-up finds them complete.
    online.scheduler = &runtime.scheduler();
    Engine::OnlineServices::SetCurrent(&online);

    MonkeySummary s;
    {
        // This scope ends the scene while the services are still current; they are withdrawn only
        // after it.
        auto built = Scene::Build(runtime);
        Game& game = *built->game;
        MyNetworkManager& net = *built->networkManager;
        Trace trace(game, nullptr);
        game.observer = &trace;
        bool sessionFailed = false;
        net.eventObserver = [&](Ev e) {
            sessionFailed = sessionFailed || e == Ev::WrongCode || e == Ev::Error || e == Ev::NoConnection;
        };
        Device device(options, runtime, *built, trace);
        runtime.Frame(0);
        device.Run(0.5, [] { return false; });
        std::string lastCode, failedCode;
        for (long m = 0; m < options.matches; ++m) {
            if (!device.GoHome()) {
                ++s.stalls;
                std::fprintf(stderr, "double-six-sim: match %ld: the home page did not come back\n", m);
                break;
            }
            // Cleared after GoHome, so events caused by leaving the previous match are not charged
            // to this one.
            sessionFailed = false;
            trace.winner = -1;
            std::string code;
            if (!options.host) {
                // The host's latest code; after a refused one, a newer one or the same a moment later.
                const Clock::time_point asked = Clock::now();
                // The wait also keeps frames running while the file is polled. A code that differs
                // from the failed one is taken at once.
                device.Run(options.matchSeconds, [&] {
                    code = ReadCode(options.codeFile);
                    return !code.empty() &&
                           (code != failedCode || Clock::now() - asked > std::chrono::milliseconds(400));
                });
                if (code.empty()) {
                    ++s.stalls;
                    std::fprintf(stderr, "double-six-sim: match %ld: no join code came\n", m);
                    continue;
                }
            }
            // The presses are chained, so the first one refused stops the rest. A host has an
            // empty code and skips the keypad.
            bool ok = device.Press("Option2") && device.Press("Option4");
            if (ok && !code.empty()) {
                ok = device.Press("OpenKeypad");
                for (char c : code) {
                    ok = ok && device.Press(std::string("Key ") + c);
                }
                ok = ok && device.Press("KeypadDone");
            }
            ok = ok && device.Press("PlayButton");
            if (!ok) {
                std::fprintf(stderr, "double-six-sim: match %ld: the menu could not be worked\n", m);
                ++s.stalls;
                continue;
            }
            ++s.matches;
            bool codeWritten = false, started = false, monkeyEnded = false;
            // The order of the tests decides the count: a winner comes first, so a match that was
            // won and then lost its link counts as finished. Each return of true adds to exactly
            // one of finished, endedBySession and leftByBack.
            const bool ended = device.Run(options.matchSeconds, [&] {
                // Waits until the code is really on screen, then writes it once per match.
                if (options.host && !codeWritten && game.showJoinCode &&
                    game.showJoinCode->gameObject()->activeSelf() && !game.showJoinCode->text.empty()) {
                    codeWritten = true;
                    WriteCode(options.codeFile, game.showJoinCode->text);
                }
                started = started || !game.isMenu;
                if (trace.winner >= 0) {
                    ++s.finished;
                    return true;
                }
                // Three ways to end without a winner: a failing network event, a game marked
                // finished, or the menu showing its message box with the error sprite.
                if (sessionFailed || (!game.isMenu && game.gameFinished) ||
                    (game.isMenu && game.loadingIndicator &&
                     game.loadingIndicator->sprite == game.errorSprite && game.messageBox &&
                     game.messageBox->activeSelf())) {
                    ++s.endedBySession;
                    return true;
                }
                if (device.Mischief(options.mischiefPerSecond)) {
                    monkeyEnded = true;
                    ++s.leftByBack;
                    return true;
                }
                device.PlayOwnTurn();
                return false;
            });
            if (!ended) {
                ++s.stalls;
                std::fprintf(stderr,
                             "double-six-sim: match %ld stalled to its timeout; the screen shows \"%s\"\n", m,
                             game.messageText ? game.messageText->text.c_str() : "");
            }
            // Remembered only for a joiner whose session failed, so the next match does not at
            // once retry the code that was just refused.
            if (sessionFailed && !code.empty()) {
                failedCode = code;
            } else {
                failedCode.clear();
            }
            (void)monkeyEnded;
            s.started += started ? 1 : 0;
            if (trace.winner >= 0) {
                device.Run(0.5, [] { return false; });  // the winner on screen a moment
            }
            // Without the home page no further match can be started, so the run stops here, while
            // a failed first tap below is only counted.
            if (!device.GoHome()) {
                ++s.stalls;
                std::fprintf(stderr, "double-six-sim: match %ld: the home page did not come back\n", m);
                break;
            }
            if (!device.LocalGameTakesATap()) {
                ++s.tapFailures;
                std::fprintf(
                    stderr, "double-six-sim: after match %ld the local game did not take its first tap\n", m);
            }
        }
        s.backs = device.backs;
        s.pauses = device.pauses;
        // Leaves any lobby while the scene still exists, and gives the leave half a second of
        // frames.
        net.OnLobbyLeft();
        device.Run(0.5, [] { return false; });
        // The trace and the captured flag are destroyed before the scene, as they were declared
        // after it, so both hooks must be taken off first.
        game.observer = nullptr;
        net.eventObserver = nullptr;
    }
    Engine::OnlineServices::SetCurrent(nullptr);
    std::printf(
        "monkey %s matches %ld started %ld finished %ld endedBySession %ld leftByBack %ld backs %ld pauses "
        "%ld "
        "stalls %ld tapFailures %ld\n",
        options.host ? "host" : "joiner", s.matches, s.started, s.finished, s.endedBySession, s.leftByBack,
        s.backs, s.pauses, s.stalls, s.tapFailures);
    std::fflush(stdout);
    // Matches ended by the session or by Back are expected here and do not fail the run.
    return s.stalls == 0 && s.tapFailures == 0 ? 0 : 1;
}

}  // namespace Sim
