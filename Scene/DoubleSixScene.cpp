#include "Scene/DoubleSixScene.h"

#include <cstdlib>
#include <filesystem>

#include "Engine/Log.h"
#include "Engine/SystemLanguage.h"
#include "Scripts/ClearInputField.h"
#include "Scripts/LanguageHelper.h"

using Engine::Color;
using Engine::Quaternion;
using Engine::SceneObject;
using Engine::Transform;
using Engine::Vector2;
using Engine::Vector3;

namespace Scene {

AppServices::AppServices(Engine::Runtime& runtime, std::string assetsDir, std::string settingsFile)
    : runtime_(runtime) {
    prefs_ = settingsFile.empty()
                 ? std::make_unique<Engine::PlayerPrefs>()
                 : std::make_unique<Engine::PlayerPrefs>(std::filesystem::path(settingsFile));
    localization_ = std::make_unique<Engine::Localization>(std::filesystem::path(assetsDir));
    runtime_.prefs = prefs_.get();
    runtime_.localization = localization_.get();
    if (runtime_.systemLanguage.empty()) {
        runtime_.systemLanguage = Engine::SystemLanguage();
    }
    LanguageHelper::Bind(localization_.get(), prefs_.get(), &shaper_);
}

AppServices::~AppServices() {
    LanguageHelper::Bind(nullptr, nullptr, nullptr);
    runtime_.prefs = nullptr;
    runtime_.localization = nullptr;
}

Engine::Button* Built::ButtonNamed(Engine::Runtime& runtime, std::string_view name) const {
    SceneObject* o = runtime.Find(name);
    return o ? o->GetComponent<Engine::Button>() : nullptr;
}

namespace {

struct Builder {
    Engine::Runtime& rt;
    Built& built;
    SceneObject* canvas = nullptr;

    const Engine::Sprite* Sprite(std::string name) {
        built.sprites.push_back({std::move(name)});
        return &built.sprites.back();
    }

    SceneObject* Object(std::string name, Transform* parent, Vector3 localPos = {}) {
        SceneObject* o = rt.CreateObject(std::move(name), parent);
        o->transform()->SetLocalPosition(localPos);
        return o;
    }

    // A rectangle of the screen layout: anchor in fractions of the parent, position and size in
    // layout units (a 1280 x 720 reference screen).
    SceneObject* Widget(std::string name, SceneObject* parent, Vector2 anchor, Vector2 pos, Vector2 size) {
        SceneObject* o = rt.CreateObject(std::move(name), parent ? parent->transform() : nullptr);
        auto* rect = o->AddComponent<Engine::RectTransform>();
        rect->anchor = anchor;
        rect->anchoredPosition = pos;
        rect->sizeDelta = size;
        return o;
    }

    Engine::Image* ImageOn(SceneObject* o, const Engine::Sprite* sprite, Color color = Color::white()) {
        auto* img = o->AddComponent<Engine::Image>();
        img->sprite = sprite;
        img->color = color;
        return img;
    }

    Engine::TextLabel* Label(std::string name, SceneObject* parent, Vector2 pos, Vector2 size, float fontSize,
                             Color color = Color::white()) {
        SceneObject* o = Widget(std::move(name), parent, {0.5f, 0.5f}, pos, size);
        auto* label = o->AddComponent<Engine::TextLabel>();
        label->fontSize = fontSize;
        label->color = color;
        label->font = &built.fonts.front();
        return label;
    }

    Engine::Button* ButtonOn(SceneObject* o, std::function<void()> onClick) {
        auto* b = o->AddComponent<Engine::Button>();
        b->onClick = std::move(onClick);
        return b;
    }

    // A button with a picture and an optional caption.
    SceneObject* PictureButton(std::string name, SceneObject* parent, Vector2 anchor, Vector2 pos,
                               Vector2 size, const Engine::Sprite* sprite, std::function<void()> onClick) {
        SceneObject* o = Widget(std::move(name), parent, anchor, pos, size);
        ImageOn(o, sprite);
        ButtonOn(o, std::move(onClick));
        return o;
    }

    // A box holding an entry field (its first child) with a text label and a placeholder label.
    Engine::InputField* InputBox(std::string name, SceneObject* parent, Vector2 pos, Vector2 size,
                                 SceneObject** box) {
        *box = Widget(name, parent, {0.5f, 0.5f}, pos, size);
        ImageOn(*box, Sprite("input-box"), Color{1, 1, 1, 0.9f});
        SceneObject* fieldObj = Widget(name + "Field", *box, {0.5f, 0.5f}, {0, 0}, size);
        auto* field = fieldObj->AddComponent<Engine::InputField>();
        field->textComponent = Label(name + "Text", fieldObj, {0, 0}, size, 30, Color::black());
        field->placeholder =
            Label(name + "Placeholder", fieldObj, {0, 0}, size, 30, Color{0.4f, 0.4f, 0.4f, 1});
        return field;
    }
};

void BuildTable(Builder& b) {
    SceneObject* table = b.Object("Table", nullptr);
    auto* r = table->AddComponent<Engine::Renderer>();
    r->mesh = "table";
    r->materials.push_back({Color{0.05f, 0.35f, 0.18f, 1}, Color::black(), "felt"});
    // The collider's top face is the table plane y = 0.
    auto* box = table->AddComponent<Engine::BoxCollider>();
    box->center = {0, -0.05f, 0};
    box->size = {1.6f, 0.1f, 1.6f};
    b.built.table = table->transform();
}

void BuildTiles(Builder& b, Game* game) {
    int index = 0;
    for (int a = 0; a <= 6; ++a) {
        for (int c = a; c <= 6; ++c) {
            SceneObject* o = b.Object("Domino " + std::to_string(a) + "-" + std::to_string(c), nullptr);
            auto* r = o->AddComponent<Engine::Renderer>();
            r->mesh = "domino";
            // Material 0 is the face with the pips (texture names the two numbers), 1 the body.
            r->materials.push_back(
                {Color::white(), Color::black(), "pips-" + std::to_string(a) + "-" + std::to_string(c)});
            r->materials.push_back({Color::white(), Color::black(), "ivory"});
            auto* box = o->AddComponent<Engine::BoxCollider>();
            box->size = {kTileWidth, kTileThickness, kTileLength};
            auto* d = o->AddComponent<Domino>();
            d->gameScript = game;
            d->top = a;
            d->bottom = c;
            d->dominoMats = {&r->materials[0], &r->materials[1]};
            // Tiles start stacked under the table until the first deal scatters them.
            o->transform()->SetPosition({0, -0.1f, 0});
            game->dominoes[static_cast<size_t>(index)] = d;
            b.built.tiles[static_cast<size_t>(index)] = d;
            ++index;
        }
    }
}

void BuildArms(Builder& b, Game* game) {
    for (int p = 0; p < 2; ++p) {
        const float side = p == 0 ? 1.0f : -1.0f;
        SceneObject* armObj = b.Object("Arm" + std::to_string(p), nullptr);
        armObj->transform()->SetPosition(game->armIdlePos[p]);
        armObj->transform()->SetRotation(Quaternion::Euler(0, p == 0 ? 0 : 180, 0));
        auto* anim = armObj->AddComponent<Engine::Animator>();
        anim->AddState({"Idle", 2.0f, true, ""});
        anim->AddState({"Hold", 1.0f, true, ""});
        anim->AddState({"Place", 1.0f, true, ""});
        anim->AddState({"Tap", 0.8f, false, "Idle"});
        auto* r = armObj->AddComponent<Engine::Renderer>();
        r->mesh = "upper-arm";
        r->materials.push_back({p == 0 ? game->blue : game->orange, Color::black(), "sleeve"});

        // The shoulder turns the forearm's bending axis (its local z) to the vertical, so a turn of
        // the forearm by A about its z is a turn by A about world +y. Its place below the arm root
        // and the hand's place along the forearm fit the arm offsets of the transfer code:
        // hand = arm - (0, 0.095, c) - R(A) (a, 0, b).
        SceneObject* shoulder = b.Object("Shoulder" + std::to_string(p), armObj->transform());
        shoulder->transform()->SetPosition(game->armIdlePos[p] + Vector3{0, -0.095f, 0.222135f * side});
        shoulder->transform()->SetRotation(Quaternion::Euler(-90, 0, 0));
        SceneObject* forearm = b.Object("Forearm" + std::to_string(p), shoulder->transform());
        auto* fr = forearm->AddComponent<Engine::Renderer>();
        fr->mesh = "forearm";
        fr->materials.push_back({Color{0.93f, 0.76f, 0.62f, 1}, Color::black(), "skin"});
        SceneObject* hand = b.Object("Hand" + std::to_string(p), forearm->transform());
        hand->transform()->SetPosition(shoulder->transform()->position() +
                                       Vector3{-0.03f * side, 0, 0.283445f * side});
        hand->transform()->SetRotation(Quaternion::identity());
        auto* hr = hand->AddComponent<Engine::Renderer>();
        hr->mesh = "hand";
        hr->materials.push_back({Color{0.93f, 0.76f, 0.62f, 1}, Color::black(), "skin"});

        game->arm[p] = armObj->transform();
        game->armAnim[p] = anim;
        game->forearm[p] = forearm->transform();
        game->hand[p] = hand->transform();
        armObj->SetActive(false);
    }
}

void BuildWorld(Builder& b, Game* game) {
    SceneObject* camObj = b.Object("Main Camera", nullptr);
    auto* cam = camObj->AddComponent<Engine::Camera>();
    cam->fieldOfView = 60;
    b.rt.mainCamera = cam;
    b.built.camera = cam;
    game->cam = camObj->transform();
    game->SetCam(0);

    SceneObject* trophy = b.Object("Trophy", nullptr, {0, 0.12f, 0});
    trophy->transform()->SetLocalScale({0, 0, 0});
    auto* tr = trophy->AddComponent<Engine::Renderer>();
    tr->mesh = "trophy";
    tr->materials.push_back({Color{1, 0.8f, 0.2f, 1}, Color{0.2f, 0.15f, 0, 1}, "gold"});
    game->trophy = trophy->transform();

    SceneObject* sounds = b.Object("DominoSound", nullptr);
    for (const char* clip : {"pickup-table", "pickup-rack", "place-table", "place-rack"}) {
        sounds->AddComponent<Engine::AudioSource>()->clip = clip;
    }
    game->dominoSound = sounds->transform();
    game->gameObject()->AddComponent<Engine::AudioSource>()->clip = "win";
    game->gameObject()->AddComponent<Engine::AudioSource>()->clip = "emoji";
}

void BuildUi(Builder& b, Game* game) {
    Built& built = b.built;
    SceneObject* canvas = b.canvas = b.Widget("Canvas", nullptr, {0.5f, 0.5f}, {0, 0}, {1280, 720});

    for (int i = 0; i < 8; ++i) {
        game->loadingSprites.push_back(b.Sprite("loading-" + std::to_string(i)));
    }
    game->audioSprites = {b.Sprite("sound-off"), b.Sprite("sound-on")};
    game->playButtonSprites = {b.Sprite("play"), b.Sprite("play-ready")};
    game->errorSprite = b.Sprite("error");
    game->attentionSprite = b.Sprite("attention");
    for (int i = 0; i < kEmojiCount; ++i) {
        game->emojiSprites.push_back(b.Sprite("emoji-" + std::to_string(i)));
    }

    // In-game panels.
    SceneObject* nameBack = b.Widget("NameBack", canvas, {0.5f, 1}, {0, -40}, {420, 64});
    game->nameBack = b.ImageOn(nameBack, b.Sprite("panel"), game->blue);
    game->playerName = b.Label("PlayerName", nameBack, {0, 0}, {400, 60}, 36);
    nameBack->SetActive(false);

    SceneObject* winner = b.Widget("WinnerBack", canvas, {0.5f, 0.5f}, {0, 180}, {560, 120});
    game->winnerBack = b.ImageOn(winner, b.Sprite("winner-panel"), game->blue);
    b.Label("WinnerName", winner, {0, 0}, {520, 100}, 48);
    winner->transform()->SetLocalScale({0, 0, 1});

    SceneObject* next = b.Widget("NextPlayerBack", canvas, {0.5f, 0.5f}, {0, 60}, {600, 140});
    game->nextPlayerBack = b.ImageOn(next, b.Sprite("panel"), game->blue);
    b.Label("NextPlayerName", next, {0, 0}, {560, 120}, 52);
    next->SetActive(false);
    game->nextButton = b.PictureButton("NextButton", canvas, {0.5f, 0.5f}, {0, -80}, {200, 90},
                                       b.Sprite("next"), [game] { game->NextButtonPressed(); });
    game->nextButton->SetActive(false);

    // The cover over everything else of the game view.
    SceneObject* cover = b.Widget("Screen", canvas, {0.5f, 0.5f}, {0, 0}, {1280, 720});
    game->screen = b.ImageOn(cover, nullptr, Color::black());

    game->backButton = b.PictureButton("BackButton", canvas, {0, 1}, {70, -60}, {96, 96}, b.Sprite("back"),
                                       [game] { game->BackButtonPressed(); });
    game->backButton->SetActive(false);

    // Menu: the home page's three mode buttons pass 0, 3 and 1; the online page's two pass 2 and 4.
    const std::array<std::pair<int, const char*>, 5> options{{{0, "mode-computer"},
                                                              {3, "mode-two-players"},
                                                              {1, "mode-online"},
                                                              {2, "mode-random"},
                                                              {4, "mode-private"}}};
    for (size_t i = 0; i < options.size(); ++i) {
        const int option = options[i].first;
        const bool home = i < 3;
        const float x =
            home ? -300.0f + 300.0f * static_cast<float>(i) : -150.0f + 300.0f * static_cast<float>(i - 3);
        SceneObject* o =
            b.PictureButton("Option" + std::to_string(i), canvas, {0.5f, 0.5f}, {x, 0}, {240, 240},
                            b.Sprite(options[i].second), [game, option] { game->OptionPressed(option); });
        o->SetActive(home);
        game->optionButtons.push_back(o);
    }

    SceneObject* box1 = nullptr;
    SceneObject* box2 = nullptr;
    Engine::InputField* name1 = b.InputBox("Player1Name", canvas, {0, 90}, {480, 70}, &box1);
    Engine::InputField* name2 = b.InputBox("Player2Name", canvas, {0, 0}, {480, 70}, &box2);
    for (Engine::InputField* f : {name1, name2}) {
        f->characterLimit = 24;
        f->onValueChanged = [game](Engine::InputField& field) { game->NameInputChanged(&field); };
        auto* clear = f->gameObject()->AddComponent<ClearInputField>();
        clear->input = f;
        clear->localization = b.rt.localization;
        f->onSelect = [clear](Engine::InputField&) { clear->OnSelect(); };
    }
    game->player1Name = box1;
    game->player2Name = box2;
    box1->SetActive(false);
    box2->SetActive(false);

    SceneObject* codeBox = nullptr;
    game->codeInputText = b.InputBox("JoinCodeBox", canvas, {0, 0}, {480, 70}, &codeBox);
    game->codeInputText->characterLimit = 12;
    b.PictureButton("OpenKeypad", codeBox, {1, 0.5f}, {60, 0}, {70, 70}, b.Sprite("keypad"),
                    [game] { game->ShowCodePanel(true); });
    game->joinCodeBox = codeBox;
    codeBox->SetActive(false);

    SceneObject* keypad = b.Widget("JoinCodePanel", canvas, {0.5f, 0.5f}, {0, -40}, {900, 420});
    b.ImageOn(keypad, b.Sprite("keypad-panel"), Color{0.15f, 0.15f, 0.2f, 0.95f});
    for (size_t i = 0; i < kJoinCodeAlphabet.size(); ++i) {
        const std::string ch(1, kJoinCodeAlphabet[i]);
        const float x = -390.0f + 100.0f * static_cast<float>(i % 8);
        const float y = 150.0f - 90.0f * static_cast<float>(i / 8);
        SceneObject* key = b.PictureButton("Key " + ch, keypad, {0.5f, 0.5f}, {x, y}, {86, 76},
                                           b.Sprite("key"), [game, ch] { game->CodeButtonPressed(ch); });
        b.Label("KeyLabel " + ch, key, {0, 0}, {80, 70}, 40)->text = ch;
    }
    b.PictureButton("KeypadDone", keypad, {0.5f, 0.5f}, {330, -180}, {180, 70}, b.Sprite("done"),
                    [game] { game->ShowCodePanel(false); });
    game->joinCodePanel = keypad->GetComponent<Engine::RectTransform>();
    keypad->transform()->SetLocalScale({0, 0, 0});

    game->playButton = b.PictureButton("PlayButton", canvas, {0.5f, 0.5f}, {0, -150}, {220, 100},
                                       game->playButtonSprites[0], [game] { game->PlayButtonPressed(); });
    game->playButton->SetActive(false);
    SceneObject* audio = b.PictureButton("AudioButton", canvas, {1, 1}, {-70, -60}, {96, 96},
                                         game->audioSprites[1], [game] { game->AudioButtonPressed(true); });
    game->audioButton = audio->GetComponent<Engine::Image>();
    game->privacyButton =
        b.PictureButton("PrivacyButton", canvas, {0, 0}, {70, 60}, {96, 96}, b.Sprite("privacy"), nullptr);
    game->privacyOptionsButton = b.PictureButton("PrivacyOptionsButton", canvas, {0, 0}, {180, 60}, {96, 96},
                                                 b.Sprite("privacy-options"), nullptr);
    game->privacyOptionsButton->SetActive(false);

    // Message box, and the join code a hosting device shows.
    SceneObject* message = b.Widget("MessageBox", canvas, {0.5f, 0.5f}, {0, 0}, {760, 220});
    b.ImageOn(message, b.Sprite("panel"), Color{0.1f, 0.1f, 0.12f, 0.9f});
    game->messageText = b.Label("MessageText", message, {60, 0}, {600, 200}, 34);
    SceneObject* icon = b.Widget("LoadingIndicator", message, {0, 0.5f}, {70, 0}, {90, 90});
    game->loadingIndicator = b.ImageOn(icon, game->loadingSprites[0]);
    message->SetActive(false);
    game->showJoinCodeLabel = b.Label("ShowJoinCodeLabel", canvas, {0, 220}, {600, 60}, 32);
    game->showJoinCode = b.Label("ShowJoinCode", canvas, {0, 160}, {600, 80}, 64);
    game->showJoinCodeLabel->gameObject()->SetActive(false);
    game->showJoinCode->gameObject()->SetActive(false);

    // Emoji bar: element 0 opens and closes the choice; choice i sends emoji i - 1.
    SceneObject* toggle = b.PictureButton("EmojiButton0", canvas, {1, 0}, {-70, 70}, {96, 96},
                                          b.Sprite("emoji-toggle"), [game] { game->EmojiButtonPressed(0); });
    game->emojiButtons.push_back(toggle->GetComponent<Engine::RectTransform>());
    toggle->SetActive(false);
    for (int i = 1; i <= kEmojiCount; ++i) {
        SceneObject* choice = b.PictureButton("EmojiButton" + std::to_string(i), canvas, {1, 0},
                                              {-70.0f, 70.0f + 90.0f * static_cast<float>(i)}, {80, 80},
                                              game->emojiSprites[static_cast<size_t>(i - 1)],
                                              [game, i] { game->EmojiButtonPressed(i); });
        choice->SetActive(false);
        game->emojiButtons.push_back(choice->GetComponent<Engine::RectTransform>());
    }
    for (int p = 0; p < 2; ++p) {
        SceneObject* e = b.Widget("Emoji" + std::to_string(p), canvas, {0.5f, p == 0 ? 0.0f : 1.0f},
                                  {0, p == 0 ? 150.0f : -150.0f}, {140, 140});
        b.ImageOn(e, game->emojiSprites[0]);
        e->transform()->SetLocalScale({0, 0, 1});
        e->SetActive(false);
        game->emoji[static_cast<size_t>(p)] = e->GetComponent<Engine::RectTransform>();
    }
    (void)built;
}

}  // namespace

std::unique_ptr<Built> Build(Engine::Runtime& runtime) {
    auto built = std::make_unique<Built>();
    built->fonts.push_back({"default", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    built->fonts.push_back({"arial", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"});
    Builder b{runtime, *built};

    SceneObject* controller = b.Object("Game", nullptr);
    Game* game = controller->AddComponent<Game>();
    SceneObject* netObj = b.Object("NetworkManager", nullptr);
    auto* net = netObj->AddComponent<MyNetworkManager>();
    net->gameScript = game;
    game->networkManager = net;
    game->arial = &built->fonts.back();

    BuildTable(b);
    BuildTiles(b, game);
    BuildArms(b, game);
    BuildWorld(b, game);
    BuildUi(b, game);

    built->game = game;
    built->networkManager = net;
    return built;
}

}  // namespace Scene
