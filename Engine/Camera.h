// Perspective camera of the scene, and the one projection of the game: the renderer draws with
// its matrices, and tap rays, the bots and every screen-point helper go through the same ones.
#pragma once

#include <cstdint>
#include <vector>

#include "Engine/BoxCollider.h"
#include "Engine/Math.h"
#include "Engine/Matrix4x4.h"
#include "Engine/SceneObject.h"
#include "Engine/UiLayout.h"

namespace Engine {

class RectTransform;

class Camera : public Component {
  public:
    float fieldOfView = 60;  // vertical, degrees, when nothing is framed
    float nearClipPlane = 0.01f;
    float farClipPlane = 100;
    Color backgroundColor{0.1f, 0.1f, 0.1f, 1};

    // Framing: world points the view keeps on every screen shape, `frameMargin` CSS pixels inside
    // the screen's edges and clear of the rectangles of `keepClear`, as large as that allows. The
    // rectangles count whether their widgets show or not, so the view stays put when a button
    // comes and goes. With no points the view is the plain `fieldOfView`, centred.
    std::vector<Vector3> frame;
    std::vector<const RectTransform*> keepClear;
    float frameMargin = 8;
    // Bands of CSS pixels along the top and the bottom edge that the framed points keep out of
    // (where wider than the margin): room for panels across the screen's width, round which the
    // view then moves smoothly as the points change instead of stepping about their rectangles.
    float frameInsetTop = 0, frameInsetBottom = 0;
    // On an upright screen (taller than wide) the view is taken from the transform's pose orbited
    // about the point it looks at on the table plane (y = 0): `uprightTilt` of the way towards
    // straight down and `uprightDistance` times as far, so that the table's depth takes more of a
    // tall screen. 0 and 1 keep the transform's pose.
    float uprightTilt = 0;
    float uprightDistance = 1;

    struct Pose {
        Vector3 position;
        Quaternion rotation;
    };
    // Where the view is taken from on a screen of `screen` pixels.
    Pose ViewPose(Vector2 screen) const;

    // Where the view's centre lies and how wide it opens, in the camera's tangent plane (x / z,
    // y / z in its local frame): `tanHalfHeight` is the tangent of half the vertical field,
    // `centre` the point of the plane at the screen's centre (an off-centre, shifted lens).
    struct Lens {
        float tanHalfHeight = 0;
        Vector2 centre;
    };
    Lens LensFor(Vector2 screen) const;

    // World to the camera's local frame (it looks along its local +z; left-handed, as the table),
    // for a screen of `screen` pixels (the runtime's when not given).
    Matrix4x4 worldToCameraMatrix() const;
    Matrix4x4 worldToCameraMatrix(Vector2 screen) const;
    // Camera frame to clip space, for a screen of `screen` pixels.
    Matrix4x4 ProjectionMatrix(Vector2 screen) const;
    // Projection times view, for a screen of `screen` pixels.
    Matrix4x4 ViewProjection(Vector2 screen) const;

    // Screen points in pixels, origin at the bottom left, for the runtime's screen size.
    Ray ScreenPointToRay(Vector2 screen) const;
    // x, y in pixels from the bottom left; z the distance in front of the camera.
    Vector3 WorldToScreenPoint(Vector3 world) const;
    float Aspect() const;

  private:
    // The lenses of the last few poses (a two-player game turns the camera between two every
    // turn), each for its pose, screen, density and kept-clear rectangles. They are dropped
    // together when the framed points or the lens settings change.
    struct LensEntry {
        Vector2 screen;
        float density = 0;
        Vector3 position;
        Quaternion rotation;
        std::vector<ScreenRect> rects;
        Lens lens;
        uint64_t lastUse = 0;
    };
    struct LensCache {
        std::vector<Vector3> frame;
        float fieldOfView = 0, nearClipPlane = 0, frameMargin = 0, uprightTilt = 0, uprightDistance = 1;
        float frameInsetTop = 0, frameInsetBottom = 0;
        std::vector<LensEntry> entries;
        uint64_t uses = 0;
        std::vector<ScreenRect> obstacles;
    };
    static constexpr size_t kCachedPoses = 8;
    mutable LensCache cache_;
};

}  // namespace Engine
