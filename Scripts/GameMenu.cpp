// Start-up of the controller and the menu: language, captions, fonts, sounds, mode pages, Play,
// Back and the sound button. The one place where the stored settings are written.
#include <algorithm>
#include <cctype>

#include "Engine/Localization.h"
#include "Engine/Log.h"
#include "Engine/PlayerPrefs.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"
#include "Scripts/LanguageHelper.h"
#include "Scripts/MyNetworkManager.h"
#include "Scripts/RightToLeft.h"

using Engine::Color;

namespace {
// Prepares the controller once in Start, then carries the player from a mode button through name
// entry to Play and back. OptionPressed decides gameMode and isLan, which PlayButtonPressed and
// BackButtonPressed read later, so an option has to come before Play. Names travel through the
// stored settings: OptionPressed fills the fields from them, and Play writes the fields back
// before it builds playerNames. A multiplayer Play ends in the waiting box and hands over to the
// network manager, whereas the local modes set their names at once. Scene objects may be absent,
// so the small helpers here accept null.
void Show(Engine::SceneObject* o, bool on) {
    if (o) {
        o->SetActive(on);
    }
}

// The entry field of a name box is the first child of the box.
Engine::InputField* NameField(Engine::SceneObject* box) {
    // A missing box or a box without children gives null, so callers need just one test before
    // they use the field.
    if (!box) {
        return nullptr;
    }
    Engine::Transform* child = box->transform()->GetChild(0);
    return child ? child->gameObject()->GetComponent<Engine::InputField>() : nullptr;
}

// Finds the text on a panel by position, like NameField, so the label has to stay the panel's
// first child. Start uses it to change fonts.
Engine::TextLabel* FirstChildLabel(Engine::Image* panel) {
    if (!panel) {
        return nullptr;
    }
    Engine::Transform* child = panel->transform()->GetChild(0);
    return child ? child->gameObject()->GetComponent<Engine::TextLabel>() : nullptr;
}

// A join code as typed on a keyboard: letters in either case, spaces and dashes between groups.
// The lobby service's codes are capitals and digits.
std::string JoinCodeOf(const std::string& typed) {
    std::string code;
    // The character is unsigned because isspace and toupper are undefined for negative values. As
    // an example, "ab-12 cd" becomes "AB12CD", and input of only spaces and dashes gives an empty
    // code.
    for (unsigned char c : typed) {
        if (std::isspace(c) || c == '-') {
            continue;
        }
        code += static_cast<char>(std::toupper(c));
    }
    return code;
}

// Keeps the part before the first dash, in lower case: "pt-BR" becomes "pt". A code without a dash
// is kept whole, since find then returns npos. Start's comparisons with "ar", "fa" and "en" depend
// on this short form.
std::string StoredLanguageCode(const std::string& loaded) {
    std::string code = loaded.substr(0, loaded.find('-'));
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    return code;
}
}  // namespace

void Game::Start() {
    Engine::PlayerPrefs* prefs = runtime().prefs;
    Engine::Localization* store = runtime().localization;

    // 1-2. The display language.
    if (store) {
        // English stands unless the system language has a match that the store also supports.
        std::string code = "en";
        if (auto match = store->GetSupportedLanguage(runtime().systemLanguage);
            match && store->IsSupported(*match)) {
            code = *match;
        }
        // A failed load is retried once with English, unless English was what failed. If that
        // fails too, start-up goes on and only the log tells.
        if (!store->Load(code) && code != "en") {
            Engine::Log::Warning("language " + code + " could not be loaded; using en");
            code = "en";
            store->Load(code);
        }
        if (store->LoadedLanguage().empty()) {
            Engine::Log::Error("no language file could be loaded: every text is empty");
        }
        if (prefs) {
            const std::string& loaded = store->LoadedLanguage();
            // What was really loaded is stored, not what was asked for, so the layout and font
            // choices below fit the texts on screen.
            prefs->SetString("language", StoredLanguageCode(loaded.empty() ? code : loaded));
        }
    }
    // Read back from the settings, so this has to follow the write above. Without a localization
    // store, the language kept from an earlier run applies.
    const std::string language = prefs ? prefs->GetString("language", "") : std::string();
    // Arabic and Persian are written from right to left, so the screens are mirrored for them.
    MirrorScreens(runtime(), language == "ar" || language == "fa");

    // 3-4. Captions of the entry fields.
    for (int number = 1; number <= 2; ++number) {
        Engine::InputField* field = NameField(number == 1 ? player1Name : player2Name);
        if (field && field->placeholder) {
            field->placeholder->text = LanguageHelper::GetTextValue("player " + std::to_string(number)) +
                                       " " + LanguageHelper::GetTextValue("name");
        }
    }
    const std::string joinCodeText = LanguageHelper::GetTextValue("join code");
    if (showJoinCodeLabel) {
        showJoinCodeLabel->text = joinCodeText;
    }
    if (codeInputText && codeInputText->placeholder) {
        codeInputText->placeholder->text = joinCodeText;
    }

    // 5. Fonts for every language but English.
    if (language == "en") {
        if (codeInputText && codeInputText->placeholder) {
            // The dots are appended to the caption set just above, so this step must stay after
            // it.
            codeInputText->placeholder->text += "...";
        }
    } else {
        // Labels that are absent are skipped, so a scene without one of them still starts.
        auto give = [this](Engine::TextLabel* label) {
            if (label) {
                label->font = arial;
            }
        };
        for (Engine::SceneObject* box : {player1Name, player2Name}) {
            if (Engine::InputField* field = NameField(box)) {
                give(field->textComponent);
                give(field->placeholder);
            }
        }
        give(playerName);
        give(messageText);
        give(showJoinCodeLabel);
        give(FirstChildLabel(winnerBack));
        give(FirstChildLabel(nextPlayerBack));
    }

    // 6. Sounds.
    if (dominoSound) {
        std::vector<Engine::AudioSource*> tileSounds =
            dominoSound->gameObject()->GetComponents<Engine::AudioSource>();
        // The tile sounds are told apart only by the order of the audio sources on the object:
        // first table pick-up, then rack pick-up, table placing and rack placing. Reordering them
        // swaps the sounds. With fewer than four, the remaining slots keep their value.
        Engine::AudioSource** slots[] = {&pickupFromTable, &pickupFromRack, &placeOnTable, &placeOnRack};
        for (size_t i = 0; i < 4 && i < tileSounds.size(); ++i) {
            *slots[i] = tileSounds[i];
        }
    }
    // The controller's own sources go by order too: the first is the win sound, the second the
    // emoji sound.
    std::vector<Engine::AudioSource*> own = gameObject()->GetComponents<Engine::AudioSource>();
    if (own.size() > 0) {
        winSound = own[0];
    }
    if (own.size() > 1) {
        emojiSound = own[1];
    }

    // 7-9. Cover, idle timer, sound.
    if (screen) {
        screen->gameObject()->SetActive(true);
        // A fade to zero alpha in zero time: the cover is active but see-through, ready for a
        // later fade.
        screen->CrossFadeAlpha(0, 0, false);
    }
    tapTimer = runtime().random().Range(2.5f, 10.0f);
    // False applies the stored setting to the volume and the button image without changing it.
    AudioButtonPressed(false);
}

// Option 1 only turns to the second page, with buttons 3 and 4 and no name entry or Play. The
// other options lead to name entry: 3 adds the second player's box and 4 the join code box.
void Game::OptionPressed(int option) {
    for (size_t i = 0; i < optionButtons.size(); ++i) {
        if (i <= 2) {
            Show(optionButtons[i], false);
        } else if (i <= 4) {
            Show(optionButtons[i], option == 1);
        }
    }
    Show(backButton, true);
    Show(player1Name, option != 1);
    Show(player2Name, option == 3);
    Show(playButton, option != 1);
    Show(joinCodeBox, option == 4);
    if (codeInputText) {
        // A code typed on an earlier visit is cleared, so Play cannot join with it by accident.
        codeInputText->SetText("");
    }
    Engine::PlayerPrefs* prefs = runtime().prefs;
    if (Engine::InputField* f = NameField(player1Name)) {
        f->SetText(prefs ? prefs->GetString("Player1Name", "") : "");
    }
    if (Engine::InputField* f = NameField(player2Name)) {
        f->SetText(prefs ? prefs->GetString("Player2Name", "") : "");
    }
    // Only the first name box moves; its height depends on which other boxes share the page.
    auto place = [this](float y) {
        if (player1Name) {
            if (auto* rect = player1Name->GetComponent<Engine::RectTransform>()) {
                rect->anchoredPosition = {0, y};
            }
        }
    };
    switch (option) {
        case 0:
            place(50);
            gameMode = GameMode::onePlayer;
            break;
        // Options 2 and 4 are both multiplayer and differ in isLan, which decides in Play whether
        // a typed code counts. Options 0 and 3 leave isLan alone, as Play reads it only for
        // multiplayer.
        case 2:
            place(90);
            gameMode = GameMode::multiPlayer;
            isLan = false;
            break;
        case 3:
            place(90);
            gameMode = GameMode::twoPlayer;
            break;
        case 4:
            place(120);
            gameMode = GameMode::multiPlayer;
            isLan = true;
            break;
        // Option 1 ends here and keeps the mode chosen before, until a further option sets a new
        // one.
        default:
            break;
    }
}

void Game::PlayButtonPressed() {
    Engine::PlayerPrefs* prefs = runtime().prefs;
    // Back stays in a multiplayer game, so the player can give up waiting for an opponent.
    Show(backButton, gameMode == GameMode::multiPlayer);
    if (audioButton) {
        audioButton->gameObject()->SetActive(false);
    }
    Show(playButton, false);
    Show(player1Name, false);
    Show(player2Name, false);

    auto storeName = [prefs](Engine::InputField* field, const char* key) {
        if (!prefs) {
            return;
        }
        const std::string text = field ? field->text() : std::string();
        // An empty name removes the key instead of storing a blank, so storedOr finds no key and
        // falls back to the translated default, such as the text for "player 1".
        if (text.empty()) {
            prefs->DeleteKey(key);
        } else {
            prefs->SetString(key, text);
        }
    };
    auto storedOr = [prefs](const char* key, const char* fallbackKey) {
        if (prefs && prefs->HasKey(key)) {
            return prefs->GetString(key, "");
        }
        return LanguageHelper::GetTextValue(fallbackKey);
    };
    // The first name is stored in every mode, and before the connection check, so it survives a
    // failed attempt to go online.
    storeName(NameField(player1Name), "Player1Name");

    if (gameMode == GameMode::multiPlayer) {
        if (isLan && !runtime().internetReachable) {
            Show(messageBox, true);
            ShowNoConnection();
            return;
        }
        Show(messageBox, true);
        if (loadingIndicator && !loadingSprites.empty()) {
            // The first image is set at once, because Update changes the icon only after its first
            // 0.15 s have passed.
            loadingIndicator->sprite = loadingSprites[0];
        }
        loading = true;
        loadingCounter = 0;
        loadingTimer = 0;
        Show(player1Name, false);
        Show(joinCodeBox, false);
        const std::string code = codeInputText ? JoinCodeOf(codeInputText->text()) : std::string();
        if (networkManager) {
            // The code counts only if something is left after cleaning. Typing nothing, or just
            // dashes, starts the process without a code.
            if (isLan && !code.empty()) {
                networkManager->StartProcess(true, code, false);
            } else {
                networkManager->StartProcess(isLan, "", false);
            }
        }
        // playerNames is not set on this path: StartMultiplayerGame takes both names from the
        // network manager once the start positions have arrived.
        return;
    }
    if (gameMode == GameMode::twoPlayer) {
        storeName(NameField(player2Name), "Player2Name");
        playerNames = {storedOr("Player1Name", "player 1"), storedOr("Player2Name", "player 2")};
    } else {
        playerNames = {storedOr("Player1Name", "player 1"), LanguageHelper::GetTextValue("computer")};
    }
    if (networkManager) {
        networkManager->ShowInterstitial(false);
    }
}

// Leads back to the first menu page, or out of a game into the menu. In the menu only buttons and
// boxes change; in a game the play itself is ended and the table cleared.
void Game::BackButtonPressed() {
    Show(backButton, false);
    HideMessageBox();
    SetPlayButtonSprite(0);
    if (isMenu) {
        for (size_t i = 0; i < optionButtons.size() && i < 5; ++i) {
            Show(optionButtons[i], i <= 2);
        }
        Show(joinCodeBox, false);
        Show(player1Name, false);
        Show(player2Name, false);
        Show(playButton, false);
    } else {
        Show(privacyButton, true);
        isMenu = true;
        // The game is stopped before the table is cleared, so the tiles are put away only once
        // play has ended.
        StopGame();
        ClearTable();
        if (nameBack) {
            nameBack->gameObject()->SetActive(false);
        }
        if (winnerBack) {
            winnerBack->transform()->SetLocalScale({0, 0, 1});
        }
        // Both flags are cleared so that Update neither blinks tiles nor swings the trophy when a
        // next game leaves the menu.
        showSelection = false;
        showTrophy = false;
        if (trophy) {
            trophy->SetLocalScale({0, 0, 0});
        }
        HideEmojis();
        if (networkManager) {
            networkManager->ShowInterstitial(true);
        }
    }
    // This depends on the mode alone, so the network manager is also told when Back is pressed on
    // a multiplayer name page before Play.
    if (gameMode == GameMode::multiPlayer && networkManager) {
        networkManager->OnLobbyLeft();
    }
}

void Game::ClearTable() {
    // The tiles go back under the table top, where the scene keeps them before the first deal,
    // and the arms leave, so the menu stands over the empty table as at start-up. The next deal
    // lays every tile out afresh.
    for (Domino* d : dominoes) {
        if (d) {
            // The tile is detached first, keeping its place in the world, so it no longer follows
            // whatever it was attached to.
            d->transform()->SetParent(nullptr, true);
            d->transform()->SetPosition(kPutAway);
        }
    }
    for (Engine::Transform* a : arm) {
        if (a) {
            a->gameObject()->SetActive(false);
        }
    }
    SetCam(0);  // a two-player game may have left the view on the second player's side
}

// With toggle set, the setting is flipped and stored; without it, the stored one is only applied.
// A missing setting counts as on. A stored 7 reads as 1, and a toggle then stores 0.
void Game::AudioButtonPressed(bool toggle) {
    Engine::PlayerPrefs* prefs = runtime().prefs;
    // Anything but 0 counts as on, so a damaged value never indexes past the two images.
    int on = prefs ? (prefs->GetInt("AudioOn", 1) != 0 ? 1 : 0) : 1;
    if (toggle) {
        on = on == 0 ? 1 : 0;
        if (prefs) {
            prefs->SetInt("AudioOn", on);
        }
    }
    // The same 0 or 1 serves as the volume and as the index of the button image.
    runtime().masterVolume = static_cast<float>(on);
    if (audioButton && static_cast<size_t>(on) < audioSprites.size()) {
        audioButton->sprite = audioSprites[static_cast<size_t>(on)];
    }
}

// Takes the text from the field's visible label, passes it through JoinText and puts the result
// back in the field. An empty label leaves the field as it is.
void Game::NameInputChanged(Engine::InputField* input) {
    if (!input || !input->textComponent || input->textComponent->text.empty()) {
        return;
    }
    input->SetText(LanguageHelper::JoinText(input->textComponent->text));
}

// An index outside the image list leaves the button as it is. ShowCodePanel uses 1 for a complete
// code and 0 for none, and Back returns to 0.
void Game::SetPlayButtonSprite(int index) {
    if (!playButton || index < 0 || static_cast<size_t>(index) >= playButtonSprites.size()) {
        return;
    }
    if (auto* image = playButton->GetComponent<Engine::Image>()) {
        image->sprite = playButtonSprites[static_cast<size_t>(index)];
    }
}
