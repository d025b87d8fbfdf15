#include "Engine/Widgets.h"

#include <algorithm>

#include "Engine/Runtime.h"

namespace Engine {

void Image::CrossFadeAlpha(float target, float duration, bool /*ignoreTimeScale*/) {
    if (duration <= 0) {
        alpha = target;
        fading_ = false;
        return;
    }
    from_ = alpha;
    to_ = target;
    elapsed_ = 0;
    duration_ = duration;
    fading_ = true;
    if (gameObject()) {
        runtime().OnFadeStarted();
    }
}

void Image::AdvanceFade(float dt) {
    elapsed_ += dt;
    float t = std::min(1.0f, elapsed_ / duration_);
    alpha = from_ + (to_ - from_) * t;
    if (t >= 1) {
        alpha = to_;
        fading_ = false;
    }
}

namespace {
// A byte that begins a UTF-8 character (anything but a continuation byte 10xxxxxx).
bool StartsCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}
}  // namespace

size_t InputField::Length() const {
    return static_cast<size_t>(std::count_if(text_.begin(), text_.end(), StartsCharacter));
}

void InputField::SetText(std::string t) {
    if (characterLimit > 0) {
        // Cutting by bytes could split a letter of a non-Latin name and store broken UTF-8.
        size_t characters = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            if (StartsCharacter(t[i]) && ++characters > static_cast<size_t>(characterLimit)) {
                t.resize(i);
                break;
            }
        }
    }
    text_ = std::move(t);
    if (textComponent) {
        textComponent->text = text_;
    }
    if (placeholder) {
        placeholder->gameObject()->SetActive(text_.empty());
    }
}

void InputField::UserEdit(std::string t) {
    SetText(std::move(t));
    if (onValueChanged) {
        onValueChanged(*this);
    }
}

void InputField::EndEdit() {
    if (onEndEdit) {
        onEndEdit(*this);
    }
}

void InputField::Select() {
    if (onSelect && gameObject()->activeInHierarchy()) {
        onSelect(*this);
    }
}

bool Button::Press() {
    if (!interactable || !gameObject()->activeInHierarchy() || !onClick) {
        return false;
    }
    // A button with no area on screen cannot be tapped.
    const Vector3 scale = transform()->lossyScale();
    if (scale.x == 0 || scale.y == 0) {
        return false;
    }
    onClick();
    return true;
}

}  // namespace Engine
