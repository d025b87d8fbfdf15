// The bots that play through the screen, for the headless sim and the window's --autoplay: a
// bot chooses one of the offered tiles at random and taps the screen point of its centre, so
// every choice goes through the game's ray cast as a player's tap does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Engine/Math.h"
#include "Engine/Random.h"
#include "Engine/Runtime.h"
#include "Scene/DoubleSixScene.h"

namespace Bots {

// The bot may choose now: tiles are offered, no transfer runs, and it is not the computer's turn.
bool MayChoose(const Game& game);
// The tiles that may be chosen now, in table order.
std::vector<Domino*> Offered(const Game& game);
// The tiles this device's player may choose now in an online match, in table order: none unless a
// match is on, the other device is there, the bot may choose and the turn is this device's.
std::vector<Domino*> OfferedOnline(const Game& game);
// One of `offered` (not empty), drawn uniformly.
Domino* Choose(const std::vector<Domino*>& offered, Engine::Random& random);
// The screen point (pixels from the bottom left) of the tile's centre as the main camera sees it.
Engine::Vector2 ScreenPoint(const Engine::Runtime& runtime, const Domino& tile);
// The centre of a shown widget's rectangle on the screen; false when it is not shown.
bool WidgetPoint(const Engine::Runtime& runtime, const Engine::SceneObject* widget, Engine::Vector2* point);

// Plays whole games from the menu by taps alone: the mode button, Play, the tiles, the hand-over
// button in two-player games and, a moment after the winner shows, Back; then the next game.
class AutoPlayer {
  public:
    struct Counts {
        long games = 0;      // games that reached their winner
        long taps = 0;       // taps made
        long tapMisses = 0;  // taps on a tile that chose nothing (the tile was then chosen directly)
    };

    // `tap` makes a tap at a screen point (pixels from the bottom left), as the platform delivers one.
    AutoPlayer(Engine::Runtime& runtime, Scene::Built& built, bool twoPlayer, uint64_t seed,
               std::function<void(Engine::Vector2)> tap);

    // Looks at the screen and taps when there is something to do; call before every frame.
    void Step();

    const Counts& counts() const { return counts_; }
    // Game seconds the winner stays on screen before Back; negative: stay there.
    double winnerPause = 3;
    // While true the bot waits (a test looks at the screen meanwhile).
    bool hold = false;

  private:
    bool TapWidget(const Engine::SceneObject* widget);
    void TapTile();

    Engine::Runtime& runtime_;
    Scene::Built& built_;
    Game& game_;
    bool twoPlayer_;
    Engine::Random random_;
    std::function<void(Engine::Vector2)> tap_;
    Counts counts_;
    uint64_t tapFrame_ = 0;
    bool tapped_ = false;
    Domino* aimed_ = nullptr;
    int misses_ = 0;
    bool finishedSeen_ = false;
    double finishedAt_ = 0;
};

}  // namespace Bots
