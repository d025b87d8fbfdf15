// The two SDKs on their own: which regions need a form, the statuses before and after an answer,
// the advert SDK's units, fill, rotation and destroyed or outlived adverts.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "AdsFixture.h"
#include "Engine/Log.h"
#include "Platform/Ads/ConsentSdk.h"
#include "Platform/Ads/HouseAds.h"

namespace {

using AdsTest::TempDir;
using Engine::ConsentStatus;
using Engine::PrivacyOptionsRequirementStatus;

TEST(ConsentSdk, RegionsThatNeedAForm) {
    for (const char* r : {"DE", "FR", "IE", "NO", "IS", "LI", "GB", "CH", "PL"}) {
        EXPECT_TRUE(Platform::Ads::RegionRequiresConsent(r)) << r;
    }
    for (const char* r : {"US", "BR", "JP", "IN", "TR", "RU", "EG", "IR", ""}) {
        EXPECT_FALSE(Platform::Ads::RegionRequiresConsent(r)) << r;
    }
}

// Rule: before an update nothing may be requested and the form cannot show; after one, the
// statuses follow the region, and a player under the age of consent sees no form and allows no
// personal data.
TEST(ConsentSdk, StatusesBeforeAndAfterTheUpdate) {
    Engine::Runtime rt;
    TempDir dir;
    Engine::AdSettings s;
    auto make = [&](const char* region, const char* locale) {
        s.consentRegion = region;
        return std::make_unique<Platform::Ads::ConsentSdk>(s, locale, dir / "consent.json", nullptr);
    };
    auto sdk = make("", "de_AT.UTF-8");
    EXPECT_FALSE(sdk->CanRequestAds());
    EXPECT_EQ(sdk->GetPrivacyOptionsRequirementStatus(), PrivacyOptionsRequirementStatus::Unknown);
    std::optional<Engine::FormError> got;
    sdk->LoadAndShowConsentFormIfRequired([&](std::optional<Engine::FormError> e) { got = e; });
    ASSERT_TRUE(got.has_value()) << "the form needs the update first";

    bool called = false;
    sdk->Update({}, [&](std::optional<Engine::FormError> e) {
        called = true;
        EXPECT_FALSE(e.has_value());
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(sdk->region(), "AT") << "from the locale";
    EXPECT_EQ(sdk->GetConsentStatus(), ConsentStatus::Required);
    EXPECT_EQ(sdk->GetPrivacyOptionsRequirementStatus(), PrivacyOptionsRequirementStatus::Required);
    EXPECT_FALSE(sdk->CanRequestAds());

    sdk = make("", "C");
    sdk->Update({}, nullptr);
    EXPECT_EQ(sdk->region(), "");
    EXPECT_EQ(sdk->GetConsentStatus(), ConsentStatus::NotRequired);
    EXPECT_EQ(sdk->GetPrivacyOptionsRequirementStatus(), PrivacyOptionsRequirementStatus::NotRequired);
    EXPECT_TRUE(sdk->CanRequestAds());

    sdk = make("se", "en_US.UTF-8");
    Engine::ConsentRequestParameters young;
    young.tagForUnderAgeOfConsent = true;
    sdk->Update(young, nullptr);
    EXPECT_EQ(sdk->region(), "SE") << "the setting wins over the locale";
    EXPECT_EQ(sdk->GetConsentStatus(), ConsentStatus::NotRequired);
    EXPECT_TRUE(sdk->CanRequestAds());
    EXPECT_FALSE(sdk->CanUsePersonalData());
}

// The advert SDK: a unit it does not serve and an empty fill fail the load; the catalogue's cards
// come in turn; a destroyed advert, or one outliving the SDK, cannot be shown.
TEST(HouseAds, LoadsAndTheLifeOfAnAdvert) {
    Engine::Runtime rt;
    Engine::AdSettings s;
    s.loadDelay = 0.5f;
    s.showCap = 0;
    auto* ads = rt.CreateObject("AdsSdk")->AddComponent<Platform::Ads::HouseAds>(s, nullptr);
    std::vector<std::shared_ptr<Engine::InterstitialAd>> loaded;
    std::vector<int> errors;
    auto done = [&](std::shared_ptr<Engine::InterstitialAd> ad, const Engine::LoadAdError* e) {
        if (ad) {
            loaded.push_back(ad);
        }
        if (e) {
            errors.push_back(e->code);
        }
    };
    ads->LoadInterstitial("someone-else/1", {}, done);
    ads->LoadInterstitial("ds-house/interstitial", {}, done);
    rt.Frame(0.25);
    EXPECT_TRUE(loaded.empty() && errors.empty()) << "a load takes its delay";
    rt.Frame(0.3);
    EXPECT_EQ(errors, std::vector<int>{Platform::Ads::kAdErrorInvalidAdUnit});
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0]->CanShowAd());

    // No screen to show on: the failure comes through the advert's notification.
    std::string failure;
    loaded[0]->SubscribeFailedToShow([&](const Engine::AdError& e) { failure = e.message; });
    loaded[0]->Show();
    EXPECT_EQ(failure, "there is no screen to show the advert on");
    loaded[0]->Destroy();
    EXPECT_FALSE(loaded[0]->CanShowAd());

    const size_t cards = Platform::Ads::HouseAdvertCatalogue().size();
    ASSERT_GE(cards, 3u);
    for (size_t i = 0; i < cards; ++i) {
        ads->LoadInterstitial("ds-house/interstitial", {}, done);
    }
    rt.Frame(1);
    EXPECT_EQ(loaded.size(), 1 + cards);
}

TEST(HouseAds, AnAdvertOutlivingItsSdkCannotShow) {
    auto rt = std::make_unique<Engine::Runtime>();
    Engine::AdSettings s;
    s.loadDelay = 0;
    auto* ads = rt->CreateObject("AdsSdk")->AddComponent<Platform::Ads::HouseAds>(s, nullptr);
    std::shared_ptr<Engine::InterstitialAd> kept;
    ads->LoadInterstitial("ds-house/interstitial", {},
                          [&](auto ad, const Engine::LoadAdError*) { kept = ad; });
    ASSERT_NE(kept, nullptr);
    rt.reset();
    EXPECT_FALSE(kept->CanShowAd());
    std::string failure;
    kept->SubscribeFailedToShow([&](const Engine::AdError& e) { failure = e.message; });
    kept->Show();
    EXPECT_EQ(failure, "the advert SDK is gone");
    kept->Destroy();
}

TEST(HouseAds, FillRateZeroNeverFills) {
    Engine::Runtime rt;
    Engine::AdSettings s;
    s.loadDelay = 0;
    s.fillRate = 0;
    auto* ads = rt.CreateObject("AdsSdk")->AddComponent<Platform::Ads::HouseAds>(s, nullptr);
    int noFill = 0;
    for (int i = 0; i < 20; ++i) {
        ads->LoadInterstitial("ds-house/interstitial", {}, [&](auto ad, const Engine::LoadAdError* e) {
            EXPECT_EQ(ad, nullptr);
            noFill += e && e->code == Platform::Ads::kAdErrorNoFill;
        });
    }
    EXPECT_EQ(noFill, 20);
}

}  // namespace
