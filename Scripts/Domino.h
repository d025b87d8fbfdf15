// One tile of the double-six set.
#pragma once

#include <array>

#include "Engine/Behaviour.h"
#include "Engine/Components.h"
#include "Engine/Math.h"

class Game;

class Domino : public Engine::Behaviour {
  public:
    Game* gameScript = nullptr;  // given by the scene
    int top = 0;                 // pips on the half towards the model's local +z; never changes
    int bottom = 0;              // pips on the other half; never changes
    int slotIndex = -1;          // rack slot 0 to 20, -1 on no rack
    bool topLinked = false;
    bool bottomLinked = false;
    bool endOfLine = false;  // laid where the line turns
    Engine::Vector3 direction{};
    bool isSelectable = false;  // set only by Game::EnableSelection
    std::array<Engine::Material*, 2> dominoMats{};

    // Takes the renderer's two materials.
    void Start() override;
    // A release of a tap on the tile: reports the tile to the controller without looking at
    // isSelectable. The scene gives tiles no tap target of their own, so only the frame driver's
    // ray selects tiles.
    void OnMouseUpAsButton();
};
