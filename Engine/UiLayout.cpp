#include "Engine/UiLayout.h"

#include <algorithm>

#include "Engine/SceneObject.h"

namespace Engine {
namespace {

struct Placed {
    Vector2 center;  // pixels
    Vector2 scale;   // product of the local scales, itself included
    Vector2 units;   // unscaled size in layout units
};

const RectTransform* LayoutParent(const RectTransform& rect) {
    for (const Transform* t = rect.transform()->parent(); t; t = t->parent()) {
        if (const auto* r = t->gameObject()->GetComponent<RectTransform>()) {
            return r;
        }
    }
    return nullptr;
}

Placed Place(const RectTransform& rect, Vector2 screen, float k) {
    const Vector3 local = rect.transform()->localScale();
    const RectTransform* parent = LayoutParent(rect);
    if (!parent) {
        return {{screen.x * 0.5f, screen.y * 0.5f}, {local.x, local.y}, {screen.x / k, screen.y / k}};
    }
    const Placed p = Place(*parent, screen, k);
    const Vector2 offset{(rect.anchor.x - 0.5f) * p.units.x + rect.anchoredPosition.x,
                         (rect.anchor.y - 0.5f) * p.units.y + rect.anchoredPosition.y};
    return {{p.center.x + offset.x * p.scale.x * k, p.center.y + offset.y * p.scale.y * k},
            {p.scale.x * local.x, p.scale.y * local.y},
            rect.sizeDelta};
}

}  // namespace

float LayoutScale(Vector2 screenSize) {
    if (screenSize.x <= 0 || screenSize.y <= 0) {
        return 1;
    }
    return std::min(screenSize.x / kReferenceScreen.x, screenSize.y / kReferenceScreen.y);
}

ScreenRect LayoutRect(const RectTransform& rect, Vector2 screenSize) {
    const float k = LayoutScale(screenSize);
    const Placed p = Place(rect, screenSize, k);
    const Vector2 size{p.units.x * p.scale.x * k, p.units.y * p.scale.y * k};
    return {{p.center.x - size.x * 0.5f, p.center.y - size.y * 0.5f}, size};
}

}  // namespace Engine
