// Where the interface's layout rectangles lie on the screen. The layout is written for a
// 1280 x 720 reference screen; a root rectangle (one whose parent has none) fills the whole
// screen, and layout units become pixels by the largest factor at which the reference screen
// still fits, so a wider screen gains room at the sides and a taller one above and below, while
// what is anchored to an edge or a corner stays there.
#pragma once

#include "Engine/Components.h"
#include "Engine/Math.h"

namespace Engine {

inline constexpr Vector2 kReferenceScreen{1280, 720};

struct ScreenRect {
    Vector2 min;   // bottom left, in pixels from the screen's bottom left
    Vector2 size;  // in pixels; zero or negative where the rectangle is scaled away

    bool Contains(Vector2 p) const {
        return size.x > 0 && size.y > 0 && p.x >= min.x && p.y >= min.y && p.x <= min.x + size.x &&
               p.y <= min.y + size.y;
    }
    Vector2 Center() const { return {min.x + size.x * 0.5f, min.y + size.y * 0.5f}; }
};

// Pixels per layout unit on a screen of this size.
float LayoutScale(Vector2 screenSize);

// The rectangle's place on a screen of `screenSize` pixels, with the local scales of it and of
// its layout parents applied about their centres.
ScreenRect LayoutRect(const RectTransform& rect, Vector2 screenSize);

}  // namespace Engine
