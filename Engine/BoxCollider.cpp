#include "Engine/BoxCollider.h"

#include <cmath>
#include <utility>

namespace Engine {

bool BoxCollider::Raycast(const Ray& ray, float maxDistance, RaycastHit* hit) const {
    const Transform* t = transform();
    const Vector3 scale = t->lossyScale();
    const Vector3 position = t->position();
    Vector3 c = Vector3::Scale(center, scale);
    Vector3 half = Vector3::Scale(size, scale) * 0.5f;
    // A ray that passes wide of a sphere round the whole box, or ends before it, misses the box:
    // most boxes are left out so, without turning the ray into their frame. The squared radius
    // 2 (|c|^2 + |half|^2) is at least (|c| + |half|)^2; its extra percent covers rounding. (Only
    // for a direction of unit length, as rays are.)
    if (std::fabs(ray.direction.sqrMagnitude() - 1) < 1e-3f) {
        const float radius2 = 2.02f * (c.sqrMagnitude() + half.sqrMagnitude()) + 1e-8f;
        const Vector3 w = position - ray.origin;
        const float along = Vector3::Dot(w, ray.direction);
        const float wide2 = along > 0 ? w.sqrMagnitude() - along * along : w.sqrMagnitude();
        const float beyond = along - maxDistance;
        if (wide2 > radius2 || (beyond > 0 && beyond * beyond > radius2)) {
            return false;
        }
    }
    const Quaternion inv = Quaternion::Inverse(t->rotation());
    // Work in the box's frame, scaled to world units so distances stay world distances.
    Vector3 o = inv * (ray.origin - position);
    Vector3 d = inv * ray.direction;
    half = {std::fabs(half.x), std::fabs(half.y), std::fabs(half.z)};
    float tmin = 0, tmax = maxDistance;
    const float oa[3] = {o.x - c.x, o.y - c.y, o.z - c.z};
    const float da[3] = {d.x, d.y, d.z};
    const float ha[3] = {half.x, half.y, half.z};
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(da[i]) < 1e-12f) {
            if (oa[i] < -ha[i] || oa[i] > ha[i]) {
                return false;
            }
            continue;
        }
        float t1 = (-ha[i] - oa[i]) / da[i];
        float t2 = (ha[i] - oa[i]) / da[i];
        if (t1 > t2) {
            std::swap(t1, t2);
        }
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax) {
            return false;
        }
    }
    if (hit) {
        hit->distance = tmin;
        hit->point = ray.origin + ray.direction * tmin;
        hit->collider = const_cast<BoxCollider*>(this);
    }
    return true;
}

}  // namespace Engine
