// Perspective camera of the scene: screen points to rays and back.
#pragma once

#include "Engine/BoxCollider.h"
#include "Engine/Math.h"
#include "Engine/SceneObject.h"

namespace Engine {

class Camera : public Component {
  public:
    float fieldOfView = 60;  // vertical, degrees, on a screen of kReferenceAspect or wider
    // The shape the scene is laid out for (1280 x 720). On a narrower screen (a phone held
    // upright, a 4:3 tablet) the vertical field widens so that the view keeps the reference's
    // width: the table, the boneyard and the racks stay in view.
    static constexpr float kReferenceAspect = 16.0f / 9.0f;
    float nearClipPlane = 0.01f;
    float farClipPlane = 100;
    Color backgroundColor{0.1f, 0.1f, 0.1f, 1};

    // Screen points in pixels, origin at the bottom left, for the runtime's screen size.
    Ray ScreenPointToRay(Vector2 screen) const;
    // x, y in pixels from the bottom left; z the distance in front of the camera.
    Vector3 WorldToScreenPoint(Vector3 world) const;
    float Aspect() const;
    // The vertical field of view, in degrees, that the screen's shape gives (see above); the
    // renderer projects with it, and the rays above use it.
    float EffectiveFieldOfView() const;
};

}  // namespace Engine
