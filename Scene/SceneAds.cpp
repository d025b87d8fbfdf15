// The consent form, the privacy-options form and the advert card.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "Engine/PlayerPrefs.h"
#include "Engine/Runtime.h"
#include "Scene/AdScreensUi.h"
#include "Scene/SceneBuilder.h"
#include "Scripts/LanguageHelper.h"

using Engine::Color;
using Engine::ConsentAnswer;
using Engine::SceneObject;

namespace Scene {
namespace {

// Accepts null, so callers can pass a widget that was not built; ShowOptionsPage relies on this
// for the body text.
void Show(SceneObject* o, bool on) {
    if (o) {
        o->SetActive(on);
    }
}

// A button with a caption, placed at `pos` with `size` (upright at `uprightPos` with
// `uprightSize`); the caption's label is returned through `label`.
SceneObject* TextButton(Builder& b, std::string name, SceneObject* parent, Vector2 pos, Vector2 size,
                        Vector2 uprightPos, Vector2 uprightSize, Color color, std::function<void()> onClick,
                        Engine::TextLabel** label) {
    SceneObject* o =
        b.PictureButton(name, parent, {0.5f, 0.5f}, pos, size, b.Sprite("button"), std::move(onClick));
    b.Upright(o, uprightPos, uprightSize);
    o->GetComponent<Engine::Image>()->color = color;
    *label = b.Label(name + "Label", o, {0, 0}, {size.x - 24, size.y - 12}, 30);
    // The caption keeps a margin inside the button: 620 by 100 upright leaves 596 by 88 for the
    // text.
    b.Upright((*label)->gameObject(), {0, 0}, {uprightSize.x - 24, uprightSize.y - 12});
    return o;
}

// A rectangle over the whole screen, whatever its shape, that takes every tap, so nothing under it
// can be pressed.
SceneObject* Backdrop(Builder& b, std::string name, SceneObject* parent, Color color) {
    SceneObject* o = b.Widget(std::move(name), parent, {0.5f, 0.5f}, {0, 0}, {1280, 720});
    // Overrides the nominal 1280 by 720, which would not cover a screen of another shape.
    o->GetComponent<Engine::RectTransform>()->fillParent = true;
    b.ImageOn(o, nullptr, color);
    // The handler is empty on purpose: being a button is what makes the backdrop swallow the tap.
    b.ButtonOn(o, [] {});
    return o;
}

const Color kPanel{0.1f, 0.1f, 0.12f, 0.96f};
// Also marks a purpose that is switched on; kSecondary marks one that is off.
const Color kPrimary{0, 0.47f, 1, 1};
const Color kSecondary{0.3f, 0.3f, 0.34f, 1};

}  // namespace

// Meant to run once per ui, because it appends to the ui's lists without clearing them. The button
// handlers keep the plain ui pointer, so ui has to live as long as the widgets.
void BuildAdScreens(Builder& b, AdScreensUi* ui) {
    ui->toggleOn_ = b.Sprite("toggle-on");
    ui->toggleOff_ = b.Sprite("toggle-off");
    // Depends on the order in which Build pushes the fonts: the default one first, the one for
    // other languages last.
    ui->defaultFont_ = &b.built.fonts.front();
    ui->otherFont_ = &b.built.fonts.back();
    SceneObject* root = ui->gameObject();
    // Pushes label and key together so that both lists share an index; ShowConsentForm pairs them
    // by it when it fills in the captions.
    auto addButton = [ui](SceneObject* o, Engine::TextLabel* label, std::string key) {
        (void)o;
        ui->formButtonLabels_.push_back(label);
        ui->formButtonKeys_.push_back(std::move(key));
    };

    // The consent form: a panel with a title and two pages, the three choices and the purposes.
    // Upright, the panel is narrow and tall: the texts wrap on more lines, the purposes stand in
    // one column instead of two.
    SceneObject* form = ui->form_ = Backdrop(b, "ConsentForm", root, Color{0, 0, 0, 0.6f});
    SceneObject* panel = b.Widget("ConsentPanel", form, {0.5f, 0.5f}, {0, 0}, {1180, 640});
    b.Upright(panel, {0, 0}, {700, 1240});
    b.ImageOn(panel, b.Sprite("panel"), kPanel);
    ui->formTitle_ = b.Label("ConsentTitle", panel, {0, 260}, {860, 70}, 44);
    b.Upright(ui->formTitle_->gameObject(), {0, 540}, {640, 110});
    ui->formBody_ = b.Label("ConsentBody", panel, {0, 130}, {860, 170}, 28);
    b.Upright(ui->formBody_->gameObject(), {0, 290}, {640, 360});
    // The game's name and version, where a player who looks for them finds them.
    ui->formVersion_ = b.Label("ConsentVersion", panel, {0, -298}, {860, 36}, 24, Color{1, 1, 1, 0.55f});
    b.Upright(ui->formVersion_->gameObject(), {0, -585}, {640, 40});

    SceneObject* choices = ui->choicesPage_ =
        b.Widget("ConsentChoices", panel, {0.5f, 0.5f}, {0, -120}, {940, 320});
    b.Upright(choices, {0, -250}, {700, 340});
    // Reused for the form's buttons in turn: TextButton overwrites it, so addButton must store the
    // label before the next button is made.
    Engine::TextLabel* label = nullptr;
    SceneObject* o = TextButton(
        b, "ConsentButton", choices, {0, 105}, {620, 96}, {0, 110}, {620, 100}, kPrimary,
        [ui] {
            ui->Answer({ConsentAnswer::Kind::Consent, {}});
        },
        &label);
    addButton(o, label, "consent");
    o = TextButton(
        b, "DoNotConsentButton", choices, {0, 0}, {620, 96}, {0, 0}, {620, 100}, kSecondary,
        [ui] {
            ui->Answer({ConsentAnswer::Kind::DoNotConsent, {}});
        },
        &label);
    addButton(o, label, "do not consent");
    o = TextButton(
        b, "ManageOptionsButton", choices, {0, -105}, {620, 96}, {0, -110}, {620, 100}, kSecondary,
        [ui] { ui->ShowOptionsPage(true); }, &label);
    addButton(o, label, "manage options");

    // The purposes: rows of a thumb's height, in two columns of three (upright, one of six).
    SceneObject* options = ui->optionsPage_ =
        b.Widget("ConsentOptions", panel, {0.5f, 0.5f}, {0, -40}, {1180, 480});
    b.Upright(options, {0, -60}, {700, 1000});
    // Rounds up, so an odd maximum would put the extra row in the left column; 6 gives 3 per
    // column.
    constexpr size_t kPerColumn = (AdScreensUi::kMaxPurposes + 1) / 2;
    for (size_t i = 0; i < AdScreensUi::kMaxPurposes; ++i) {
        // Row 4, for example, falls in the right column (285) at y = 130 - 100 * 1 = 30; upright
        // it stands in the single column at 380 - 105 * 4 = -40.
        const float column = i < kPerColumn ? -285.0f : 285.0f;
        const float y = 130.0f - 100.0f * static_cast<float>(i % kPerColumn);
        SceneObject* row =
            b.Widget("ConsentPurpose" + std::to_string(i), options, {0.5f, 0.5f}, {column, y}, {560, 96});
        b.Upright(row, {0, 380.0f - 105.0f * static_cast<float>(i)}, {640, 96});
        b.ImageOn(row, b.Sprite("row"), Color{1, 1, 1, 0.08f});
        b.ButtonOn(row, [ui, i] { ui->TogglePurpose(i); });
        SceneObject* check =
            b.Widget("ConsentPurpose" + std::to_string(i) + "Check", row, {0, 0.5f}, {52, 0}, {96, 96});
        ui->purposeChecks_.push_back(b.ImageOn(check, ui->toggleOff_, kSecondary));
        // The tick box lies over its row and takes the taps there: it toggles the purpose too.
        b.ButtonOn(check, [ui, i] { ui->TogglePurpose(i); });
        ui->purposeMarks_.push_back(
            b.Label("ConsentPurpose" + std::to_string(i) + "Mark", check, {0, 0}, {80, 80}, 48));
        Engine::TextLabel* text =
            b.Label("ConsentPurpose" + std::to_string(i) + "Label", row, {52, 0}, {440, 92}, 26);
        b.Upright(text->gameObject(), {52, 0}, {520, 92});
        // Checks, marks, labels and rows are pushed once per pass, so index i means the same
        // purpose in all four lists and in purposesOn_.
        ui->purposeLabels_.push_back(text);
        ui->purposeRows_.push_back(row);
    }
    o = TextButton(
        b, "ConsentOptionsBack", options, {-210, -190}, {380, 96}, {-165, -330}, {310, 100}, kSecondary,
        [ui] { ui->ShowOptionsPage(false); }, &label);
    addButton(o, label, "back");
    o = TextButton(
        b, "ConfirmChoicesButton", options, {210, -190}, {380, 96}, {165, -330}, {310, 100}, kPrimary,
        [ui] {
            // Reads purposesOn_ when the button is pressed, not when it is built, so the answer
            // carries the toggles made since the form opened.
            ui->Answer({ConsentAnswer::Kind::Custom, ui->purposesOn_});
        },
        &label);
    addButton(o, label, "confirm choices");
    form->SetActive(false);

    // The advert card: the picture, its title and text, the "Advert" mark and the close button.
    SceneObject* advert = ui->advert_ = Backdrop(b, "AdvertScreen", root, Color::black());
    ui->advertBack_ = advert->GetComponent<Engine::Image>();
    // Upright, the picture stands above the words.
    SceneObject* picture = b.Widget("AdvertPicture", advert, {0.5f, 0.5f}, {-320, 0}, {380, 380});
    b.Upright(picture, {0, 330}, {420, 420});
    ui->advertPicture_ = b.ImageOn(picture, nullptr);
    ui->advertTitle_ = b.Label("AdvertTitle", advert, {190, 110}, {620, 110}, 56);
    b.Upright(ui->advertTitle_->gameObject(), {0, 20}, {640, 130});
    ui->advertBody_ = b.Label("AdvertBody", advert, {190, -60}, {620, 210}, 32);
    b.Upright(ui->advertBody_->gameObject(), {0, -220}, {640, 320});
    ui->advertBadge_ = b.Label("AdvertBadge", advert, {-560, 320}, {180, 48}, 26, Color{1, 1, 1, 0.8f});
    b.Upright(ui->advertBadge_->gameObject(), {0, 590}, {240, 48});
    SceneObject* close = b.PictureButton("AdvertCloseButton", advert, {1, 1}, {-70, -60}, {96, 96},
                                         b.Sprite("close"), [ui] { ui->CloseAdvert(); });
    ui->closeButton_ = close->GetComponent<Engine::Button>();
    ui->closeImage_ = close->GetComponent<Engine::Image>();
    ui->closeImage_->color = Color{0, 0, 0, 0.6f};
    ui->closeCountdown_ = b.Label("AdvertCloseCountdown", close, {0, 0}, {90, 90}, 40);
    advert->SetActive(false);
}

// Without a settings store, or without a stored language, the text counts as English and gets the
// default font.
const Engine::Font* AdScreensUi::FontForLanguage() const {
    Engine::PlayerPrefs* prefs = runtime().prefs;
    const std::string language = prefs ? prefs->GetString("language", "en") : std::string("en");
    return language == "en" ? defaultFont_ : otherFont_;
}

// Text and font are looked up on each call, so a language changed between two showings takes
// effect at the next one.
void AdScreensUi::SetText(Engine::TextLabel* label, const std::string& key) const {
    if (label) {
        label->text = LanguageHelper::GetTextValue(key);
        label->font = FontForLanguage();
    }
}

bool AdScreensUi::IsShowing() const {
    return (form_ && form_->activeSelf()) || (advert_ && advert_->activeSelf());
}

// Returns false when the form was not built or either screen is already up; the callback is then
// dropped without being called, and the screen on display keeps its own.
bool AdScreensUi::ShowConsentForm(const Engine::ConsentFormContent& content,
                                  std::function<void(const ConsentAnswer&)> answered) {
    if (IsShowing() || !form_) {
        return false;
    }
    answered_ = std::move(answered);
    bodyKey_ = content.bodyKey;
    purposeKeys_ = content.purposeKeys;
    purposeKeys_.resize(std::min(purposeKeys_.size(), kMaxPurposes));
    purposesOn_ = content.purposesOn;
    // Brings the flags to the length of the keys: missing ones start switched off, surplus ones
    // are cut. Four keys with the flags {true} give {true, false, false, false}.
    purposesOn_.resize(purposeKeys_.size(), false);
    SetText(formTitle_, content.titleKey);
    if (formVersion_) {
        // This line is not translated, so it keeps the default font in every language.
        formVersion_->text = "Double Six " + runtime().versionText;
        formVersion_->font = defaultFont_;
    }
    for (size_t i = 0; i < formButtonLabels_.size(); ++i) {
        SetText(formButtonLabels_[i], formButtonKeys_[i]);
    }
    // Rows are built for the maximum number of purposes; with four keys, rows 4 and 5 are hidden.
    for (size_t i = 0; i < purposeRows_.size(); ++i) {
        Show(purposeRows_[i], i < purposeKeys_.size());
        if (i < purposeKeys_.size()) {
            SetText(purposeLabels_[i], purposeKeys_[i]);
        }
    }
    RefreshPurposes();
    // Besides choosing the first page, this call fills in the body text, so bodyKey_ must be set
    // by now.
    ShowOptionsPage(false);
    Show(form_, true);
    return true;
}

void AdScreensUi::ShowOptionsPage(bool options) {
    Show(choicesPage_, !options);
    Show(optionsPage_, options);
    // The purposes page lists them where the explanation stood.
    Show(formBody_ ? formBody_->gameObject() : nullptr, !options);
    if (!options) {
        SetText(formBody_, bodyKey_);
    }
}

void AdScreensUi::TogglePurpose(size_t index) {
    if (index < purposesOn_.size()) {
        purposesOn_[index] = !purposesOn_[index];
        RefreshPurposes();
    }
}

void AdScreensUi::RefreshPurposes() {
    // Bounded by both lists, as there are usually more tick boxes built than purposes asked about;
    // the surplus boxes belong to hidden rows.
    for (size_t i = 0; i < purposeChecks_.size() && i < purposesOn_.size(); ++i) {
        purposeChecks_[i]->sprite = purposesOn_[i] ? toggleOn_ : toggleOff_;
        purposeChecks_[i]->color = purposesOn_[i] ? kPrimary : kSecondary;
        purposeMarks_[i]->text = purposesOn_[i] ? "\u2713" : "";  // a tick
    }
}

// Hides the form and empties answered_ before calling back. The callback may therefore open
// another form or an advert at once: IsShowing is already false, and a newly stored callback is
// not wiped afterwards. A second answer finds nothing to call.
void AdScreensUi::Answer(const ConsentAnswer& answer) {
    Show(form_, false);
    auto answered = std::move(answered_);
    answered_ = nullptr;
    if (answered) {
        answered(answer);
    }
}

// Returns a pointer that widgets hold on to, so the sprites sit in a deque, where appending does
// not move them. A name seen before reuses its entry, and the list grows by one per new name.
const Engine::Sprite* AdScreensUi::SpriteNamed(const std::string& name) {
    for (const Engine::Sprite& s : cardSprites_) {
        if (s.name == name) {
            return &s;
        }
    }
    cardSprites_.push_back({name});
    return &cardSprites_.back();
}

bool AdScreensUi::ShowAdvert(const Engine::AdvertCard& card, float closeDelay, std::function<void()> closed) {
    if (IsShowing() || !advert_) {
        return false;
    }
    closed_ = std::move(closed);
    advertBack_->color = card.background;
    advertPicture_->sprite = SpriteNamed(card.sprite);
    advertPicture_->color = card.accent;
    SetText(advertTitle_, card.titleKey);
    SetText(advertBody_, card.bodyKey);
    SetText(advertBadge_, "advert");
    // A negative delay counts as none: the countdown loop is skipped and the button works straight
    // away.
    closeLeft_ = std::max(0.0f, closeDelay);
    Show(advert_, true);
    // A countdown left running would lower closeLeft_ alongside the new one and free the button
    // too early.
    StopAllCoroutines();
    StartCoroutine(CountDown());
    return true;
}

// Waits first for the fraction, then in whole seconds, so the number changes on the second. From
// 2.5 it shows 3 for half a second, then 2 and 1 for a second each, 2.5 seconds in all.
Engine::Routine AdScreensUi::CountDown() {
    // The button stays on screen all along, dimmed with the seconds left on it until it works.
    while (closeLeft_ > 0) {
        closeButton_->interactable = false;
        closeImage_->alpha = 0.5f;
        closeCountdown_->text = std::to_string(static_cast<int>(std::ceil(closeLeft_)));
        // The 1e-4 makes a whole number count as a full second: at 2.0 the floor of 1.9999 is 1,
        // so the step is 1 and not 0.
        const float step = std::min(1.0f, closeLeft_ - std::floor(closeLeft_ - 1e-4f));
        // Keeps the wait above zero; a zero wait would never lower closeLeft_, and the loop would
        // not end.
        const float wait = step > 0 ? step : 1.0f;
        co_await Engine::WaitForSeconds{wait};
        closeLeft_ = std::max(0.0f, closeLeft_ - wait);
    }
    // HideAdvert can stop the routine midway and leave the button dimmed; the next ShowAdvert
    // starts it again, and it sets the button's state anew.
    closeButton_->interactable = true;
    closeImage_->alpha = 1;
    closeCountdown_->text = "\u2715";  // the multiplication x: close
}

void AdScreensUi::CloseAdvert() {
    // Checks the delay itself and does not rely on the button being disabled.
    if (!advert_ || !advert_->activeSelf() || closeLeft_ > 0) {
        return;
    }
    // Taken out first because HideAdvert clears closed_. Calling it after hiding lets the callback
    // show the next advert, which ShowAdvert would refuse while this one is up.
    auto closed = std::move(closed_);
    HideAdvert();
    if (closed) {
        closed();
    }
}

// Takes the advert down without calling closed_; that happens only through CloseAdvert. Calling it
// with no advert up does no harm to the form, which it leaves alone.
void AdScreensUi::HideAdvert() {
    StopAllCoroutines();
    closeLeft_ = 0;
    closed_ = nullptr;
    Show(advert_, false);
}

}  // namespace Scene
