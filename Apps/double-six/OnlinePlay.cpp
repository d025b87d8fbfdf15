#include "Apps/double-six/OnlinePlay.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "Apps/bots/Bots.h"
#include "Engine/Log.h"
#include "Engine/OnlineServices.h"
#include "Engine/UiEvents.h"
#include "Scene/AdScreensUi.h"
#include "Scripts/Game.h"
#include "Scripts/MatchMakingService.h"
#include "Scripts/MyNetworkManager.h"

namespace App {

namespace {
using Ev = MyNetworkManagerBase::NetworkEvents;
}

// The game's end as the game reports it; the winner's index is that of the hosting device.
struct OnlinePlay::Watcher : GameObserver {
    explicit Watcher(OnlinePlay& play) : play(play) {}
    void OnGameFinished(int winner) override {
        play.winner_ = winner;
        // The host plays player 0.
        play.laidLastTile_ = winner == (play.game_.IsServer() ? 0 : 1);
    }
    void OnSelect(Domino* tile, const char* phase, const std::vector<Domino*>&) override {
        play.Trace(std::string("choice ") + phase + " " + std::to_string(play.game_.GetDominoIndex(tile)) +
                   " by player " + std::to_string(play.game_.playerIndex));
    }
    OnlinePlay& play;
};

OnlinePlay::OnlinePlay(Engine::Runtime& runtime, Scene::Built& built, Kind kind, std::string code,
                       uint64_t seed, std::function<void(Engine::Vector2)> tap)
    : runtime_(runtime),
      built_(built),
      game_(*built.game),
      kind_(kind),
      code_(std::move(code)),
      random_(seed ^ 0xB07B07ull),
      tap_(std::move(tap)),
      watcher_(std::make_unique<Watcher>(*this)) {
    game_.observer = watcher_.get();
    if (built_.networkManager) {
        built_.networkManager->eventObserver = [this](Ev e) {
            static const char* const names[] = {"ServerConnected", "WrongCode", "ClientConnected", "Waiting",
                                                "ClearMessage",    "Searching", "NoConnection",    "Error"};
            const int i = static_cast<int>(e);
            Trace(std::string("event ") +
                  (i >= 0 && i < static_cast<int>(std::size(names)) ? names[i] : "?"));
            if (e == Ev::WrongCode || e == Ev::Error || e == Ev::NoConnection) {
                failedEvent_ = true;
            }
            if (e == Ev::Waiting) {
                std::printf("waiting for another player\n");
                std::fflush(stdout);
            }
        };
    }
    if (Engine::OnlineServices* online = Engine::OnlineServices::Current(); online && online->network) {
        // The notices may come while the app shuts down, after this is gone: a shared flag.
        std::shared_ptr<bool> gone = peerGone_;
        online->network->OnClientDisconnectCallback.Subscribe([gone](uint64_t) { *gone = true; });
        online->network->OnTransportFailure.Subscribe([gone](const std::string&) { *gone = true; });
    }
}

OnlinePlay::~OnlinePlay() {
    if (game_.observer == watcher_.get()) {
        game_.observer = nullptr;
    }
    if (built_.networkManager) {
        built_.networkManager->eventObserver = nullptr;
    }
}

bool OnlinePlay::TapWidget(const Engine::SceneObject* widget) {
    Engine::Vector2 p;
    if (!Bots::WidgetPoint(runtime_, widget, &p) || runtime_.ui().TargetAt(p) != widget) {
        return false;  // hidden, growing in, or covered
    }
    tap_(p);
    ++taps_;
    tapped_ = true;
    tapFrame_ = runtime_.frameCount();
    return true;
}

bool OnlinePlay::TapNamed(const std::string& name) {
    if (!TapWidget(runtime_.Find(name))) {
        return false;
    }
    Trace("tap " + name);
    return true;
}

void OnlinePlay::Trace(const std::string& what) const {
    if (trace) {
        std::fprintf(stderr, "autoplay %.2f: %s\n", runtime_.time(), what.c_str());
        lastTrace_ = std::chrono::steady_clock::now();
    }
}

void OnlinePlay::TraceWhenQuiet() const {
    if (!trace || std::chrono::steady_clock::now() - lastTrace_ < std::chrono::seconds(10)) {
        return;
    }
    const Engine::SceneObject* codeBox = game_.joinCodeBox;
    Trace(std::string("still ") + (game_.isMenu ? "in the menu" : "in the game") +
          "; message: " + (game_.messageText ? game_.messageText->text : std::string()) +
          "; code box: " + (codeBox && codeBox->activeInHierarchy() ? "shown" : "hidden") +
          "; typed: " + (game_.codeInputText ? game_.codeInputText->text() : std::string()) + "; lobby: " +
          (MatchmakingService::CurrentLobby() ? "yes" : "no") + "; taps: " + std::to_string(taps_));
}

void OnlinePlay::Fail(const std::string& why) {
    outcome_ = Outcome::failed;
    failure_ = why;
    Trace("failed: " + why);
}

void OnlinePlay::WorkMenu() {
    if (playPressed_) {
        return;  // the match is being made; the screen says how it goes
    }
    const Engine::SceneObject* codeBox = game_.joinCodeBox;
    const bool codeBoxShown = codeBox && codeBox->activeInHierarchy();
    if (kind_ == Kind::join && codeBoxShown) {
        const std::string typed = game_.codeInputText ? game_.codeInputText->text() : std::string();
        const bool keypadOpen = game_.joinCodePanel && game_.joinCodePanel->transform()->localScale().x > 0;
        if (typed != code_) {
            if (!keypadOpen) {
                TapNamed("OpenKeypad");
            } else if (typed.size() < code_.size() && code_.compare(0, typed.size(), typed) == 0) {
                TapNamed("Key " + code_.substr(typed.size(), 1));
            } else {
                TapNamed("OpenKeypad");  // a stray key: opening again starts a new code
            }
            return;
        }
        if (keypadOpen) {
            TapNamed("KeypadDone");
            return;
        }
    }
    if (kindChosen_ && (kind_ == Kind::open || codeBoxShown) && TapWidget(game_.playButton)) {
        Trace("tap PlayButton");
        playPressed_ = true;
        return;
    }
    // The online page's kind of match, or the home page's online mode.
    if (!kindChosen_ && TapNamed(kind_ == Kind::open ? "Option3" : "Option4")) {
        kindChosen_ = true;
        return;
    }
    if (kindChosen_) {
        return;
    }
    TapNamed("Option2");
}

bool OnlinePlay::TapPending() const {
    return tapped_ && runtime_.frameCount() < tapFrame_ + 2;
}

bool OnlinePlay::WorkAdScreens() {
    const Scene::AdScreensUi* screens = built_.adScreens;
    if (!screens || !screens->IsShowing()) {
        return false;
    }
    const Engine::SceneObject* form = runtime_.Find("ConsentForm");
    if (form && form->activeInHierarchy()) {
        TapNamed("ConsentButton");
    } else if (screens->CloseDelayLeft() <= 0) {
        TapNamed("AdvertCloseButton");
    }
    return true;
}

void OnlinePlay::Leave() {
    const auto now = std::chrono::steady_clock::now();
    if (!backTapped_) {
        // The winner shows for a moment. The winner laid the last tile: its device stays until
        // the other device, which replays that tile, has shown the end too and left (or a while).
        // The other device leaves after a moment more, as its player would.
        const bool shown = runtime_.time() - finishedAt_ >= winnerPause;
        const auto stay = laidLastTile_ ? std::chrono::seconds(10) : std::chrono::seconds(1);
        if (!shown || (!*peerGone_ && now - finishedWall_ < stay) || TapPending()) {
            return;
        }
        // As a player leaves: Back, once it shows.
        if (TapWidget(game_.backButton)) {
            Trace("tap BackButton");
            backTapped_ = true;
            backWall_ = now;
        } else if (now - finishedWall_ > std::chrono::seconds(40)) {
            Fail("the Back button could not be tapped after the game's end");
        }
        return;
    }
    if (TapPending()) {
        return;
    }
    tapped_ = false;
    // The advert after a game, then the menu; done once the services have the lobby left.
    if (WorkAdScreens()) {
        return;
    }
    if (game_.isMenu && !MatchmakingService::CurrentLobby().has_value()) {
        outcome_ = Outcome::finished;
    } else if (now - backWall_ > std::chrono::seconds(20)) {
        Fail(game_.isMenu ? "the lobby was not left after Back" : "Back did not return to the menu");
    }
}

void OnlinePlay::Step() {
    if (outcome_ != Outcome::playing) {
        return;
    }
    TraceWhenQuiet();
    if (!codeShown_ && game_.showJoinCode && game_.showJoinCode->gameObject()->activeInHierarchy() &&
        !game_.showJoinCode->text.empty()) {
        codeShown_ = true;
        std::printf("join code: %s\n", game_.showJoinCode->text.c_str());
        std::fflush(stdout);
    }
    if (failedEvent_) {
        Fail(game_.messageText ? game_.messageText->text : "the match failed");
        return;
    }
    if (winner_ >= 0) {
        if (finishedAt_ < 0) {
            finishedAt_ = runtime_.time();
            finishedWall_ = std::chrono::steady_clock::now();
            Trace("winner " + std::to_string(winner_));
            std::printf("winner %d\n", winner_);
            std::fflush(stdout);
        }
        Leave();
        return;
    }
    if (playPressed_ && !game_.isMenu && game_.gameFinished &&
        game_.gameMode == Game::GameMode::multiPlayer) {
        // Ended without a winner: the other device left, or this one lost its link.
        Fail(game_.messageText ? game_.messageText->text : "the game ended");
        return;
    }

    // A tap reaches the game in the frame after it is made; decide again once that has run.
    if (TapPending()) {
        return;
    }
    if (tapped_ && aimed_ && (!aimed_->isSelectable || !Bots::MayChoose(game_))) {
        misses_ = 0;
        aimed_ = nullptr;
    }
    tapped_ = false;

    if (WorkAdScreens()) {
        return;
    }
    if (game_.isMenu) {
        WorkMenu();
        return;
    }
    std::vector<Domino*> offered = Bots::OfferedOnline(game_);
    if (offered.empty()) {
        return;
    }
    if (!(aimed_ && aimed_->isSelectable && misses_ > 0)) {
        aimed_ = Bots::Choose(offered, random_);
        misses_ = 0;
    } else if (misses_ >= 3) {
        Engine::Log::Warning("autoplay: taps on tile " + std::to_string(game_.GetDominoIndex(aimed_)) +
                             " chose nothing; aiming at another");
        aimed_ = Bots::Choose(offered, random_);
        misses_ = 0;
    }
    Engine::Vector2 p = Bots::ScreenPoint(runtime_, *aimed_);
    // A button or panel over the tile would take the tap: aim at another offered tile then.
    if (runtime_.ui().HitTest(p)) {
        for (Domino* d : offered) {
            const Engine::Vector2 q = Bots::ScreenPoint(runtime_, *d);
            if (!runtime_.ui().HitTest(q)) {
                aimed_ = d;
                p = q;
                break;
            }
        }
    }
    ++misses_;
    tap_(p);
    ++taps_;
    tapped_ = true;
    tapFrame_ = runtime_.frameCount();
}

}  // namespace App
