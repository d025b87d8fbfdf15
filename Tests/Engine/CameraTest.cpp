#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Camera.h"
#include "Engine/Runtime.h"
#include "Engine/UiLayout.h"
#include "Engine/Widgets.h"

namespace {

using Engine::Vector2;
using Engine::Vector3;

struct Shape {
    const char* name;
    Vector2 screen;
};
const Shape kShapes[] = {{"phone upright", {390, 844}},  {"small phone upright", {360, 800}},
                         {"phone sideways", {844, 390}}, {"wide phone", {2340, 1080}},
                         {"tablet", {768, 1024}},        {"desktop", {1280, 720}}};

// A camera above a table looking down at it, as the game's, framing a box of the table.
struct Rig {
    Engine::Runtime runtime;
    Engine::Camera* cam = nullptr;
    Engine::RectTransform* corner = nullptr;

    Rig() {
        Engine::SceneObject* o = runtime.CreateObject("Camera");
        o->transform()->SetRotation(Engine::Quaternion::Euler(68, 0, 0));
        o->transform()->SetPosition({0, 0.48f, -0.254f});
        cam = o->AddComponent<Engine::Camera>();
        for (float x : {-0.31f, 0.39f}) {
            for (float y : {0.0f, 0.07f}) {
                for (float z : {-0.318f, 0.318f}) {
                    cam->frame.push_back({x, y, z});
                }
            }
        }
        // A panel in the top right corner, 300 x 60 layout units, which the view keeps clear of.
        Engine::SceneObject* canvas = runtime.CreateObject("Canvas");
        canvas->AddComponent<Engine::RectTransform>();
        Engine::SceneObject* panel = runtime.CreateObject("Panel", canvas->transform());
        corner = panel->AddComponent<Engine::RectTransform>();
        corner->anchor = {1, 1};
        corner->anchoredPosition = {-166, -44};
        corner->sizeDelta = {300, 60};
    }
};

// Rule: on every shape each framed point lies on the screen, the margin inside its edges and
// outside the kept-clear panel; and the framing is tight: the view could not be much larger.
TEST(CameraTest, FramedPointsStayOnScreenClearOfThePanelOnEveryShape) {
    Rig rig;
    rig.cam->keepClear.push_back(rig.corner);
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        rig.runtime.screenSize = shape.screen;
        const Engine::ScreenRect panel = Engine::UiLayout::RectOf(*rig.corner, shape.screen);
        float left = 1e9f, right = -1e9f, bottom = 1e9f, top = -1e9f;
        for (const Vector3& p : rig.cam->frame) {
            const Vector3 s = rig.cam->WorldToScreenPoint(p);
            ASSERT_GT(s.z, 0);
            EXPECT_GE(s.x, rig.cam->frameMargin - 0.5f) << Engine::ToString(p);
            EXPECT_LE(s.x, shape.screen.x - rig.cam->frameMargin + 0.5f) << Engine::ToString(p);
            EXPECT_GE(s.y, rig.cam->frameMargin - 0.5f) << Engine::ToString(p);
            EXPECT_LE(s.y, shape.screen.y - rig.cam->frameMargin + 0.5f) << Engine::ToString(p);
            EXPECT_FALSE(panel.Contains({s.x, s.y})) << Engine::ToString(p);
            left = std::min(left, s.x), right = std::max(right, s.x);
            bottom = std::min(bottom, s.y), top = std::max(top, s.y);
        }
        // The framed box spans most of the screen's width or of its height.
        const float usedX = (right - left) / shape.screen.x, usedY = (top - bottom) / shape.screen.y;
        EXPECT_GT(std::max(usedX, usedY), 0.75f) << "width " << usedX << ", height " << usedY;
    }
}

// Rule: bands along the top and the bottom edge keep every framed point out of them on every
// shape, as pixels of CSS pixels times the density; a band narrower than the margin changes
// nothing, so with none the view is as before to the bit.
TEST(CameraTest, FramedPointsKeepOutOfTheBandsAlongTheTopAndTheBottom) {
    struct Case {
        const char* name;
        float top, bottom, density;
    };
    const Case cases[] = {{"a top band", 120, 0, 1},
                          {"both bands", 116, 72, 1},
                          {"both bands on a denser screen", 116, 72, 3},
                          {"bands inside the margin", 4, 6, 1}};
    for (const Case& c : cases) {
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::string(c.name) + ", " + shape.name);
            Rig plain, banded;
            for (Rig* r : {&plain, &banded}) {
                r->cam->keepClear.push_back(r->corner);
                r->runtime.screenSize = shape.screen * c.density;
                r->runtime.screenDensity = c.density;
            }
            banded.cam->frameInsetTop = c.top;
            banded.cam->frameInsetBottom = c.bottom;
            const float h = shape.screen.y * c.density, margin = banded.cam->frameMargin * c.density;
            const float below = std::max(c.bottom * c.density, margin),
                        above = std::max(c.top * c.density, margin);
            bool same = true;
            for (const Vector3& p : banded.cam->frame) {
                const Vector3 s = banded.cam->WorldToScreenPoint(p);
                ASSERT_GT(s.z, 0);
                EXPECT_GE(s.y, below - 0.5f) << Engine::ToString(p);
                EXPECT_LE(s.y, h - above + 0.5f) << Engine::ToString(p);
                same = same && Engine::SameBits(s, plain.cam->WorldToScreenPoint(p));
            }
            EXPECT_EQ(same, c.top <= banded.cam->frameMargin && c.bottom <= banded.cam->frameMargin);
        }
    }
}

// Rule: a ray cast through the screen point of a world point passes through that point, and the
// projection matrix the renderer draws with puts the point on that same pixel, on every shape,
// framed or not: drawing, rays and screen points are one projection.
TEST(CameraTest, RaysPassThroughTheScreenPointsOfWorldPoints) {
    Rig rig;
    rig.cam->keepClear.push_back(rig.corner);
    const Vector3 points[] = {
        {0, 0, 0}, {0.3f, 0.02f, 0.28f}, {-0.3f, 0.05f, -0.28f}, {0.36f, 0.0245f, 0.15f}};
    for (bool framed : {true, false}) {
        if (!framed) {
            rig.cam->frame.clear();
        }
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::string(shape.name) + (framed ? " framed" : " plain"));
            rig.runtime.screenSize = shape.screen;
            for (const Vector3& p : points) {
                const Vector3 s = rig.cam->WorldToScreenPoint(p);
                const Engine::Ray r = rig.cam->ScreenPointToRay({s.x, s.y});
                const Vector3 d = p - r.origin;
                const Vector3 closest = r.origin + r.direction * Vector3::Dot(d, r.direction);
                EXPECT_NEAR((closest - p).magnitude(), 0, 1e-4f) << Engine::ToString(p);
                const Vector3 ndc = rig.cam->ViewProjection(shape.screen).MultiplyPoint(p);
                EXPECT_NEAR((ndc.x + 1) * 0.5f * shape.screen.x, s.x, 0.02f) << Engine::ToString(p);
                EXPECT_NEAR((ndc.y + 1) * 0.5f * shape.screen.y, s.y, 0.02f) << Engine::ToString(p);
                EXPECT_GT(ndc.z, -1);
                EXPECT_LT(ndc.z, 1);
            }
        }
    }
}

// Rule: with nothing framed the view is the camera's vertical field of view, centred: a point
// half the field above the view's axis lies on the top edge, one on the axis at the centre.
TEST(CameraTest, WithNothingFramedTheFieldOfViewIsPlain) {
    Engine::Runtime runtime;
    auto* cam = runtime.CreateObject("Camera")->AddComponent<Engine::Camera>();
    cam->fieldOfView = 60;
    for (Vector2 screen : {Vector2{1280, 720}, Vector2{390, 844}}) {
        runtime.screenSize = screen;
        const float t = std::tan(30 * Engine::kDeg2Rad);
        const Vector3 top = cam->WorldToScreenPoint({0, t * 2, 2});
        EXPECT_NEAR(top.y, screen.y, 0.01f);
        EXPECT_NEAR(top.x, screen.x / 2, 0.01f);
        EXPECT_NEAR(top.z, 2, 1e-4f);
        const Vector3 centre = cam->WorldToScreenPoint({0, 0, 5});
        EXPECT_NEAR(centre.x, screen.x / 2, 0.01f);
        EXPECT_NEAR(centre.y, screen.y / 2, 0.01f);
        // A point behind the camera has no screen point.
        EXPECT_LE(cam->WorldToScreenPoint({0, 0, -1}).z, 0);
    }
}

// Rule: a camera's view is what a fresh camera with the same settings and pose shows, to the
// bit, whatever poses, screens and settings it has shown before: turning back to a pose, a moved
// panel, a new margin or new framed points all take effect at once.
TEST(CameraTest, TheViewIsTheSameAsAFreshCamerasAfterAnyHistory) {
    struct Step {
        const char* name;
        std::function<void(Rig&)> apply;
    };
    const auto pose = [](float yaw, float z) {
        return [yaw, z](Rig& r) {
            r.cam->transform()->SetRotation(Engine::Quaternion::Euler(68, yaw, 0));
            r.cam->transform()->SetPosition({0, 0.48f, z});
        };
    };
    std::vector<Step> steps = {
        {"player 0", pose(0, -0.254f)},
        {"player 1", pose(180, 0.254f)},
        {"player 0 again", pose(0, -0.254f)},
        {"upright phone",
         [](Rig& r) {
             r.runtime.screenSize = {390, 844};
         }},
        {"panel moved",
         [](Rig& r) {
             r.corner->anchoredPosition = {-166, -120};
         }},
        {"panel hidden",
         [](Rig& r) {
             r.corner->sizeDelta = {0, 0};
         }},
        {"wider margin", [](Rig& r) { r.cam->frameMargin = 40; }},
        {"bands kept free",
         [](Rig& r) {
             r.cam->frameInsetTop = 120;
             r.cam->frameInsetBottom = 70;
         }},
        {"denser screen", [](Rig& r) { r.runtime.screenDensity = 2; }},
        {"one point moved", [](Rig& r) { r.cam->frame[0].x = -0.5f; }},
        {"player 1 again", pose(180, 0.254f)},
    };
    // More poses than a camera keeps, then the first one once more.
    for (int i = 0; i < 12; ++i) {
        steps.push_back({"a turn", pose(static_cast<float>(i * 5), -0.254f)});
    }
    steps.push_back({"player 0 at last", pose(0, -0.254f)});

    Rig rig;
    rig.cam->keepClear.push_back(rig.corner);
    const Vector3 points[] = {{0, 0, 0}, {0.3f, 0.02f, 0.28f}, {-0.3f, 0.05f, -0.28f}};
    for (size_t n = 1; n <= steps.size(); ++n) {
        steps[n - 1].apply(rig);
        Rig fresh;
        fresh.cam->keepClear.push_back(fresh.corner);
        for (size_t i = 0; i < n; ++i) {
            steps[i].apply(fresh);
        }
        SCOPED_TRACE(steps[n - 1].name);
        for (const Vector3& p : points) {
            const Vector3 got = rig.cam->WorldToScreenPoint(p), want = fresh.cam->WorldToScreenPoint(p);
            EXPECT_TRUE(Engine::SameBits(got, want))
                << Engine::ToString(p) << ": got " << Engine::ToString(got) << ", want "
                << Engine::ToString(want);
        }
        const Engine::Ray got = rig.cam->ScreenPointToRay({100, 200}),
                          want = fresh.cam->ScreenPointToRay({100, 200});
        EXPECT_TRUE(Engine::SameBits(got.direction, want.direction));
    }
}

// Rule: on an upright screen the view orbits about the point the camera looks at on the table,
// more from above and from farther, so the table's middle is drawn larger while every framed point
// stays on the screen and rays still meet the points they were cast through; a sideways screen
// keeps the camera's own pose.
TEST(CameraTest, AnUprightScreenSeesTheTableMoreFromAbove) {
    Rig tilted, plain;
    tilted.cam->uprightTilt = 0.5f;
    tilted.cam->uprightDistance = 1.3f;
    const Engine::Transform* t = tilted.cam->transform();
    const Vector3 forward = t->rotation() * Vector3{0, 0, 1};
    const Vector3 target = t->position() + forward * (-t->position().y / forward.y);
    // Pixels per table unit at the table's middle.
    const auto scaleAtMiddle = [](Rig& rig, Vector2 screen) {
        rig.runtime.screenSize = screen;
        const Vector3 a = rig.cam->WorldToScreenPoint({0, 0, 0}),
                      b = rig.cam->WorldToScreenPoint({0.01f, 0, 0});
        return std::hypot(b.x - a.x, b.y - a.y) / 0.01f;
    };
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const bool upright = shape.screen.x < shape.screen.y;
        const Engine::Camera::Pose pose = tilted.cam->ViewPose(shape.screen);
        const Vector3 f = pose.rotation * Vector3{0, 0, 1};
        if (!upright) {
            EXPECT_NEAR((pose.position - t->position()).magnitude(), 0, 1e-6f);
            EXPECT_NEAR(Vector3::Dot(f, forward), 1, 1e-6f);
            continue;
        }
        // Half way from 68 degrees down towards straight down, 1.3 times as far from the same point.
        EXPECT_NEAR(std::asin(-f.y) * Engine::kRad2Deg, 68 + (90 - 68) * 0.5f, 0.05f);
        const Vector3 seen = pose.position + f * (-pose.position.y / f.y);
        EXPECT_NEAR((seen - target).magnitude(), 0, 1e-4f);
        EXPECT_NEAR((target - pose.position).magnitude(), 1.3f * (target - t->position()).magnitude(), 1e-4f);
        EXPECT_GT(scaleAtMiddle(tilted, shape.screen), 1.15f * scaleAtMiddle(plain, shape.screen));
        tilted.runtime.screenSize = shape.screen;
        for (const Vector3& p : tilted.cam->frame) {
            const Vector3 s = tilted.cam->WorldToScreenPoint(p);
            EXPECT_TRUE(s.z > 0 && s.x >= 0 && s.y >= 0 && s.x <= shape.screen.x && s.y <= shape.screen.y)
                << Engine::ToString(p);
            const Engine::Ray r = tilted.cam->ScreenPointToRay({s.x, s.y});
            const Vector3 closest = r.origin + r.direction * Vector3::Dot(p - r.origin, r.direction);
            EXPECT_NEAR((closest - p).magnitude(), 0, 1e-4f) << Engine::ToString(p);
            const Vector3 ndc = tilted.cam->ViewProjection(shape.screen).MultiplyPoint(p);
            EXPECT_NEAR((ndc.x + 1) * 0.5f * shape.screen.x, s.x, 0.02f) << Engine::ToString(p);
        }
    }
}

}  // namespace
