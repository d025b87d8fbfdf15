// The short lines that tell a player what to do where the game alone leaves them guessing: how
// many tiles are still to pick in the deal, that no tile fits and one must be drawn, that a player
// passes, and at the two-player hand-over to whom the device goes; and the menu's words (its
// title, the labels under the mode icons and the privacy buttons). It only reads the game's state:
// nothing it shows changes what the game does, sends or when.
#pragma once

#include <string>
#include <vector>

#include "Engine/Behaviour.h"
#include "Engine/Components.h"

class Game;

class Prompts : public Engine::Behaviour {
  public:
    // Given by the scene.
    Game* game = nullptr;
    Engine::SceneObject* promptBack = nullptr;  // the panel behind the prompt line
    Engine::TextLabel* prompt = nullptr;
    Engine::TextLabel* handOver = nullptr;  // over the hand-over panel
    Engine::SceneObject* menuTitle = nullptr;
    // The labels of the menu and the keys of their texts, set once the language is known.
    struct Caption {
        Engine::TextLabel* label;
        std::string key;
    };
    std::vector<Caption> captions;
    // How long a pass notice shows, seconds of game time. It takes no tap and holds nothing up.
    float passNoticeSeconds = 2.5f;

    void Start() override;
    void LateUpdate() override;

    enum class Kind { none, deal, draw, pass };
    // What the prompt line says now, and its text ("" for none).
    Kind kind() const { return kind_; }
    const std::string& Shown() const { return shown_; }

  private:
    void OnPass(int player);
    // Whether the choice on the table is this device's own player's to make.
    bool LocalTurn() const;
    // The deal's and the draw's lines, looked up once a game: the line is read every frame.
    const std::string& DealText(int left);
    const std::string& DrawText();

    Kind kind_ = Kind::none;
    std::string shown_;
    std::string passText_;
    double passUntil_ = -1;
    std::string dealText_;
    int dealTextFor_ = -1;  // the number of tiles dealText_ tells; -1: none looked up
    std::string drawText_;
    bool haveDrawText_ = false;
};
