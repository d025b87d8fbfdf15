/*
 * Links a tile to its renderer's materials and its taps to the game.
 */
#include "Scripts/Domino.h"

#include "Engine/SceneObject.h"
#include "Scripts/Game.h"

void Domino::Start() {
    if (auto* r = gameObject()->GetComponentInChildren<Engine::Renderer>()) {
        for (size_t i = 0; i < dominoMats.size() && i < r->materials.size(); ++i) {
            // Points into the renderer's vector, so growing that vector later would leave this
            // dangling.
            dominoMats[i] = &r->materials[i];
        }
    }
}

void Domino::OnMouseUpAsButton() {
    if (gameScript) {
        gameScript->DominoSelected(this);
    }
}
