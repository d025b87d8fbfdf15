/*
 * Serves interstitial adverts from a fixed catalogue of cards. LoadInterstitial starts the
 * coroutine Load, which waits, checks the unit name, draws whether the request is filled, and
 * hands a HouseInterstitial or an error to the callback. The SDK owns the Core and each advert
 * holds a weak reference to it, so settings, screen, clock and the time of the last showing are
 * shared by the adverts while the SDK lives. An advert moves from Ready to Showing to Shown, or to
 * Destroyed from any state, and does not become Ready again.
 */
#include "Platform/Ads/HouseAds.h"

#include <map>
#include <utility>

#include "Engine/Log.h"
#include "Engine/Runtime.h"

namespace Platform::Ads {
namespace {

using Engine::AdError;

// The prefix of the advert units this SDK serves.
constexpr std::string_view kHouseUnitPrefix = "ds-house/";

class HouseInterstitial : public Engine::InterstitialAd {
  public:
    HouseInterstitial(std::weak_ptr<HouseAds::Core> core, Engine::AdvertCard card, double loadedAt)
        : core_(std::move(core)), card_(std::move(card)), loadedAt_(loadedAt) {}

    bool CanShowAd() const override {
        const auto core = core_.lock();
        if (!core || state_ != State::Ready || !core->runtime) {
            return false;
        }
        const double now = core->runtime->time();
        // The limit is inclusive: an advert loaded at 100 seconds can still be shown at 3700, but
        // not after that.
        if (now - loadedAt_ > HouseAds::kAdvertLifetime) {
            return false;
        }
        // A negative lastShown means nothing has been shown yet, so the first advert does not
        // wait. With a showCap of 60 and a last showing at 100, the answer is no at 159 and yes at
        // 160.
        return core->lastShown < 0 || now - core->lastShown >= core->settings.showCap;
    }

    void Show() override {
        const auto core = core_.lock();
        if (!core || !core->runtime) {
            return Failed({kAdErrorSdkGone, "the advert SDK is gone"});
        }
        if (state_ != State::Ready) {
            return Failed({kAdErrorNotReady, "the advert was shown or destroyed already"});
        }
        if (core->screens == nullptr) {
            return Failed({kAdErrorNoScreen, "there is no screen to show the advert on"});
        }
        // The setting is capped so that a large value cannot keep the player from closing the card
        // for longer than kMaxCloseDelay.
        const float closeDelay = std::min(core->settings.closeDelay, Engine::AdSettings::kMaxCloseDelay);
        const bool shown = core->screens->ShowAdvert(card_, closeDelay, [this] { Closed(); });
        if (!shown) {
            // The state is still Ready here, so the same advert can be tried again once the screen
            // is free.
            return Failed({kAdErrorScreenBusy, "another form or an advert is on screen"});
        }
        state_ = State::Showing;
        // Kept in the shared core, so the cap counts from this showing for the other loaded
        // adverts as well.
        core->lastShown = core->runtime->time();
    }

    bool IsShowing() const override { return state_ == State::Showing; }

    int SubscribeClosed(std::function<void()> handler) override {
        // Both kinds of subscription draw from one counter. Handles start at 1 and are not reused
        // within an advert, so a stale handle removes nothing.
        closed_.emplace(++nextHandle_, std::move(handler));
        return nextHandle_;
    }
    void UnsubscribeClosed(int handle) override { closed_.erase(handle); }
    int SubscribeFailedToShow(std::function<void(const AdError&)> handler) override {
        failed_.emplace(++nextHandle_, std::move(handler));
        return nextHandle_;
    }
    void UnsubscribeFailedToShow(int handle) override { failed_.erase(handle); }

    void Destroy() override {
        // The card is taken down only if this advert put it up; otherwise another advert's card
        // could be hidden. A second call, such as the one from the destructor, finds nothing left
        // to do.
        if (state_ == State::Showing) {
            if (const auto core = core_.lock(); core && core->screens) {
                core->screens->HideAdvert();
            }
        }
        state_ = State::Destroyed;
        closed_.clear();
        failed_.clear();
    }

    ~HouseInterstitial() override { Destroy(); }

  private:
    enum class State { Ready, Showing, Shown, Destroyed };

    void Closed() {
        // Only the first close of a showing advert is reported; after Destroy the call has no
        // effect.
        if (state_ != State::Showing) {
            return;
        }
        state_ = State::Shown;
        // A handler may unsubscribe or destroy the advert: call copies.
        const auto handlers = closed_;
        for (const auto& [handle, h] : handlers) {
            if (h) {
                h();
            }
        }
    }

    void Failed(const AdError& error) {
        // Copied for the same reason as in Closed. The state is not changed by a failure.
        const auto handlers = failed_;
        for (const auto& [handle, h] : handlers) {
            if (h) {
                h(error);
            }
        }
    }

    std::weak_ptr<HouseAds::Core> core_;
    Engine::AdvertCard card_;
    double loadedAt_;
    State state_ = State::Ready;
    int nextHandle_ = 0;
    std::map<int, std::function<void()>> closed_;
    std::map<int, std::function<void(const AdError&)>> failed_;
};

}  // namespace

const std::vector<Engine::AdvertCard>& HouseAdvertCatalogue() {
    // On the felt, wood and night-blue of the table, with the menu's own pictures of each mode.
    static const std::vector<Engine::AdvertCard> cards = {
        {"online",
         "advert online title",
         "advert online body",
         "mode-online",
         {0.118f, 0.369f, 0.227f, 1},
         Engine::Color::white()},
        {"computer",
         "advert computer title",
         "advert computer body",
         "mode-computer",
         {0.24f, 0.15f, 0.09f, 1},
         Engine::Color::white()},
        {"emoji",
         "advert emoji title",
         "advert emoji body",
         "emoji-0",
         {0.09f, 0.2f, 0.33f, 1},
         Engine::Color::white()},
    };
    return cards;
}

HouseAds::HouseAds(Engine::AdSettings settings, Engine::AdScreens* screens, uint64_t seed)
    : core_(std::make_shared<Core>()), random_(seed) {
    core_->settings = std::move(settings);
    core_->screens = screens;
}

HouseAds::~HouseAds() {
    // The adverts still held elsewhere see the SDK gone; the loads under way end with their owner.
    core_.reset();
}

void HouseAds::Initialize(std::function<void(const Engine::InitializationStatus&)> done) {
    // Adverts read the clock through this pointer and cannot be shown while it is null.
    // LoadInterstitial sets it too, so a load without Initialize also works.
    core_->runtime = &runtime();
    initialized_ = true;
    if (done) {
        done(Engine::InitializationStatus{{{"house", "ready"}}});
    }
}

void HouseAds::SetRequestConfiguration(const Engine::RequestConfiguration& configuration) {
    configuration_ = configuration;
}

void HouseAds::LoadInterstitial(const std::string& adUnitId, const Engine::AdRequest& request,
                                LoadCallback done) {
    core_->runtime = &runtime();
    // Counts loads begun, including those that end in an error.
    ++loads_;
    StartCoroutine(Load(adUnitId, request, std::move(done)));
}

// The unit name and the request are taken by value: the coroutine can outlive the caller's
// references once it has suspended.
Engine::Routine HouseAds::Load(std::string adUnitId, Engine::AdRequest /*request*/, LoadCallback done) {
    // House adverts use no personal data, so a non-personalised request gets the same ones.
    if (core_->settings.loadDelay > 0) {
        co_await Engine::WaitForSeconds{core_->settings.loadDelay};
    }
    // Only the prefix is checked, and a name shorter than the prefix compares unequal, so it is
    // rejected too.
    if (adUnitId.compare(0, kHouseUnitPrefix.size(), kHouseUnitPrefix) != 0) {
        // The error is a local of the coroutine, so the pointer given to the callback is good only
        // during the call.
        const Engine::LoadAdError error{kAdErrorInvalidAdUnit, "unknown advert unit \"" + adUnitId + "\""};
        if (done) {
            done(nullptr, &error);
        }
        co_return;
    }
    // At 1 or more each request is filled and at 0 or less none is, with no random number drawn.
    // In between, 0.25 fills about one request in four.
    const float fill = core_->settings.fillRate;
    const bool filled =
        fill >= 1 || (fill > 0 && std::uniform_real_distribution<float>(0, 1)(random_) < fill);
    if (!filled) {
        const Engine::LoadAdError error{kAdErrorNoFill, "no advert to fill the request"};
        if (done) {
            done(nullptr, &error);
        }
        co_return;
    }
    const auto& cards = HouseAdvertCatalogue();
    // The counter moves only on a filled request, so failed loads skip no card: three cards give
    // 0, 1, 2, 0 and so on.
    const Engine::AdvertCard& card = cards[nextCard_++ % cards.size()];
    auto ad = std::make_shared<HouseInterstitial>(core_, card, runtime().time());
    if (done) {
        done(std::move(ad), nullptr);
    }
}

}  // namespace Platform::Ads
