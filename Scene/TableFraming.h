// How much of the table an upright screen frames. The whole table's tiles, racks and boneyard are
// about as deep as wide, so on a screen twice as tall as wide they would fill its width and leave
// most of its height to bare felt. Upright, the view frames instead what lies on the table now:
// the scatter or the line (with room for the next tile at either end), the tiles on the racks and
// where a carried tile is going, the boneyard, the trophy; always both racks' rows from front to
// back. It follows what changes smoothly, never with a jump, and starts and stops gently. Sideways, the whole
// table is framed, as the camera's own points give it.
#pragma once

#include <vector>

#include "Engine/Behaviour.h"
#include "Engine/Camera.h"
#include "Engine/Widgets.h"
#include "Scripts/Game.h"

namespace Scene {

class TableFraming : public Engine::Behaviour {
  public:
    // `whole`: the points framed sideways (and in the menu, along x).
    TableFraming(Game* game, Engine::Camera* camera, std::vector<Engine::Vector3> whole);

    // After the frame's motion, so that a tap in the next frame meets the view that was drawn.
    void LateUpdate() override;
    bool IsAnimating() const override { return moving_; }

    // The span along x that the upright view frames when it has come to rest.
    void TargetSpan(float* x0, float* x1) const;

    // Bands of the upright layout along the top and the bottom edge that the upright view keeps
    // free of the table (the prompt, the winner's panel, the buttons in the corners); their own
    // sideways placements are empty.
    const Engine::RectTransform* uprightTop = nullptr;
    const Engine::RectTransform* uprightBottom = nullptr;

  private:
    void Apply(float x0, float x1);
    void KeepBands(bool upright);

    Game* game_;
    Engine::Camera* camera_;
    std::vector<Engine::Vector3> whole_;
    float wholeX0_ = 0, wholeX1_ = 0, y0_ = 0, y1_ = 0, z0_ = 0, z1_ = 0;
    bool upright_ = false;  // the last frame's screen was upright and its span applied
    bool moving_ = false;
    float x0_ = 0, x1_ = 0, v0_ = 0, v1_ = 0;  // the span's ends now, and how fast they move
};

}  // namespace Scene
