#include "Engine/UiEvents.h"

#include "Engine/Components.h"
#include "Engine/Runtime.h"
#include "Engine/SceneObject.h"
#include "Engine/UiLayout.h"

namespace Engine {
namespace {

bool TakesPointer(const SceneObject& o) {
    if (o.GetComponent<Button>() || o.GetComponent<InputField>()) {
        return true;
    }
    if (const auto* img = o.GetComponent<Image>()) {
        // A picture faded out or fully transparent lets taps through.
        return img->alpha * img->color.a > 0.01f;
    }
    if (const auto* label = o.GetComponent<TextLabel>()) {
        return !label->text.empty();
    }
    return false;
}

// Depth first in drawing order; the last hit is the topmost.
void Walk(const Transform* t, Vector2 screen, Vector2 size, SceneObject** hit) {
    SceneObject* o = t->gameObject();
    if (!o->activeSelf()) {
        return;
    }
    if (const auto* rect = o->GetComponent<RectTransform>()) {
        if (TakesPointer(*o) && LayoutRect(*rect, size).Contains(screen)) {
            *hit = o;
        }
    }
    for (const Transform* child : t->children()) {
        Walk(child, screen, size, hit);
    }
}

SceneObject* Actionable(SceneObject* o) {
    for (; o; o = o->transform()->parent() ? o->transform()->parent()->gameObject() : nullptr) {
        if (o->GetComponent<Button>() || o->GetComponent<InputField>()) {
            return o;
        }
    }
    return nullptr;
}

}  // namespace

SceneObject* UiEvents::HitTest(Vector2 screen) const {
    SceneObject* hit = nullptr;
    for (const auto& o : runtime_.objects()) {
        const Transform* t = o->transform();
        if (!t->parent() && o->GetComponent<RectTransform>()) {
            Walk(t, screen, runtime_.screenSize, &hit);
        }
    }
    return hit;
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
