/*
 * Turns a tree of layout rectangles into pixel rectangles and finds the widget under a point.
 * RectOf climbs from a rectangle to its root, then applies Place on the way back down, handing
 * each level's rectangle and scale to the next. HitTest walks the trees with the same RectOf, so
 * touches follow the geometry it reports. Nothing is cached: a query works from the current
 * transforms and screen size.
 */
#include "Engine/UiLayout.h"

#include <algorithm>

#include "Engine/Runtime.h"
#include "Engine/Widgets.h"

namespace Engine::UiLayout {

float Scale(Vector2 screen, float density) {
    if (!(density > 0)) {
        density = 1;
    }
    if (screen.x <= 0 || screen.y <= 0) {
        return 0;
    }
    // The reference laid out sideways, whichever way the screen is held: its long side against the
    // screen's long side, its short side against the short one.
    const float shortSide = std::min(screen.x, screen.y) / density;
    const float longSide = std::max(screen.x, screen.y) / density;
    // The tighter side decides. At 1080 x 2400 and density 3 the sides are 360 and 800, the unit
    // is min(0.5, 0.625) = 0.5 and the result 1.5 pixels.
    const float unit = std::min(shortSide / kReference.y, longSide / kReference.x);
    return density * std::max(kMinUnit, unit);
}

bool Upright(Vector2 screen, float density) {
    const float px = Scale(screen, density);
    // The half unit absorbs float rounding: 1920 x 1080 has scale 1.5 and so a width of 1280,
    // which must not count as upright. The px test keeps an empty screen from dividing by 0.
    return px > 0 && screen.x / px < kReference.x - 0.5f;
}

namespace {

const RectTransform* ParentRect(const RectTransform& rect) {
    const Transform* parent = rect.transform()->parent();
    return parent ? parent->gameObject()->GetComponent<RectTransform>() : nullptr;
}

// The rectangle and the accumulated scale (pixels per layout unit along x and y) of `rect`.
void Resolve(const RectTransform& rect, Vector2 screen, float px, bool upright, ScreenRect* out,
             Vector2* scale) {
    const RectTransform* parent = ParentRect(rect);
    // A parent without a RectTransform ends the climb too. The root's own placement and local
    // scale are ignored.
    if (!parent) {
        *out = {0, 0, screen.x, screen.y};
        *scale = {px, px};
        return;
    }
    ScreenRect p;
    Vector2 ps;
    Resolve(*parent, screen, px, upright, &p, &ps);
    *out = Place(rect, p, ps, scale, upright);
}

}  // namespace

ScreenRect Place(const RectTransform& rect, const ScreenRect& p, Vector2 ps, Vector2* scale, bool upright) {
    const Vector3 local = rect.transform()->localScale();
    const Vector2 s{ps.x * local.x, ps.y * local.y};
    *scale = s;
    if (rect.fillParent) {
        const Vector2 c = p.center();
        // The parent's rectangle is already in pixels, so only the local scale is applied here.
        const float w = p.width * local.x, h = p.height * local.y;
        return {c.x - w * 0.5f, c.y - h * 0.5f, w, h};
    }
    const bool alt = upright && rect.upright.has_value();
    const Vector2 anchor = alt ? rect.upright->anchor : rect.anchor;
    const Vector2 pos = alt ? rect.upright->anchoredPosition : rect.anchoredPosition;
    const Vector2 size = alt ? rect.upright->sizeDelta : rect.sizeDelta;
    const float ax = rect.mirrored ? 1 - anchor.x : anchor.x;
    const float x = rect.mirrored ? -pos.x : pos.x;
    // The offset uses the parent's scale and the size its own, so scaling a widget leaves its
    // centre in place.
    const Vector2 c{p.x + ax * p.width + x * ps.x, p.y + anchor.y * p.height + pos.y * ps.y};
    const float w = size.x * s.x, h = size.y * s.y;
    return {c.x - w * 0.5f, c.y - h * 0.5f, w, h};
}

namespace {

bool Touchable(const SceneObject& o) {
    if (o.GetComponent<Button>() || o.GetComponent<InputField>()) {
        return true;
    }
    const Image* img = o.GetComponent<Image>();
    return img && img->alpha * img->color.a > 0;
}

void Walk(const SceneObject& o, Vector2 screen, float density, Vector2 p, SceneObject** hit) {
    if (!o.activeSelf()) {
        return;
    }
    if (const RectTransform* rect = o.GetComponent<RectTransform>()) {
        const ScreenRect r = RectOf(*rect, screen, density);
        // Contains includes the edges, so without the size test a widget scaled to 0 could still
        // be hit at its centre.
        if (r.width > 0 && r.height > 0 && r.Contains(p) && Touchable(o)) {
            *hit = const_cast<SceneObject*>(&o);
        }
    }
    // Each hit overwrites the one before, so the visiting order is the stacking order. Children
    // are visited even when the point misses their parent.
    for (const Transform* child : o.transform()->children()) {
        Walk(*child->gameObject(), screen, density, p, hit);
    }
}

}  // namespace

ScreenRect RectOf(const RectTransform& rect, Vector2 screen, float density) {
    ScreenRect r;
    Vector2 s;
    Resolve(rect, screen, Scale(screen, density), Upright(screen, density), &r, &s);
    return r;
}

SceneObject* HitTest(const Runtime& runtime, Vector2 p) {
    SceneObject* hit = nullptr;
    for (const auto& o : runtime.objects()) {
        if (!o->transform()->parent() && o->GetComponent<RectTransform>()) {
            Walk(*o, runtime.screenSize, runtime.screenDensity, p, &hit);
        }
    }
    return hit;
}

Button* ButtonAt(const Runtime& runtime, Vector2 p) {
    SceneObject* o = HitTest(runtime, p);
    return o ? o->GetComponent<Button>() : nullptr;
}

InputField* InputFieldAt(const Runtime& runtime, Vector2 p) {
    SceneObject* o = HitTest(runtime, p);
    return o ? o->GetComponent<InputField>() : nullptr;
}

}  // namespace Engine::UiLayout
