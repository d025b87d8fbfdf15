#include "Engine/UiEvents.h"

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

void UiEvents::PointerDown(Vector2 screen) {
    if (!enabled_) {
        return;
    }
    pressed_ = TargetAt(screen);
    InputField* field = focused();
    if (field && (!pressed_ || pressed_->GetComponent<InputField>() != field)) {
        EndEdit();
    }
}

void UiEvents::PointerUp(Vector2 screen) {
    if (!enabled_) {
        return;
    }
    SceneObject* target = TargetAt(screen);
    SceneObject* pressed = pressed_;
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
    if (field) {
        field->Select();
    }
}

void UiEvents::EndEdit() {
    InputField* field = focused();
    focused_ = nullptr;
    if (field) {
        field->EndEdit();
    }
}

}  // namespace Engine
