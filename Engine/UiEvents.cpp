/*
 * Turns presses and releases into button clicks and keyboard focus. PointerDown remembers the
 * button or field it hits in pressed_, and PointerUp acts only if it finds the same object again.
 * Focus and EndEdit maintain focused_, and the caret times count from focusedAt_, the moment of
 * the last Focus call.
 */
#include "Engine/UiEvents.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Engine/Runtime.h"
#include "Engine/SceneObject.h"
#include "Engine/UiLayout.h"
#include "Engine/Widgets.h"

namespace Engine {
namespace {

SceneObject* Actionable(SceneObject* o) {
    return o && (o->GetComponent<Button>() || o->GetComponent<InputField>()) ? o : nullptr;
}

}  // namespace

SceneObject* UiEvents::HitTest(Vector2 screen) const {
    return UiLayout::HitTest(runtime_, screen);
}

SceneObject* UiEvents::TargetAt(Vector2 screen) const {
    return Actionable(HitTest(screen));
}

InputField* UiEvents::focused() const {
    if (focused_ && !focused_->gameObject()->activeInHierarchy()) {
        return nullptr;
    }
    return focused_;
}

bool UiEvents::PointerDown(Vector2 screen) {
    if (!enabled_) {
        return false;
    }
    SceneObject* hit = HitTest(screen);
    pressed_ = Actionable(hit);
    InputField* field = focused();
    if (field && (!pressed_ || pressed_->GetComponent<InputField>() != field)) {
        EndEdit();
    }
    return hit != nullptr;
}

void UiEvents::PointerUp(Vector2 screen) {
    if (!enabled_) {
        return;
    }
    SceneObject* target = TargetAt(screen);
    SceneObject* pressed = pressed_;
    // Cleared before any callback runs, and on a mismatch too, so a press serves one release at
    // most.
    pressed_ = nullptr;
    if (!target || target != pressed) {
        return;
    }
    if (auto* field = target->GetComponent<InputField>()) {
        Focus(field);
        return;
    }
    if (auto* button = target->GetComponent<Button>()) {
        button->Press();
    }
}

void UiEvents::Focus(InputField* field) {
    if (focused() && focused() != field) {
        EndEdit();
    }
    focused_ = field;
    focusedAt_ = runtime_.time();
    if (field) {
        field->Select();
    }
}

bool UiEvents::CaretShown(double time) const {
    if (!focused()) {
        return false;
    }
    // 1.3 s after the focus the phase is 0.3, so the caret shows; at 0.7 s it is hidden.
    const double phase = std::fmod(std::max(0.0, time - focusedAt_), 2 * kCaretBlink);
    return phase < kCaretBlink;
}

double UiEvents::NextCaretChange(double time) const {
    if (!focused()) {
        return std::numeric_limits<double>::infinity();
    }
    const double since = std::max(0.0, time - focusedAt_);
    // At 0.7 s, floor(1.4) + 1 = 2 puts the next change at 1.0 s.
    return focusedAt_ + (std::floor(since / kCaretBlink) + 1) * kCaretBlink;
}

void UiEvents::EndEdit() {
    InputField* field = focused();
    // Dropped before the callback, so onEndEdit already sees no focused field and may focus
    // another.
    focused_ = nullptr;
    if (field) {
        field->EndEdit();
    }
}

}  // namespace Engine
