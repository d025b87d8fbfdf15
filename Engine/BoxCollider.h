// Box collider that the tap ray hits.
#pragma once

#include "Engine/Math.h"
#include "Engine/SceneObject.h"

namespace Engine {

struct Ray {
    Vector3 origin;
    Vector3 direction;  // unit length
};

struct RaycastHit {
    Vector3 point;
    float distance = 0;
    class BoxCollider* collider = nullptr;
};

class BoxCollider : public Component {
  public:
    Vector3 center{};
    Vector3 size{1, 1, 1};
    bool enabled = true;
    // Nearest entry point of the ray into the box within maxDistance.
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit* hit) const;
};

}  // namespace Engine
