// The screen layout: in-game panels, the menu, the keypad, the message box, the emoji bar, and the
// consent and advert screens over them.
#include <array>
#include <string>
#include <utility>

#include "Scene/AdScreensUi.h"
#include "Scene/SceneBuilder.h"
#include "Scene/TableFraming.h"
#include "Scripts/ClearInputField.h"
#include "Scripts/PrivacyButton.h"
#include "Scripts/PrivacyOptionsButton.h"

using Engine::Color;
using Engine::SceneObject;

namespace Scene {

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

    // Children draw in their order, later ones on top. The cover comes first, so that it hides the
    // table while the hand-over panel and its button stay visible above it.
    SceneObject* cover = b.Widget("Screen", canvas, {0.5f, 0.5f}, {0, 0}, {1280, 720});
    cover->GetComponent<Engine::RectTransform>()->fillParent = true;
    game->screen = b.ImageOn(cover, nullptr, Color::black());

    // In-game panels. The turn's name stands in the top right corner, clear of the far rack (the
    // other player's tiles must stay in sight) and above the boneyard; long names shrink to fit,
    // and the panel is wide enough that the longest stays readable on a phone.
    SceneObject* nameBack = b.Widget("NameBack", canvas, {1, 1}, {-166, -50}, {300, 72});
    b.Upright(nameBack, {1, 1}, {-226, -50}, {420, 72});
    game->nameBack = b.ImageOn(nameBack, b.Sprite("panel"), game->blue);
    game->playerName = b.Label("PlayerName", nameBack, {0, 0}, {284, 66}, 34);
    b.Upright(game->playerName->gameObject(), {0, 0}, {400, 66});
    nameBack->SetActive(false);

    // The winner's panel stands in the felt beside the table seen from above, at the mid-height of
    // the edge across from Back, far enough from it to stay on the screen as it springs open. The
    // view keeps the name panel's corner clear, which on a 16:9 screen pushes the table towards
    // Back's side and leaves the widest felt on this one, wide enough for a panel this narrow beside
    // the boneyard or the trophy; a sideways phone has more. Long names wrap onto a second line.
    // Upright, the panel is in the felt above the table and below Back.
    SceneObject* winner = b.Widget("WinnerBack", canvas, {1, 0.5f}, {-164, 0}, {224, 200});
    b.Upright(winner, {0.5f, 1}, {0, -172}, {520, 112});
    game->winnerBack = b.ImageOn(winner, b.Sprite("winner-panel"), game->blue);
    SceneObject* winnerName = b.Label("WinnerName", winner, {0, 0}, {204, 180}, 48)->gameObject();
    b.Upright(winnerName, {0, 0}, {490, 96});
    winner->transform()->SetLocalScale({0, 0, 1});

    SceneObject* next = b.Widget("NextPlayerBack", canvas, {0.5f, 0.5f}, {0, 60}, {600, 140});
    game->nextPlayerBack = b.ImageOn(next, b.Sprite("panel"), game->blue);
    b.Label("NextPlayerName", next, {0, 0}, {560, 120}, 52);
    next->SetActive(false);
    game->nextButton = b.PictureButton("NextButton", canvas, {0.5f, 0.5f}, {0, -90}, {200, 100},
                                       b.Sprite("next"), [game] { game->NextButtonPressed(); });
    game->nextButton->SetActive(false);

    game->backButton = b.PictureButton("BackButton", canvas, {0, 1}, {70, -60}, {96, 96}, b.Sprite("back"),
                                       [game] { game->BackButtonPressed(); });
    game->backButton->SetActive(false);

    // Menu: the home page's three mode buttons pass 0, 3 and 1; the online page's two pass 2 and 4.
    // Upright, the home page's three stand in a column: a row of them is wider than a phone.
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
        if (home) {
            b.Upright(o, {0, 330.0f - 330.0f * static_cast<float>(i)}, {240, 240});
        }
        o->SetActive(home);
        game->optionButtons.push_back(o);
    }

    SceneObject* box1 = nullptr;
    SceneObject* box2 = nullptr;
    // Entry boxes are touch targets as tall as a button.
    Engine::InputField* name1 = b.InputBox("Player1Name", canvas, {0, 90}, {480, 96}, &box1);
    Engine::InputField* name2 = b.InputBox("Player2Name", canvas, {0, -22}, {480, 96}, &box2);
    for (Engine::InputField* f : {name1, name2}) {
        f->characterLimit = 24;
        // A name is shaped once the player has typed it: shaping a shaped text again would turn
        // its letters back into reading order and undo the joins.
        f->onEndEdit = [game](Engine::InputField& field) { game->NameInputChanged(&field); };
        auto* clear = f->gameObject()->AddComponent<ClearInputField>();
        clear->input = f;
        clear->localization = b.rt.localization;
        f->onSelect = [clear](Engine::InputField&) { clear->OnSelect(); };
    }
    game->player1Name = box1;
    game->player2Name = box2;
    box1->SetActive(false);
    box2->SetActive(false);

    game->playButton = b.PictureButton("PlayButton", canvas, {0.5f, 0.5f}, {0, -150}, {220, 100},
                                       game->playButtonSprites[0], [game] { game->PlayButtonPressed(); });
    game->playButton->SetActive(false);
    SceneObject* audio = b.PictureButton("AudioButton", canvas, {1, 1}, {-70, -60}, {96, 96},
                                         game->audioSprites[1], [game] { game->AudioButtonPressed(true); });
    game->audioButton = audio->GetComponent<Engine::Image>();
    game->privacyButton =
        b.PictureButton("PrivacyButton", canvas, {0, 0}, {70, 60}, {96, 96}, b.Sprite("privacy"), nullptr);
    auto* privacy = game->privacyButton->AddComponent<PrivacyButton>();
    game->privacyButton->GetComponent<Engine::Button>()->onClick = [privacy] { privacy->ButtonPressed(); };
    // Left shown: its own start-up hides it, and the consent flow shows it where it is required.
    game->privacyOptionsButton = b.PictureButton("PrivacyOptionsButton", canvas, {0, 0}, {300, 60}, {96, 96},
                                                 b.Sprite("privacy-options"), nullptr);
    auto* privacyOptions = game->privacyOptionsButton->AddComponent<PrivacyOptionsButton>();
    game->privacyOptionsButton->GetComponent<Engine::Button>()->onClick = [privacyOptions] {
        privacyOptions->ButtonPressed();
    };

    // The join-code box, after Play so that its open keypad lies over the Play button. The keypad
    // is a child of the box, so it goes away with the box (Play, Back) and its keys cannot be
    // pressed on any other page.
    SceneObject* codeBox = nullptr;
    game->codeInputText = b.InputBox("JoinCodeBox", canvas, {0, 10}, {480, 96}, &codeBox);
    // Codes the lobby service issues are 6 characters; typed on a keyboard they may come with
    // spaces or a dash between groups ("ABC DEF", "A B C D E F"), which Play leaves out.
    game->codeInputText->characterLimit = 11;
    game->codeInputText->onSelect = [game](Engine::InputField&) { game->ShowCodePanel(true); };
    b.PictureButton("OpenKeypad", codeBox, {1, 0.5f}, {60, 0}, {96, 96}, b.Sprite("keypad"),
                    [game] { game->ShowCodePanel(true); });
    game->joinCodeBox = codeBox;
    codeBox->SetActive(false);

    // The keypad opens just below the code box, so the typed code stays in sight: three rows of 11
    // keys, the last row ending with the button that closes it; upright, five rows of 7. Keys are
    // thumb-sized touch targets a cell apart.
    constexpr float kCell = 100, kKey = 96;
    constexpr size_t kColumns = 11, kRows = 3, kUprightColumns = 7, kUprightRows = 5;
    static_assert(kJoinCodeAlphabet.size() <= kColumns * kRows - 2, "the keys and the close button fit");
    static_assert(kJoinCodeAlphabet.size() <= kUprightColumns * kUprightRows - 3, "and fit upright");
    const auto grid = [&](size_t columns, size_t rows) {
        return Vector2{kCell * static_cast<float>(columns) + 12, kCell * static_cast<float>(rows) + 12};
    };
    // The centre of cell `i` of a grid of `columns` x `rows`, row by row from the top left.
    const auto cell = [&](size_t i, size_t columns, size_t rows) {
        const float col = static_cast<float>(i % columns), row = static_cast<float>(i / columns);
        return Vector2{(col - (static_cast<float>(columns) - 1) * 0.5f) * kCell,
                       ((static_cast<float>(rows) - 1) * 0.5f - row) * kCell};
    };
    const Vector2 wide = grid(kColumns, kRows), tall = grid(kUprightColumns, kUprightRows);
    SceneObject* keypad = b.Widget("JoinCodePanel", codeBox, {0.5f, 0.5f}, {0, -52 - wide.y * 0.5f}, wide);
    b.Upright(keypad, {0, -52 - tall.y * 0.5f}, tall);
    b.ImageOn(keypad, b.Sprite("keypad-panel"), Color{0.15f, 0.15f, 0.2f, 0.95f});
    for (size_t i = 0; i < kJoinCodeAlphabet.size(); ++i) {
        const std::string ch(1, kJoinCodeAlphabet[i]);
        SceneObject* key =
            b.PictureButton("Key " + ch, keypad, {0.5f, 0.5f}, cell(i, kColumns, kRows), {kKey, kKey},
                            b.Sprite("key"), [game, ch] { game->CodeButtonPressed(ch); });
        b.Upright(key, cell(i, kUprightColumns, kUprightRows), {kKey, kKey});
        b.Label("KeyLabel " + ch, key, {0, 0}, {kKey - 8, kKey - 8}, 40)->text = ch;
    }
    // The close button takes the last two cells (upright, the last three).
    const Vector2 doneWide =
        (cell(kColumns * kRows - 2, kColumns, kRows) + cell(kColumns * kRows - 1, kColumns, kRows)) * 0.5f;
    const Vector2 doneTall = cell(kUprightColumns * kUprightRows - 2, kUprightColumns, kUprightRows);
    SceneObject* done = b.PictureButton("KeypadDone", keypad, {0.5f, 0.5f}, doneWide, {kCell + kKey, kKey},
                                        b.Sprite("done"), [game] { game->ShowCodePanel(false); });
    b.Upright(done, doneTall, {2 * kCell + kKey, kKey});
    game->joinCodePanel = keypad->GetComponent<Engine::RectTransform>();
    keypad->transform()->SetLocalScale({0, 0, 0});

    // Message box, and the join code a hosting device shows.
    SceneObject* message = b.Widget("MessageBox", canvas, {0.5f, 0.5f}, {0, 0}, {760, 220});
    b.Upright(message, {0, 0}, {700, 300});
    b.ImageOn(message, b.Sprite("panel"), Color{0.1f, 0.1f, 0.12f, 0.9f});
    game->messageText = b.Label("MessageText", message, {60, 0}, {600, 200}, 34);
    b.Upright(game->messageText->gameObject(), {60, 0}, {540, 280});
    SceneObject* icon = b.Widget("LoadingIndicator", message, {0, 0.5f}, {70, 0}, {90, 90});
    game->loadingIndicator = b.ImageOn(icon, game->loadingSprites[0]);
    game->messageBox = message;
    message->SetActive(false);
    game->showJoinCodeLabel = b.Label("ShowJoinCodeLabel", canvas, {0, 220}, {600, 60}, 32);
    game->showJoinCode = b.Label("ShowJoinCode", canvas, {0, 160}, {600, 80}, 64);
    game->showJoinCodeLabel->gameObject()->SetActive(false);
    game->showJoinCode->gameObject()->SetActive(false);

    // Emoji bar: element 0 opens and closes the choice; choice i sends emoji i - 1. Upright, the
    // choices take two rows: one row of them is wider than a phone.
    SceneObject* toggle = b.PictureButton("EmojiButton0", canvas, {1, 0}, {-70, 70}, {96, 96},
                                          b.Sprite("emoji-toggle"), [game] { game->EmojiButtonPressed(0); });
    game->emojiButtons.push_back(toggle->GetComponent<Engine::RectTransform>());
    toggle->SetActive(false);
    for (int i = 1; i <= kEmojiCount; ++i) {
        // The choices open in a row to the left of the toggle: a column above it would run off the
        // top of the screen.
        SceneObject* choice = b.PictureButton("EmojiButton" + std::to_string(i), canvas, {1, 0},
                                              {-70.0f - 100.0f * static_cast<float>(i), 70.0f}, {96, 96},
                                              game->emojiSprites[static_cast<size_t>(i - 1)],
                                              [game, i] { game->EmojiButtonPressed(i); });
        const int half = (kEmojiCount + 1) / 2, column = (i - 1) % half + 1;
        b.Upright(choice, {1, 0}, {-70.0f - 100.0f * static_cast<float>(column), i <= half ? 70.0f : 170.0f},
                  {96, 96});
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

    // The table stays in view clear of the buttons and the panel shown over a game; upright, also
    // clear of the bands across the top and the bottom where they and the prompt show.
    if (Engine::Camera* cam = built.camera) {
        for (SceneObject* o : {nameBack, game->backButton, toggle}) {
            cam->keepClear.push_back(o->GetComponent<Engine::RectTransform>());
        }
        if (auto* framing = cam->gameObject()->GetComponent<TableFraming>()) {
            // Under Back and the name panel, the prompt and the winner's panel; over the emoji
            // button and the margin that its rectangle keeps.
            SceneObject* top = b.Widget("UprightTopBand", canvas, {0.5f, 1}, {0, 0}, {0, 0});
            b.Upright(top, {0.5f, 1}, {0, -116}, {720, 232});
            SceneObject* bottom = b.Widget("UprightBottomBand", canvas, {0.5f, 0}, {0, 0}, {0, 0});
            b.Upright(bottom, {0.5f, 0}, {0, 72}, {720, 144});
            framing->uprightTop = top->GetComponent<Engine::RectTransform>();
            framing->uprightBottom = bottom->GetComponent<Engine::RectTransform>();
        }
    }

    BuildWords(b, game);

    // The consent form and the advert card come last, so they lie over everything.
    SceneObject* adScreens = b.Widget("AdScreens", canvas, {0.5f, 0.5f}, {0, 0}, {1280, 720});
    adScreens->GetComponent<Engine::RectTransform>()->fillParent = true;
    built.adScreens = adScreens->AddComponent<AdScreensUi>();
    BuildAdScreens(b, built.adScreens);
}

}  // namespace Scene
