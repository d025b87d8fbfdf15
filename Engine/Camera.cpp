/*
 * Converts between screen pixels and world space for a perspective view. Both directions take the
 * same widened field of view and aspect from the runtime's current screen size, so they stay each
 * other's inverse.
 */
#include "Engine/Camera.h"

#include <algorithm>
#include <cmath>

#include "Engine/Runtime.h"

namespace Engine {

float Camera::Aspect() const {
    Vector2 s = runtime().screenSize;
    return s.y > 0 ? s.x / s.y : 1.0f;
}

float Camera::EffectiveFieldOfView() const {
    const float aspect = Aspect();
    if (aspect >= kReferenceAspect || aspect <= 0) {
        return fieldOfView;
    }
    // Keeps the horizontal extent fixed: on a square screen 60 degrees becomes about 91.5, since
    // tan 30 (0.577) times 16/9 is 1.026, the tangent of about 45.7.
    const float tanHalf = std::tan(fieldOfView * kDeg2Rad * 0.5f) * kReferenceAspect / aspect;
    // Never past 150 degrees, however tall the screen.
    return std::min(2 * std::atan(tanHalf) / kDeg2Rad, 150.0f);
}

Ray Camera::ScreenPointToRay(Vector2 screen) const {
    Vector2 s = runtime().screenSize;
    float ndcX = s.x > 0 ? (screen.x / s.x) * 2 - 1 : 0;
    float ndcY = s.y > 0 ? (screen.y / s.y) * 2 - 1 : 0;
    float tanHalf = std::tan(EffectiveFieldOfView() * kDeg2Rad * 0.5f);
    Vector3 local{ndcX * tanHalf * Aspect(), ndcY * tanHalf, 1};
    const Transform* t = transform();
    Vector3 dir = (t->rotation() * local).normalized();
    return {t->position() + dir * nearClipPlane, dir};
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    const Transform* t = transform();
    Vector3 local = Quaternion::Inverse(t->rotation()) * (world - t->position());
    // A point level with or behind the camera has no projection; callers must check z before using
    // x and y.
    if (local.z <= 1e-6f) {
        return {0, 0, local.z};
    }
    Vector2 s = runtime().screenSize;
    float tanHalf = std::tan(EffectiveFieldOfView() * kDeg2Rad * 0.5f);
    float ndcX = local.x / (local.z * tanHalf * Aspect());
    float ndcY = local.y / (local.z * tanHalf);
    return {(ndcX + 1) * 0.5f * s.x, (ndcY + 1) * 0.5f * s.y, local.z};
}

}  // namespace Engine
