#include "Engine/Camera.h"

#include <algorithm>
#include <cmath>

#include "Engine/Runtime.h"
#include "Engine/UiLayout.h"

namespace Engine {

namespace {

using Polygon = std::vector<Vector2>;

float CrossZ(Vector2 o, Vector2 a, Vector2 b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The convex hull, counter-clockwise (Andrew's monotone chain).
Polygon Hull(Polygon p) {
    std::sort(p.begin(), p.end(),
              [](Vector2 a, Vector2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (p.size() < 3) {
        return p;
    }
    Polygon h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && CrossZ(h[k - 2], h[k - 1], p[i]) <= 0) {
            --k;
        }
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && CrossZ(h[k - 2], h[k - 1], p[i - 1]) <= 0) {
            --k;
        }
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

// Whether the convex polygon `p` and the rectangle overlap (separating axes: the rectangle's two
// and the polygon's edge normals).
bool Overlaps(const Polygon& p, const ScreenRect& r) {
    float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (Vector2 v : p) {
        x0 = std::min(x0, v.x), x1 = std::max(x1, v.x);
        y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
    }
    if (x1 <= r.x || x0 >= r.x + r.width || y1 <= r.y || y0 >= r.y + r.height) {
        return false;
    }
    const Vector2 corners[4] = {
        {r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    for (size_t i = 0; i < p.size(); ++i) {
        const Vector2 a = p[i], b = p[(i + 1) % p.size()];
        // Counter-clockwise: the outside of edge a-b is to its right.
        bool allOutside = true;
        for (Vector2 c : corners) {
            allOutside = allOutside && CrossZ(a, b, c) <= 0;
        }
        if (allOutside) {
            return false;
        }
    }
    return true;
}

// The largest scale k (pixels per tangent unit) and the offset t (the pixel of the tangent
// plane's origin) with which the hull `q` lies inside `inner` and clear of `obstacles`. The offset
// is looked for on a grid over the range that keeps the hull inside, nearest the centred one first.
void Fit(const Polygon& q, const ScreenRect& inner, const std::vector<ScreenRect>& obstacles, float* kOut,
         Vector2* tOut) {
    float u0 = q[0].x, u1 = q[0].x, v0 = q[0].y, v1 = q[0].y;
    for (Vector2 v : q) {
        u0 = std::min(u0, v.x), u1 = std::max(u1, v.x);
        v0 = std::min(v0, v.y), v1 = std::max(v1, v.y);
    }
    const float eu = std::max(u1 - u0, 1e-6f), ev = std::max(v1 - v0, 1e-6f);
    const auto place = [&](float k, Vector2* t) {
        // Offsets that keep the hull's box inside: t.x in [lo.x, hi.x], t.y in [lo.y, hi.y].
        const Vector2 lo{inner.x - k * u0, inner.y - k * v0};
        const Vector2 hi{inner.x + inner.width - k * u1, inner.y + inner.height - k * v1};
        const Vector2 mid = (lo + hi) * 0.5f;
        if (obstacles.empty()) {
            *t = mid;
            return true;
        }
        constexpr int kSteps = 8;  // 17 x 17 offsets
        std::vector<Vector2> tries;
        for (int i = -kSteps; i <= kSteps; ++i) {
            for (int j = -kSteps; j <= kSteps; ++j) {
                tries.push_back({mid.x + (hi.x - lo.x) * 0.5f * static_cast<float>(i) / kSteps,
                                 mid.y + (hi.y - lo.y) * 0.5f * static_cast<float>(j) / kSteps});
            }
        }
        std::stable_sort(tries.begin(), tries.end(), [&](Vector2 a, Vector2 b) {
            const Vector2 da = a - mid, db = b - mid;
            return da.x * da.x + da.y * da.y < db.x * db.x + db.y * db.y;
        });
        Polygon placed(q.size());
        for (Vector2 candidate : tries) {
            for (size_t i = 0; i < q.size(); ++i) {
                placed[i] = candidate + q[i] * k;
            }
            bool clear = true;
            for (const ScreenRect& r : obstacles) {
                clear = clear && !Overlaps(placed, r);
            }
            if (clear) {
                *t = candidate;
                return true;
            }
        }
        return false;
    };
    float hiK = std::min(inner.width / eu, inner.height / ev);
    Vector2 t;
    if (place(hiK, &t)) {
        *kOut = hiK;
        *tOut = t;
        return;
    }
    float loK = 0;
    Vector2 best = {inner.x + inner.width * 0.5f, inner.y + inner.height * 0.5f};
    for (int i = 0; i < 24; ++i) {
        const float k = (loK + hiK) * 0.5f;
        if (place(k, &t)) {
            loK = k;
            best = t;
        } else {
            hiK = k;
        }
    }
    *kOut = loK;
    *tOut = best;
}

}  // namespace

float Camera::Aspect() const {
    Vector2 s = runtime().screenSize;
    return s.y > 0 ? s.x / s.y : 1.0f;
}

Camera::Pose Camera::ViewPose(Vector2 screen) const {
    const Transform* t = transform();
    const Pose own{t->position(), t->rotation()};
    if (!(screen.x < screen.y) || (uprightTilt == 0 && uprightDistance == 1)) {
        return own;
    }
    const Vector3 forward = own.rotation * Vector3{0, 0, 1};
    const Vector3 flat{forward.x, 0, forward.z};
    if (forward.y > -1e-3f || own.position.y <= 0) {
        return own;  // not looking down at the table from above it
    }
    const float along = -own.position.y / forward.y;
    const Vector3 target = own.position + forward * along;
    const float down = std::asin(std::clamp(-forward.y, -1.0f, 1.0f)) * kRad2Deg;
    const float tilt = (90 - down) * std::clamp(uprightTilt, 0.0f, 1.0f);
    // Pitching down about the camera's own right-hand axis (straight down already: nothing to turn).
    const Vector3 right = own.rotation * Vector3{1, 0, 0};
    const Quaternion rotation =
        flat.magnitude() > 1e-4f ? Quaternion::AngleAxis(tilt, right) * own.rotation : own.rotation;
    const Vector3 toward = rotation * Vector3{0, 0, 1};
    return {target - toward * (along * std::max(uprightDistance, 0.1f)), rotation};
}

Camera::Lens Camera::LensFor(Vector2 screen) const {
    const Lens plain{std::tan(fieldOfView * kDeg2Rad * 0.5f), {0, 0}};
    if (frame.empty() || screen.x <= 0 || screen.y <= 0) {
        return plain;
    }
    const Transform* t = transform();
    const float density = runtime().screenDensity > 0 ? runtime().screenDensity : 1;
    LensCache& c = cache_;
    std::vector<ScreenRect>& obstacles = c.obstacles;  // kept from call to call: no allocation
    obstacles.clear();
    const float margin = frameMargin * density;
    for (const RectTransform* rect : keepClear) {
        if (!rect) {
            continue;
        }
        ScreenRect r = UiLayout::RectOf(*rect, screen, density);
        if (r.width <= 0 || r.height <= 0) {
            continue;
        }
        r = {r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin};
        obstacles.push_back(r);
    }
    // A lens depends on nothing but the framing settings and what the entries hold, so a kept one
    // is the very lens a refit would give.
    const auto sameRects = [](const std::vector<ScreenRect>& a, const std::vector<ScreenRect>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](ScreenRect x, ScreenRect y) {
                   return SameBits(x.x, y.x) && SameBits(x.y, y.y) && SameBits(x.width, y.width) &&
                          SameBits(x.height, y.height);
               });
    };
    const bool sameFraming =
        SameBits(c.fieldOfView, fieldOfView) && SameBits(c.nearClipPlane, nearClipPlane) &&
        SameBits(c.frameMargin, frameMargin) && SameBits(c.uprightTilt, uprightTilt) &&
        SameBits(c.uprightDistance, uprightDistance) && SameBits(c.frameInsetTop, frameInsetTop) &&
        SameBits(c.frameInsetBottom, frameInsetBottom) && c.frame.size() == frame.size() &&
        std::equal(frame.begin(), frame.end(), c.frame.begin(),
                   [](Vector3 a, Vector3 b) { return SameBits(a, b); });
    if (!sameFraming) {
        c.frame = frame;
        c.fieldOfView = fieldOfView;
        c.nearClipPlane = nearClipPlane;
        c.frameMargin = frameMargin;
        c.uprightTilt = uprightTilt;
        c.uprightDistance = uprightDistance;
        c.frameInsetTop = frameInsetTop;
        c.frameInsetBottom = frameInsetBottom;
        c.entries.clear();
    }
    // Kept by the transform's own pose: the view's follows from it and the screen.
    const Vector3 position = t->position();
    const Quaternion rotation = t->rotation();
    for (LensEntry& e : c.entries) {
        if (SameBits(e.screen.x, screen.x) && SameBits(e.screen.y, screen.y) &&
            SameBits(e.density, density) && SameBits(e.position, position) &&
            SameBits(e.rotation, rotation) && sameRects(e.rects, obstacles)) {
            e.lastUse = ++c.uses;
            return e.lens;
        }
    }
    const Pose view = ViewPose(screen);
    const Quaternion inv = Quaternion::Inverse(view.rotation);
    Polygon points;
    for (const Vector3& w : frame) {
        const Vector3 local = inv * (w - view.position);
        if (local.z > nearClipPlane) {
            points.push_back({local.x / local.z, local.y / local.z});
        }
    }
    Lens lens = plain;
    if (points.size() >= 3) {
        const Polygon hull = Hull(points);
        const float below = std::max(margin, frameInsetBottom * density),
                    above = std::max(margin, frameInsetTop * density);
        const ScreenRect inner{margin, below, std::max(1.0f, screen.x - 2 * margin),
                               std::max(1.0f, screen.y - 2 * margin - (below - margin) - (above - margin))};
        float k = 0;
        Vector2 origin;
        Fit(hull, inner, obstacles, &k, &origin);
        if (k > 0) {
            // pixel = origin + k * tangent, and the screen's centre shows the lens centre.
            lens.tanHalfHeight = screen.y / (2 * k);
            lens.centre = (screen * 0.5f - origin) * (1 / k);
        }
    }
    LensEntry entry{screen, density, position, rotation, obstacles, lens, ++c.uses};
    if (c.entries.size() < kCachedPoses) {
        c.entries.push_back(std::move(entry));
    } else {
        *std::min_element(c.entries.begin(), c.entries.end(), [](const LensEntry& a, const LensEntry& b) {
            return a.lastUse < b.lastUse;
        }) = std::move(entry);
    }
    return lens;
}

Matrix4x4 Camera::worldToCameraMatrix() const {
    return worldToCameraMatrix(runtime().screenSize);
}

Matrix4x4 Camera::worldToCameraMatrix(Vector2 screen) const {
    const Pose view = ViewPose(screen);
    return Matrix4x4::WorldToLocal(view.position, view.rotation);
}

Matrix4x4 Camera::ProjectionMatrix(Vector2 screen) const {
    const Lens lens = LensFor(screen);
    const float aspect = screen.y > 0 ? screen.x / screen.y : 1.0f;
    const float n = nearClipPlane, f = farClipPlane;
    const float sx = 1 / (lens.tanHalfHeight * aspect), sy = 1 / lens.tanHalfHeight;
    // Left-handed: the camera looks along +z and clip w is the depth.
    Matrix4x4 r;
    r.at(0, 0) = sx;
    r.at(0, 2) = -lens.centre.x * sx;
    r.at(1, 1) = sy;
    r.at(1, 2) = -lens.centre.y * sy;
    r.at(2, 2) = (f + n) / (f - n);
    r.at(2, 3) = -2 * f * n / (f - n);
    r.at(3, 2) = 1;
    return r;
}

Matrix4x4 Camera::ViewProjection(Vector2 screen) const {
    return ProjectionMatrix(screen) * worldToCameraMatrix(screen);
}

// The two helpers below are the projection matrix's own maths, written out: the same lens and
// pose, without the round trip through a 4 x 4 inverse (which costs precision at the table).
Ray Camera::ScreenPointToRay(Vector2 screen) const {
    const Vector2 s = runtime().screenSize;
    const float ndcX = s.x > 0 ? (screen.x / s.x) * 2 - 1 : 0;
    const float ndcY = s.y > 0 ? (screen.y / s.y) * 2 - 1 : 0;
    const Lens lens = LensFor(s);
    const float aspect = s.y > 0 ? s.x / s.y : 1.0f;
    const Vector3 local{lens.centre.x + ndcX * lens.tanHalfHeight * aspect,
                        lens.centre.y + ndcY * lens.tanHalfHeight, 1};
    const Pose view = ViewPose(s);
    const Vector3 dir = (view.rotation * local).normalized();
    // From the near plane, as a ray through the drawn view starts.
    return {view.position + (view.rotation * local) * nearClipPlane, dir};
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    const Vector2 s = runtime().screenSize;
    const Pose view = ViewPose(s);
    const Vector3 local = Quaternion::Inverse(view.rotation) * (world - view.position);
    if (local.z <= 1e-6f) {
        return {0, 0, local.z};
    }
    const Lens lens = LensFor(s);
    const float aspect = s.y > 0 ? s.x / s.y : 1.0f;
    const float ndcX = (local.x / local.z - lens.centre.x) / (lens.tanHalfHeight * aspect);
    const float ndcY = (local.y / local.z - lens.centre.y) / lens.tanHalfHeight;
    return {(ndcX + 1) * 0.5f * s.x, (ndcY + 1) * 0.5f * s.y, local.z};
}

}  // namespace Engine
