#include <cmath>

#include <gtest/gtest.h>

#include "Engine/Camera.h"
#include "Engine/Runtime.h"

namespace {

using Engine::Vector2;
using Engine::Vector3;

// On a screen narrower than 16:9 the view keeps the width it has at 16:9: a point on the edge of
// the landscape view is on the edge of the upright one too; at 16:9 and wider nothing changes.
TEST(CameraTest, NarrowScreensKeepTheReferenceWidth) {
    Engine::Runtime runtime;
    Engine::SceneObject* o = runtime.CreateObject("Camera");
    auto* cam = o->AddComponent<Engine::Camera>();
    cam->fieldOfView = 60;

    runtime.screenSize = {1280, 720};
    EXPECT_FLOAT_EQ(cam->EffectiveFieldOfView(), 60);
    const Engine::Ray edge = cam->ScreenPointToRay({1280, 360});
    const Vector3 far = edge.origin + edge.direction * 5.0f;

    runtime.screenSize = {2560, 720};  // wider: unchanged
    EXPECT_FLOAT_EQ(cam->EffectiveFieldOfView(), 60);

    for (Vector2 screen : {Vector2{390, 844}, Vector2{1024, 768}, Vector2{720, 1280}}) {
        runtime.screenSize = screen;
        EXPECT_GT(cam->EffectiveFieldOfView(), 60) << screen.x << "x" << screen.y;
        const Vector3 p = cam->WorldToScreenPoint(far);
        EXPECT_NEAR(p.x, screen.x, 0.01f * screen.x) << screen.x << "x" << screen.y;
        EXPECT_NEAR(p.y, screen.y / 2, 0.01f * screen.y) << screen.x << "x" << screen.y;
        // And back: the ray through that point passes through the far point.
        const Engine::Ray r = cam->ScreenPointToRay({p.x, p.y});
        const Vector3 d = far - r.origin;
        const float along = d.x * r.direction.x + d.y * r.direction.y + d.z * r.direction.z;
        const Vector3 closest = r.origin + r.direction * along;
        EXPECT_NEAR((closest - far).magnitude(), 0, 1e-3f) << screen.x << "x" << screen.y;
    }
    runtime.screenSize = {10, 4000};  // absurdly tall: bounded
    EXPECT_LE(cam->EffectiveFieldOfView(), 150);
}

}  // namespace
