// One online match played in the window by taps alone, for --autoplay host|join:CODE|public: the
// online mode, the kind of match, the code on the keypad, Play, then this device's own choices.
// It prints the join code once the screen shows it and the winner once the game has ended, then
// leaves as a player does (Back, the advert) and counts as finished once the lobby is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Engine/Math.h"
#include "Engine/Random.h"
#include "Engine/Runtime.h"
#include "Scene/DoubleSixScene.h"

namespace App {

class OnlinePlay {
  public:
    enum class Kind { host, join, open };
    enum class Outcome { playing, finished, failed };

    // `tap` makes a tap at a screen point as the platform delivers one.
    OnlinePlay(Engine::Runtime& runtime, Scene::Built& built, Kind kind, std::string code, uint64_t seed,
               std::function<void(Engine::Vector2)> tap);
    ~OnlinePlay();
    OnlinePlay(const OnlinePlay&) = delete;
    OnlinePlay& operator=(const OnlinePlay&) = delete;

    // Looks at the screen and taps when there is something to do; call before every frame.
    void Step();

    Outcome outcome() const { return outcome_; }
    // The screen's text when the match failed.
    const std::string& failure() const { return failure_; }
    int winner() const { return winner_; }
    long taps() const { return taps_; }
    // Game seconds the winner stays on screen before the match counts as played.
    double winnerPause = 2;
    // Writes each menu tap and session event, with the game time, to stderr.
    bool trace = true;

  private:
    struct Watcher;
    bool TapWidget(const Engine::SceneObject* widget);
    bool TapNamed(const std::string& name);
    void WorkMenu();
    // True while the last tap has not reached the game yet.
    bool TapPending() const;
    // Taps through the consent form and the advert; false when neither shows.
    bool WorkAdScreens();
    // After the winner: Back, the advert, the menu, the lobby left.
    void Leave();
    void Fail(const std::string& why);
    void Trace(const std::string& what) const;
    // What the screen shows, when nothing was traced for a while.
    void TraceWhenQuiet() const;

    Engine::Runtime& runtime_;
    Scene::Built& built_;
    Game& game_;
    Kind kind_;
    std::string code_;
    Engine::Random random_;
    std::function<void(Engine::Vector2)> tap_;
    std::unique_ptr<Watcher> watcher_;
    Outcome outcome_ = Outcome::playing;
    std::string failure_;
    int winner_ = -1;
    long taps_ = 0;
    uint64_t tapFrame_ = 0;
    bool tapped_ = false;
    bool playPressed_ = false;
    bool codeShown_ = false;
    bool failedEvent_ = false;
    bool kindChosen_ = false;
    std::shared_ptr<bool> peerGone_ = std::make_shared<bool>(false);
    Domino* aimed_ = nullptr;
    int misses_ = 0;
    double finishedAt_ = -1;
    std::chrono::steady_clock::time_point finishedWall_{};
    mutable std::chrono::steady_clock::time_point lastTrace_ = std::chrono::steady_clock::now();
    bool laidLastTile_ = false;  // this device's player won, and so chose the game's last tile
    bool backTapped_ = false;
    std::chrono::steady_clock::time_point backWall_{};
};

}  // namespace App
