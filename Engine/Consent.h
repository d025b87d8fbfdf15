// The consent SDK as the components see it: it learns whether the player's region needs a consent
// form, shows that form once, remembers the answer, says whether adverts may be requested, and
// offers the privacy-options form where the answer can be changed.
//
// Callbacks may come on any thread and at any time, even inside the call that asked for them; the
// caller brings them to the main thread itself (Runtime::Post).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Engine {

// An error of the consent SDK: a code of its own and a message for the log.
struct FormError {
    int errorCode = 0;
    std::string message;
};

struct ConsentRequestParameters {
    // The player is below the age of consent: no form is shown and no personal data is used.
    bool tagForUnderAgeOfConsent = false;
};

enum class ConsentStatus { Unknown = 0, NotRequired = 1, Required = 2, Obtained = 3 };

enum class PrivacyOptionsRequirementStatus { Unknown = 0, NotRequired = 1, Required = 2 };

class ConsentInformation {
  public:
    using Callback = std::function<void(std::optional<FormError>)>;
    virtual ~ConsentInformation() = default;

    // Works out the consent information for this device; `done` gets an error or none.
    virtual void Update(const ConsentRequestParameters& request, Callback done) = 0;
    // Shows the consent form when it is required and not yet answered; `dismissed` gets an error or
    // none once the form is answered, or at once when no form was needed.
    virtual void LoadAndShowConsentFormIfRequired(Callback dismissed) = 0;
    // Adverts may be requested now (with or without the use of personal data).
    virtual bool CanRequestAds() const = 0;
    // Adverts may use personal data (false: only adverts that use none may be shown).
    virtual bool CanUsePersonalData() const = 0;
    virtual ConsentStatus GetConsentStatus() const = 0;
    virtual PrivacyOptionsRequirementStatus GetPrivacyOptionsRequirementStatus() const = 0;
    // Shows the privacy-options form, where the answer can be changed; `dismissed` gets an error or
    // none when it closes.
    virtual void ShowPrivacyOptionsForm(Callback dismissed) = 0;
};

}  // namespace Engine
