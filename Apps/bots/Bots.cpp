#include "Apps/bots/Bots.h"

#include <string>

#include "Engine/Log.h"
#include "Engine/UiEvents.h"
#include "Engine/UiLayout.h"
#include "Scene/AdScreensUi.h"

namespace Bots {

bool MayChoose(const Game& g) {
    return !g.gameFinished && g.showSelection && !g.moveArm && !g.IsComputersTurn();
}

std::vector<Domino*> Offered(const Game& game) {
    std::vector<Domino*> offered;
    offered.reserve(game.dominoes.size());
    for (Domino* d : game.dominoes) {
        if (d->isSelectable) {
            offered.push_back(d);
        }
    }
    return offered;
}

std::vector<Domino*> OfferedOnline(const Game& game) {
    if (game.gameMode != Game::GameMode::multiPlayer || game.peerAway || !MayChoose(game) ||
        !game.IsNotMultiplayerOpponentTurn()) {
        return {};
    }
    return Offered(game);
}

Domino* Choose(const std::vector<Domino*>& offered, Engine::Random& random) {
    return offered[static_cast<size_t>(random.Range(0, static_cast<int>(offered.size())))];
}

Engine::Vector2 ScreenPoint(const Engine::Runtime& runtime, const Domino& tile) {
    const Engine::Camera* camera = runtime.mainCamera;
    if (!camera) {
        return {};
    }
    const Engine::Vector3 s = camera->WorldToScreenPoint(tile.transform()->position());
    return {s.x, s.y};
}

bool WidgetPoint(const Engine::Runtime& runtime, const Engine::SceneObject* widget, Engine::Vector2* point) {
    if (!widget || !widget->activeInHierarchy()) {
        return false;
    }
    const auto* rect = widget->GetComponent<Engine::RectTransform>();
    if (!rect) {
        return false;
    }
    const Engine::ScreenRect r = Engine::UiLayout::RectOf(*rect, runtime.screenSize, runtime.screenDensity);
    if (r.width <= 0 || r.height <= 0) {
        return false;
    }
    *point = r.center();
    return true;
}

AutoPlayer::AutoPlayer(Engine::Runtime& runtime, Scene::Built& built, bool twoPlayer, uint64_t seed,
                       std::function<void(Engine::Vector2)> tap)
    : runtime_(runtime),
      built_(built),
      game_(*built.game),
      twoPlayer_(twoPlayer),
      random_(seed ^ 0xB07B07ull),
      tap_(std::move(tap)) {}

bool AutoPlayer::TapWidget(const Engine::SceneObject* widget) {
    Engine::Vector2 p;
    if (!WidgetPoint(runtime_, widget, &p)) {
        return false;
    }
    // Only what a tap there would reach: a widget still growing in, or covered, waits.
    if (runtime_.ui().TargetAt(p) != widget) {
        return false;
    }
    tap_(p);
    ++counts_.taps;
    tapped_ = true;
    tapFrame_ = runtime_.frameCount();
    return true;
}

void AutoPlayer::TapTile() {
    std::vector<Domino*> offered = Offered(game_);
    if (offered.empty()) {
        return;
    }
    if (aimed_ && aimed_->isSelectable && misses_ > 0) {
        // The last tap chose nothing.
        if (misses_ >= 3) {
            Engine::Log::Warning("autoplay: taps on tile " + std::to_string(game_.GetDominoIndex(aimed_)) +
                                 " chose nothing; choosing it directly");
            ++counts_.tapMisses;
            misses_ = 0;
            Domino* d = aimed_;
            aimed_ = nullptr;
            game_.DominoSelected(d);
            return;
        }
    } else {
        aimed_ = Choose(offered, random_);
        misses_ = 0;
    }
    Engine::Vector2 p = ScreenPoint(runtime_, *aimed_);
    // A button or panel over the tile would take the tap: aim at another offered tile then.
    if (runtime_.ui().HitTest(p)) {
        for (Domino* d : offered) {
            const Engine::Vector2 q = ScreenPoint(runtime_, *d);
            if (!runtime_.ui().HitTest(q)) {
                aimed_ = d;
                p = q;
                break;
            }
        }
    }
    ++misses_;  // until the choice shows, the tap counts as a miss
    tap_(p);
    ++counts_.taps;
    tapped_ = true;
    tapFrame_ = runtime_.frameCount();
}

void AutoPlayer::Step() {
    if (hold) {
        return;
    }
    // A tap reaches the game in the frame after it is made; decide again once that has run.
    if (tapped_ && runtime_.frameCount() < tapFrame_ + 2) {
        return;
    }
    if (tapped_ && aimed_ && (!aimed_->isSelectable || !MayChoose(game_))) {
        misses_ = 0;  // the tile aimed at was chosen
        aimed_ = nullptr;
    }
    tapped_ = false;

    // The consent form and the adverts lie over everything: answer the form, and close an advert
    // once its close button works, as a player would.
    if (const Scene::AdScreensUi* screens = built_.adScreens; screens && screens->IsShowing()) {
        const Engine::SceneObject* form = runtime_.Find("ConsentForm");
        if (form && form->activeInHierarchy()) {
            TapWidget(runtime_.Find("ConsentButton"));
        } else if (screens->CloseDelayLeft() <= 0) {
            TapWidget(runtime_.Find("AdvertCloseButton"));
        }
        return;
    }

    if (game_.isMenu) {
        finishedSeen_ = false;
        if (TapWidget(game_.playButton)) {
            return;
        }
        // The home page: the mode button (against the computer, or two players on this device).
        const size_t mode = twoPlayer_ ? 1 : 0;
        if (mode < game_.optionButtons.size()) {
            TapWidget(game_.optionButtons[mode]);
        }
        return;
    }
    if (game_.gameFinished) {
        if (!finishedSeen_) {
            finishedSeen_ = true;
            finishedAt_ = runtime_.time();
            ++counts_.games;
        }
        if (winnerPause >= 0 && runtime_.time() - finishedAt_ >= winnerPause && !runtime_.IsAnimating()) {
            TapWidget(game_.backButton);
        }
        return;
    }
    if (game_.waitingNext) {
        TapWidget(game_.nextButton);
        return;
    }
    if (MayChoose(game_)) {
        TapTile();
    }
}

}  // namespace Bots
