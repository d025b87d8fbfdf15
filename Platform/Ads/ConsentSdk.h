// The game's own consent SDK. Whether a form is needed follows the region: the "consentRegion"
// setting, else the region of the system's locale; a region of the European Economic Area, the
// United Kingdom or Switzerland needs one, no region (the C or POSIX locale) does not. The form is a
// modal screen of the game (consent, do not consent, or purposes chosen one by one), and the answer
// is kept in its own file, written atomically; a damaged file is set aside and the form asked anew.
// Declining still allows the house adverts, which use no personal data, unless the settings say
// otherwise. Callbacks run inside the call or when the player answers, on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Engine/AdScreens.h"
#include "Engine/AdSettings.h"
#include "Engine/Behaviour.h"
#include "Engine/Consent.h"

namespace Platform::Ads {

// Error codes of FormError.
enum ConsentErrorCode {
    kConsentErrorInvalidRegion = 1,
    kConsentErrorNotUpdated = 2,
    kConsentErrorNoScreen = 3,
    kConsentErrorScreenBusy = 4,
};

// Whether the rules of `region` (two letters, upper case) require a consent form.
bool RegionRequiresConsent(const std::string& region);

class ConsentSdk : public Engine::Behaviour, public Engine::ConsentInformation {
  public:
    // The purposes the form lists, as localisation keys, in the stored order.
    static const std::vector<std::string>& PurposeKeys();

    ConsentSdk(Engine::AdSettings settings, std::string systemLocale, std::filesystem::path consentFile,
               Engine::AdScreens* screens);

    using Engine::Behaviour::Update;  // the frame's update pass, beside the consent update
    void Update(const Engine::ConsentRequestParameters& request, Callback done) override;
    void LoadAndShowConsentFormIfRequired(Callback dismissed) override;
    bool CanRequestAds() const override;
    bool CanUsePersonalData() const override;
    Engine::ConsentStatus GetConsentStatus() const override { return status_; }
    Engine::PrivacyOptionsRequirementStatus GetPrivacyOptionsRequirementStatus() const override {
        return privacyOptions_;
    }
    void ShowPrivacyOptionsForm(Callback dismissed) override;

    // The region the last Update decided on ("" for none).
    const std::string& region() const { return region_; }
    const std::filesystem::path& consentFile() const { return file_; }

  private:
    struct Stored {
        Engine::ConsentAnswer answer;
        std::string region;
    };
    std::optional<Stored> ReadStored();
    void Remember(const Engine::ConsentAnswer& answer);
    void ShowForm(const std::string& titleKey, Callback dismissed);

    Engine::AdSettings settings_;
    std::string systemLocale_;
    std::filesystem::path file_;
    Engine::AdScreens* screens_;
    bool updated_ = false;
    bool underAge_ = false;
    std::string region_;
    Engine::ConsentStatus status_ = Engine::ConsentStatus::Unknown;
    Engine::PrivacyOptionsRequirementStatus privacyOptions_ =
        Engine::PrivacyOptionsRequirementStatus::Unknown;
    std::optional<Engine::ConsentAnswer> answer_;
};

}  // namespace Platform::Ads
