// Perspective camera of the scene: screen points to rays and back.
#pragma once

#include "Engine/BoxCollider.h"
#include "Engine/Math.h"
#include "Engine/SceneObject.h"

namespace Engine {

class Camera : public Component {
  public:
    float fieldOfView = 60;  // vertical, degrees
    float nearClipPlane = 0.01f;
    float farClipPlane = 100;
    Color backgroundColor{0.1f, 0.1f, 0.1f, 1};

    // Screen points in pixels, origin at the bottom left, for the runtime's screen size.
    Ray ScreenPointToRay(Vector2 screen) const;
    // x, y in pixels from the bottom left; z the distance in front of the camera.
    Vector3 WorldToScreenPoint(Vector3 world) const;
    float Aspect() const;
};

}  // namespace Engine
