#pragma once

#include "Engine/Behaviour.h"

namespace Engine {
class InputField;
class Localization;
}  // namespace Engine

// Sits on an input field: in Arabic and Persian a tap on the field empties it, so a typed name is
// started afresh (it is shown shaped, which cannot be edited letter by letter).
class ClearInputField : public Engine::Behaviour {
  public:
    Engine::InputField* input = nullptr;  // the field it clears, given by the screen layout
    // The localisation store whose loaded language decides; not owned.
    Engine::Localization* localization = nullptr;

    // The field was tapped: the scene binds the field's onSelect to this.
    void OnSelect();
};
