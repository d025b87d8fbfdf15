#include "Engine/UiLayout.h"

#include <algorithm>

#include "Engine/Runtime.h"
#include "Engine/Widgets.h"

namespace Engine::UiLayout {

float Scale(Vector2 screen) {
    return std::max(0.0f, std::min(screen.x / kReference.x, screen.y / kReference.y));
}

namespace {

const RectTransform* ParentRect(const RectTransform& rect) {
    const Transform* parent = rect.transform()->parent();
    return parent ? parent->gameObject()->GetComponent<RectTransform>() : nullptr;
}

// The rectangle and the accumulated scale (pixels per layout unit along x and y) of `rect`.
void Resolve(const RectTransform& rect, Vector2 screen, float px, ScreenRect* out, Vector2* scale) {
    const RectTransform* parent = ParentRect(rect);
    if (!parent) {
        *out = {0, 0, screen.x, screen.y};
        *scale = {px, px};
        return;
    }
    ScreenRect p;
    Vector2 ps;
    Resolve(*parent, screen, px, &p, &ps);
    *out = Place(rect, p, ps, scale);
}

}  // namespace

ScreenRect Place(const RectTransform& rect, const ScreenRect& p, Vector2 ps, Vector2* scale) {
    const Vector3 local = rect.transform()->localScale();
    const Vector2 s{ps.x * local.x, ps.y * local.y};
    *scale = s;
    if (rect.fillParent) {
        const Vector2 c = p.center();
        const float w = p.width * local.x, h = p.height * local.y;
        return {c.x - w * 0.5f, c.y - h * 0.5f, w, h};
    }
    const float ax = rect.mirrored ? 1 - rect.anchor.x : rect.anchor.x;
    const float x = rect.mirrored ? -rect.anchoredPosition.x : rect.anchoredPosition.x;
    const Vector2 c{p.x + ax * p.width + x * ps.x,
                    p.y + rect.anchor.y * p.height + rect.anchoredPosition.y * ps.y};
    const float w = rect.sizeDelta.x * s.x, h = rect.sizeDelta.y * s.y;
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

void Walk(const SceneObject& o, Vector2 screen, Vector2 p, SceneObject** hit) {
    if (!o.activeSelf()) {
        return;
    }
    if (const RectTransform* rect = o.GetComponent<RectTransform>()) {
        const ScreenRect r = RectOf(*rect, screen);
        if (r.width > 0 && r.height > 0 && r.Contains(p) && Touchable(o)) {
            *hit = const_cast<SceneObject*>(&o);
        }
    }
    for (const Transform* child : o.transform()->children()) {
        Walk(*child->gameObject(), screen, p, hit);
    }
}

}  // namespace

ScreenRect RectOf(const RectTransform& rect, Vector2 screen) {
    ScreenRect r;
    Vector2 s;
    Resolve(rect, screen, Scale(screen), &r, &s);
    return r;
}

SceneObject* HitTest(const Runtime& runtime, Vector2 p) {
    SceneObject* hit = nullptr;
    for (const auto& o : runtime.objects()) {
        if (!o->transform()->parent() && o->GetComponent<RectTransform>()) {
            Walk(*o, runtime.screenSize, p, &hit);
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
