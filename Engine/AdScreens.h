// The full-screen screens the consent and advert SDKs show: the consent form (also the
// privacy-options form) and the advert card. The scene builds them from its widgets; the SDKs
// give only localisation keys and what to report back. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Engine/Math.h"

namespace Engine {

struct ConsentFormContent {
    std::string titleKey;
    std::string bodyKey;
    // The purposes listed under "manage options", and whether each is on now.
    std::vector<std::string> purposeKeys;
    std::vector<bool> purposesOn;
};

// The player's answer: consent to every purpose, to none, or to the purposes chosen one by one.
struct ConsentAnswer {
    enum class Kind { Consent, DoNotConsent, Custom };
    Kind kind = Kind::DoNotConsent;
    std::vector<bool> purposes;
};

struct AdvertCard {
    std::string id;
    std::string titleKey;
    std::string bodyKey;
    std::string sprite;  // the picture on the card
    Color background;
    Color accent;
};

class AdScreens {
  public:
    virtual ~AdScreens() = default;
    // Shows the form; false (and nothing shown) while another screen is up. `answered` runs once.
    virtual bool ShowConsentForm(const ConsentFormContent& content,
                                 std::function<void(const ConsentAnswer&)> answered) = 0;
    // Shows the card with its close button, which works after closeDelay seconds; false while
    // another screen is up. `closed` runs once, when the close button is pressed.
    virtual bool ShowAdvert(const AdvertCard& card, float closeDelay, std::function<void()> closed) = 0;
    // Takes the card off screen without reporting it closed.
    virtual void HideAdvert() = 0;
    virtual bool IsShowing() const = 0;
};

}  // namespace Engine
