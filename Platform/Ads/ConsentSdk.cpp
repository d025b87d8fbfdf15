/*
 * Decides whether a consent form is needed, shows it, and turns the answer into two permissions:
 * requesting adverts and using personal data. Update must succeed first: it settles the region and
 * the status, reading a stored answer if one is needed, and until then both form calls report an
 * error. Both forms go through ShowForm, whose answer callback passes to Remember, which updates
 * the state in memory and writes the file that ReadStored reads back on a later start.
 * CanRequestAds and CanUsePersonalData work purely from that state and touch neither the screen
 * nor the file.
 */
#include "Platform/Ads/ConsentSdk.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Engine/Log.h"
#include "Engine/SafeFile.h"

namespace Platform::Ads {
namespace {

using Json = nlohmann::json;
using Engine::ConsentAnswer;
using Engine::FormError;

// ReadStored takes no other version, so raising this number sets the existing files aside and asks
// their players again.
constexpr int kFileVersion = 1;

// The European Union, the rest of the European Economic Area, the United Kingdom and Switzerland.
constexpr std::array<std::string_view, 32> kConsentRegions = {
    "AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR", "HU", "IE", "IT", "LV",
    "LT", "LU", "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE", "IS", "LI", "NO", "GB", "CH"};

// Indices into PurposeKeys().
constexpr size_t kPurposeDevice = 0;
constexpr size_t kPurposePersonalised = 2;

// These names are written to the consent file and matched by KindFromName. Changing one makes
// files that hold the old name unreadable as answers.
const char* KindName(ConsentAnswer::Kind k) {
    switch (k) {
        case ConsentAnswer::Kind::Consent:
            return "consent";
        case ConsentAnswer::Kind::DoNotConsent:
            return "do not consent";
        case ConsentAnswer::Kind::Custom:
            break;
    }
    return "custom";
}

// The reverse of KindName, found by trying the kinds in the list below. A new kind must be added
// there too, or its stored answers are rejected.
std::optional<ConsentAnswer::Kind> KindFromName(const std::string& s) {
    for (auto k :
         {ConsentAnswer::Kind::Consent, ConsentAnswer::Kind::DoNotConsent, ConsentAnswer::Kind::Custom}) {
        if (s == KindName(k)) {
            return k;
        }
    }
    return std::nullopt;
}

// Turns an answer into exactly `count` flags. The two plain kinds ignore a.purposes; a custom
// answer is cut or padded with false, so a purpose without a recorded choice counts as refused:
// {true, true} with a count of 4 gives {true, true, false, false}.
std::vector<bool> PurposesOf(const ConsentAnswer& a, size_t count) {
    switch (a.kind) {
        case ConsentAnswer::Kind::Consent:
            return std::vector<bool>(count, true);
        case ConsentAnswer::Kind::DoNotConsent:
            return std::vector<bool>(count, false);
        case ConsentAnswer::Kind::Custom:
            break;
    }
    std::vector<bool> p = a.purposes;
    p.resize(count, false);
    return p;
}

}  // namespace

// The match is exact, so "de" is not found although "DE" is; an empty region is not found either
// and needs no consent.
bool RegionRequiresConsent(const std::string& region) {
    return std::find(kConsentRegions.begin(), kConsentRegions.end(), region) != kConsentRegions.end();
}

const std::vector<std::string>& ConsentSdk::PurposeKeys() {
    // The order carries meaning: the file stores bare flags by position, and the kPurpose
    // constants index into this list. ReadStored notices a changed length but not a changed order,
    // so a reordering needs a new kFileVersion.
    static const std::vector<std::string> keys = {"consent purpose device", "consent purpose basic ads",
                                                  "consent purpose personalised ads",
                                                  "consent purpose measure"};
    return keys;
}

ConsentSdk::ConsentSdk(Engine::AdSettings settings, std::string systemLocale,
                       std::filesystem::path consentFile, Engine::AdScreens* screens)
    : settings_(std::move(settings)),
      systemLocale_(std::move(systemLocale)),
      file_(std::move(consentFile)),
      screens_(screens) {}

void ConsentSdk::Update(const Engine::ConsentRequestParameters& request, Callback done) {
    std::string region = settings_.consentRegion;
    if (region.empty()) {
        region = Engine::RegionFromLocale(systemLocale_);
    } else {
        // The setting gets a dummy language in front so that RegionFromLocale can treat it like a
        // system locale. The size test also turns down a longer setting in which a region could
        // still be found.
        const std::string normal = Engine::RegionFromLocale("xx_" + region);
        if (normal.empty() || region.size() != 2) {
            // This return comes before the members are touched, so a bad setting leaves the
            // results of an earlier Update in force.
            if (done) {
                done(FormError{kConsentErrorInvalidRegion,
                               "the consent region \"" + region + "\" is not a two-letter region code"});
            }
            return;
        }
        region = normal;
    }
    region_ = region;
    underAge_ = request.tagForUnderAgeOfConsent;
    updated_ = true;
    const bool required = RegionRequiresConsent(region_);
    privacyOptions_ = required ? Engine::PrivacyOptionsRequirementStatus::Required
                               : Engine::PrivacyOptionsRequirementStatus::NotRequired;
    // An under-age player is not asked even where the region needs consent. The stored answer is
    // not read in this case, while privacyOptions_ still follows the region.
    if (!required || underAge_) {
        status_ = Engine::ConsentStatus::NotRequired;
    } else if (auto stored = ReadStored()) {
        answer_ = stored->answer;
        status_ = Engine::ConsentStatus::Obtained;
    } else {
        status_ = Engine::ConsentStatus::Required;
    }
    // Called last, so that the callback can query the new status or open the form straight away.
    if (done) {
        done(std::nullopt);
    }
}

bool ConsentSdk::CanRequestAds() const {
    switch (status_) {
        case Engine::ConsentStatus::NotRequired:
            return true;
        case Engine::ConsentStatus::Obtained:
            // A player who declined personal data can still get adverts if the settings allow them
            // without consent.
            return CanUsePersonalData() || settings_.adsWithoutConsent;
        default:
            return false;
    }
}

bool ConsentSdk::CanUsePersonalData() const {
    // This test must come first: Update gives under-age players the status NotRequired, which
    // would return true below.
    if (underAge_) {
        return false;
    }
    if (status_ == Engine::ConsentStatus::NotRequired) {
        return true;
    }
    if (status_ != Engine::ConsentStatus::Obtained || !answer_) {
        return false;
    }
    const std::vector<bool> p = PurposesOf(*answer_, PurposeKeys().size());
    // Both purposes are needed: a custom answer of {true, true, false, true} allows the device
    // purpose but not personalised adverts, so the result is false.
    return p[kPurposeDevice] && p[kPurposePersonalised];
}

void ConsentSdk::LoadAndShowConsentFormIfRequired(Callback dismissed) {
    if (!updated_) {
        if (dismissed) {
            dismissed(FormError{kConsentErrorNotUpdated, "the consent information has not been updated"});
        }
        return;
    }
    // Covers NotRequired and Obtained: nothing is shown, and the caller goes on at once without an
    // error.
    if (status_ != Engine::ConsentStatus::Required) {
        if (dismissed) {
            dismissed(std::nullopt);
        }
        return;
    }
    ShowForm("consent title", std::move(dismissed));
}

void ConsentSdk::ShowPrivacyOptionsForm(Callback dismissed) {
    if (!updated_) {
        if (dismissed) {
            dismissed(FormError{kConsentErrorNotUpdated, "the consent information has not been updated"});
        }
        return;
    }
    // Unlike the form at start, this one opens whatever the status is, so that an answer already
    // given can be changed.
    ShowForm("privacy options title", std::move(dismissed));
}

void ConsentSdk::ShowForm(const std::string& titleKey, Callback dismissed) {
    if (screens_ == nullptr) {
        if (dismissed) {
            dismissed(FormError{kConsentErrorNoScreen, "there is no screen to show the form on"});
        }
        return;
    }
    Engine::ConsentFormContent content;
    content.titleKey = titleKey;
    content.bodyKey = settings_.adsWithoutConsent ? "consent body" : "consent body without adverts";
    content.purposeKeys = PurposeKeys();
    // The form opens with the earlier choices, or with every purpose off when there is no answer,
    // so nothing is agreed to in advance.
    content.purposesOn = answer_ ? PurposesOf(*answer_, content.purposeKeys.size())
                                 : std::vector<bool>(content.purposeKeys.size(), false);
    // Remember runs before the callback, so the caller sees the new permissions. The callback is
    // copied into the lambda, not moved, because it is needed again below if the form is refused.
    const bool shown = screens_->ShowConsentForm(content, [this, dismissed](const ConsentAnswer& answer) {
        Remember(answer);
        if (dismissed) {
            dismissed(std::nullopt);
        }
    });
    if (!shown && dismissed) {
        dismissed(FormError{kConsentErrorScreenBusy, "another form or an advert is on screen"});
    }
}

void ConsentSdk::Remember(const ConsentAnswer& answer) {
    answer_ = answer;
    // The flags are filled in for the plain kinds too, since ReadStored rejects a list whose
    // length differs from PurposeKeys().
    answer_->purposes = PurposesOf(answer, PurposeKeys().size());
    // NotRequired is left alone when the form was opened from the privacy options; as Obtained, a
    // refusal there could stop the adverts.
    if (status_ == Engine::ConsentStatus::Required) {
        status_ = Engine::ConsentStatus::Obtained;
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    Json doc = {{"version", kFileVersion},
                {"answer", KindName(answer.kind)},
                {"purposes", answer_->purposes},
                {"region", region_},
                {"time", now}};
    // A failed save is logged and nothing more: the answer is in memory already and the caller's
    // callback still runs.
    if (const auto failure = Engine::WriteFileAtomically(file_, doc.dump(2) + "\n")) {
        Engine::Log::Warning("consent: cannot save " + file_.string() + ": " + *failure +
                             "; the answer holds until the app quits");
    }
}

std::optional<ConsentSdk::Stored> ConsentSdk::ReadStored() {
    std::error_code ec;
    const auto status = std::filesystem::status(file_, ec);
    // A missing file is normal before the first answer and gives no warning. It is tested ahead of
    // `ec`, which may be set for a missing path as well.
    if (status.type() == std::filesystem::file_type::not_found) {
        return std::nullopt;
    }
    auto setAside = [this](const std::string& why) {
        Engine::Log::Warning("consent: " + file_.string() + " " + why + "; " + Engine::SetFileAside(file_) +
                             "; the form is asked again");
        return std::nullopt;
    };
    if (ec || status.type() != std::filesystem::file_type::regular) {
        return setAside("is not a readable file");
    }
    std::ifstream in(file_, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad()) {
        return setAside("cannot be read");
    }
    // With exceptions turned off, a syntax error gives a discarded value, which the next test
    // catches.
    const Json doc = Json::parse(content, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return setAside("is not a JSON object");
    }
    const auto version = doc.find("version");
    const auto answer = doc.find("answer");
    const auto purposes = doc.find("purposes");
    // Each type is tested before its value is read, because get throws on a mismatched type. The
    // short-circuit order therefore matters.
    if (version == doc.end() || !version->is_number_integer() || version->get<int>() != kFileVersion ||
        answer == doc.end() || !answer->is_string() || !KindFromName(answer->get<std::string>()) ||
        purposes == doc.end() || !purposes->is_array() ||
        !std::all_of(purposes->begin(), purposes->end(), [](const Json& v) { return v.is_boolean(); })) {
        return setAside("does not hold a consent answer");
    }
    Stored s;
    s.answer.kind = *KindFromName(answer->get<std::string>());
    s.answer.purposes = purposes->get<std::vector<bool>>();
    // The file is sound here, so it stays in place, and the next saved answer replaces it.
    if (s.answer.purposes.size() != PurposeKeys().size()) {
        // The form lists other purposes now: the player is asked again.
        Engine::Log::Info("consent: the stored answer is for other purposes; the form is asked again");
        return std::nullopt;
    }
    // The region is optional: a file without it still counts as an answer.
    if (const auto r = doc.find("region"); r != doc.end() && r->is_string()) {
        s.region = r->get<std::string>();
    }
    return s;
}

}  // namespace Platform::Ads
