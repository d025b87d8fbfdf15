// Where the interface's layout rectangles land on a screen of any size, and what a pointer
// touches there. The layout is made in layout units for a reference screen of 1280 x 720; a
// layout unit is a physical size (CSS pixels, from the screen's density), the same whichever way
// a phone is held: half a CSS pixel on a phone, so that the reference's 96-unit buttons are a
// thumb's 48 CSS pixels and its 32-unit text 16, growing gently with the shorter side on a tablet
// or a desktop window (where the whole reference then fits, as before). On an upright screen,
// narrower than the reference, rectangles that have an upright placement take it. A root
// rectangle spans the whole screen, so widgets anchored to an edge or a corner keep their margin
// from it. The renderer draws by it and the window's input hit-tests by it, so both agree.
#pragma once

#include "Engine/Math.h"

namespace Engine {

class Button;
class InputField;
class RectTransform;
class Runtime;
class SceneObject;

struct ScreenRect {
    float x = 0, y = 0, width = 0, height = 0;  // pixels, origin at the bottom left
    bool Contains(Vector2 p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
    Vector2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
};

namespace UiLayout {

inline constexpr Vector2 kReference{1280, 720};
// The smallest layout unit, in CSS pixels (a phone's): text of 24 units is then 12 CSS pixels
// (about 2 mm) and a touch target of 96 units 48 (about 9 mm), the least either may be.
inline constexpr float kMinUnit = 0.5f;

// Pixels per layout unit on a screen of `screen` pixels with `density` pixels per CSS pixel.
float Scale(Vector2 screen, float density = 1);
// Whether the screen is narrower, in layout units, than the reference: upright placements apply.
bool Upright(Vector2 screen, float density = 1);

// The rectangle of `rect` on the screen, with the local scales of it and its parents applied
// about each rectangle's centre. A root rectangle (no parent rectangle) is the whole screen.
ScreenRect RectOf(const RectTransform& rect, Vector2 screen, float density = 1);

// The rectangle of `rect` inside its parent's rectangle `parent`, whose accumulated scale (pixels
// per layout unit) is `parentScale`, on an upright screen or not; `scale` receives the
// rectangle's own accumulated scale.
ScreenRect Place(const RectTransform& rect, const ScreenRect& parent, Vector2 parentScale, Vector2* scale,
                 bool upright = false);

// The topmost widget under `p` (later siblings and children lie above earlier ones): the object
// of a shown image that is not fully transparent, a button or an input field. Null for none.
SceneObject* HitTest(const Runtime& runtime, Vector2 p);
// The button, or input field, of the topmost widget under `p`; null when that widget is not one.
Button* ButtonAt(const Runtime& runtime, Vector2 p);
InputField* InputFieldAt(const Runtime& runtime, Vector2 p);

}  // namespace UiLayout

}  // namespace Engine
