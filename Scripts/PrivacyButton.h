// On the menu's privacy button: opens the privacy-policy page in the device's browser.
#pragma once

#include "Engine/Behaviour.h"

class PrivacyButton : public Engine::Behaviour {
  public:
    void ButtonPressed();
};
