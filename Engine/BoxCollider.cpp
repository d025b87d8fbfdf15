/*
 * Tests a ray against a rotated, scaled box by moving the ray into the box's frame and clipping
 * its length against one pair of faces per axis.
 */
#include "Engine/BoxCollider.h"

#include <cmath>
#include <utility>

namespace Engine {

bool BoxCollider::Raycast(const Ray& ray, float maxDistance, RaycastHit* hit) const {
    const Transform* t = transform();
    Quaternion inv = Quaternion::Inverse(t->rotation());
    Vector3 scale = t->lossyScale();
    // Work in the box's frame, scaled to world units so distances stay world distances.
    Vector3 o = inv * (ray.origin - t->position());
    Vector3 d = inv * ray.direction;
    Vector3 c = Vector3::Scale(center, scale);
    Vector3 half = Vector3::Scale(size, scale) * 0.5f;
    // A mirrored scale would make a half size negative, and the parallel test below would then
    // reject every such ray.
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
        // The ray is inside from the latest entry to the earliest exit: entries 2 and 3 with exits
        // 5 and 4 leave 3 to 4.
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
