// On the menu's privacy-options button: hidden at start-up (the consent flow shows it where the
// privacy options must be offered); a press shows the consent SDK's privacy-options form.
#pragma once

#include "Engine/Behaviour.h"

class PrivacyOptionsButton : public Engine::Behaviour {
  public:
    void Start() override;
    void ButtonPressed();
};
