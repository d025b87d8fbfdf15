// The interface's share of the primary pointer: a press and a release on the same button press
// it; a release on an input field selects it and gives it the keyboard focus, which a press
// anywhere else, or the end of the edit, takes away again. The topmost shown widget under the
// pointer (UiLayout::HitTest) takes the event; a panel or picture that is no button takes it too,
// so a tap never reaches a button it covers.
#pragma once

#include "Engine/Math.h"

namespace Engine {

class Button;
class InputField;
class Runtime;
class SceneObject;

class UiEvents {
  public:
    explicit UiEvents(Runtime& runtime) : runtime_(runtime) {}

    // Off by default: headless programs that start games without the menu press buttons from code
    // and tap only the table. A window turns it on.
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    // True when a shown widget lies under the press: the interface takes it, and the world
    // under the widget (the table's tiles) never sees it.
    bool PointerDown(Vector2 screen);
    void PointerUp(Vector2 screen);

    // The field that receives typed text, or null. It loses the focus when it is no longer shown.
    InputField* focused() const;
    // Ends the edit of the focused field (the keyboard's Enter, or the keyboard closed).
    void EndEdit();
    // Gives the field the focus as a tap would, without the tap.
    void Focus(InputField* field);

    // The focused field's text cursor blinks: shown for kCaretBlink seconds of game time from the
    // moment the field took the focus, hidden as long, and so on.
    static constexpr double kCaretBlink = 0.5;
    bool CaretShown(double time) const;
    // The game time at which the cursor next shows or hides (infinity while no field is focused),
    // so that a window that sleeps while nothing moves wakes for it.
    double NextCaretChange(double time) const;

    // The topmost shown widget under the point, or null.
    SceneObject* HitTest(Vector2 screen) const;
    // The button or field a tap at the point would act on, or null.
    SceneObject* TargetAt(Vector2 screen) const;

  private:
    Runtime& runtime_;
    SceneObject* pressed_ = nullptr;
    InputField* focused_ = nullptr;
    double focusedAt_ = 0;
    bool enabled_ = false;
};

}  // namespace Engine
