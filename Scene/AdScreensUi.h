// The consent form (also the privacy-options form) and the advert card, built from the scene's
// widgets over everything else. Each is modal: its full-screen backdrop takes every tap that misses
// its buttons. The advert's close button is always on screen; it works once its delay has run out.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Engine/AdScreens.h"
#include "Engine/Behaviour.h"
#include "Engine/Components.h"
#include "Engine/Routine.h"

namespace Scene {

struct Builder;

class AdScreensUi : public Engine::Behaviour, public Engine::AdScreens {
  public:
    static constexpr size_t kMaxPurposes = 6;

    bool ShowConsentForm(const Engine::ConsentFormContent& content,
                         std::function<void(const Engine::ConsentAnswer&)> answered) override;
    bool ShowAdvert(const Engine::AdvertCard& card, float closeDelay, std::function<void()> closed) override;
    void HideAdvert() override;
    bool IsShowing() const override;

    // Seconds until the close button works; 0 once it does.
    float CloseDelayLeft() const { return closeLeft_; }

  private:
    friend void BuildAdScreens(Builder& b, AdScreensUi* ui);

    void Answer(const Engine::ConsentAnswer& answer);
    void ShowOptionsPage(bool options);
    void TogglePurpose(size_t index);
    void RefreshPurposes();
    void CloseAdvert();
    Engine::Routine CountDown();
    const Engine::Sprite* SpriteNamed(const std::string& name);
    const Engine::Font* FontForLanguage() const;
    void SetText(Engine::TextLabel* label, const std::string& key) const;

    // The form.
    Engine::SceneObject* form_ = nullptr;
    Engine::TextLabel* formTitle_ = nullptr;
    Engine::TextLabel* formVersion_ = nullptr;
    Engine::TextLabel* formBody_ = nullptr;
    Engine::SceneObject* choicesPage_ = nullptr;
    Engine::SceneObject* optionsPage_ = nullptr;
    std::vector<Engine::TextLabel*> formButtonLabels_;  // with their keys, in formButtonKeys_
    std::vector<std::string> formButtonKeys_;
    std::vector<Engine::SceneObject*> purposeRows_;
    std::vector<Engine::TextLabel*> purposeLabels_;
    std::vector<Engine::Image*> purposeChecks_;
    std::vector<Engine::TextLabel*> purposeMarks_;
    std::string bodyKey_;
    std::vector<std::string> purposeKeys_;
    std::vector<bool> purposesOn_;
    std::function<void(const Engine::ConsentAnswer&)> answered_;

    // The advert.
    Engine::SceneObject* advert_ = nullptr;
    Engine::Image* advertBack_ = nullptr;
    Engine::Image* advertPicture_ = nullptr;
    Engine::TextLabel* advertTitle_ = nullptr;
    Engine::TextLabel* advertBody_ = nullptr;
    Engine::TextLabel* advertBadge_ = nullptr;
    Engine::Button* closeButton_ = nullptr;
    Engine::Image* closeImage_ = nullptr;
    Engine::TextLabel* closeCountdown_ = nullptr;
    float closeLeft_ = 0;
    std::function<void()> closed_;

    const Engine::Sprite* toggleOn_ = nullptr;
    const Engine::Sprite* toggleOff_ = nullptr;
    const Engine::Font* defaultFont_ = nullptr;
    const Engine::Font* otherFont_ = nullptr;
    std::deque<Engine::Sprite> cardSprites_;
};

// Builds both screens, hidden, as the last children of the canvas, so they draw over everything.
void BuildAdScreens(Builder& b, AdScreensUi* ui);

}  // namespace Scene
