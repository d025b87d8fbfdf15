// The message box, the join code of a private match and the emoji bar.
#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"
#include "Scripts/LanguageHelper.h"
#include "Scripts/MyNetworkManager.h"

// Drives one message box that several situations share: waiting for a match, errors, an ended game
// and an absent opponent. Each sets the text through SetMessage and picks an icon, and the loading
// flag tells Update whether that icon is animated. The join code and its keypad sit beside the
// box, and the typed code stays in its field until Play reads it. Emojis are only started here, by
// setting a state and a timer that Update then advances.
void Game::SetMessage(const std::string& message) {
    if (messageText) {
        messageText->text = message;
    }
}

// Ends the waiting state as well as hiding the box, and takes the join code with it, so a later
// message does not show an old code.
void Game::HideMessageBox() {
    loading = false;
    if (messageBox) {
        messageBox->SetActive(false);
    }
    SetMessage("");
    if (showJoinCodeLabel) {
        showJoinCodeLabel->gameObject()->SetActive(false);
    }
    if (showJoinCode) {
        showJoinCode->gameObject()->SetActive(false);
    }
}

void Game::ShowMultiPlayerError(const std::string& s) {
    // Loading has to stop, or Update would replace the error image with the next waiting image in
    // the menu. The box itself is not opened here, so it must be showing already.
    loading = false;
    SetMessage(s);
    if (loadingIndicator) {
        loadingIndicator->sprite = errorSprite;
    }
}

// PlayButtonPressed opens the box before calling this, as only the text and the icon are set here.
void Game::ShowNoConnection() {
    loading = false;
    SetMessage(LanguageHelper::GetTextValue("no internet connection"));
    if (loadingIndicator) {
        loadingIndicator->sprite = errorSprite;
    }
}

void Game::LeaveGame(const std::string& message) {
    // The game ends here at once, whatever it was doing: the table stays as it lies, under the
    // message, until Back.
    StopGame();
    if (nameBack) {
        nameBack->gameObject()->SetActive(false);
    }
    // isMenu is not touched, so Back pressed during a game takes its game branch and clears the
    // table.
    if (backButton) {
        backButton->SetActive(true);
    }
    if (messageBox) {
        messageBox->SetActive(true);
    }
    HideEmojis();
    SetMessage(message);
    if (loadingIndicator) {
        loadingIndicator->sprite = attentionSprite;
    }
}

// The label and the code stay visible until HideMessageBox switches them off.
void Game::ShowJoinCode(const std::string& joinCode) {
    if (showJoinCodeLabel) {
        showJoinCodeLabel->gameObject()->SetActive(true);
    }
    if (showJoinCode) {
        showJoinCode->gameObject()->SetActive(true);
        showJoinCode->text = joinCode;
    }
}

void Game::ShowCodePanel(bool show) {
    if (show) {
        // Opening the keypad always starts a new code.
        if (codeInputText) {
            codeInputText->SetText("");
        }
        // The panel is shown and hidden by its scale, not by its active flag, so closing it sets
        // the scale to zero.
        if (joinCodePanel) {
            joinCodePanel->transform()->SetLocalScale({1, 1, 1});
        }
        return;
    }
    // A complete code (6 characters or more) stays for Play; a shorter one is dropped.
    if (!codeInputText || codeInputText->Length() < 6) {
        if (codeInputText) {
            codeInputText->SetText("");
        }
        SetPlayButtonSprite(0);
    } else {
        SetPlayButtonSprite(1);
    }
    if (joinCodePanel) {
        joinCodePanel->transform()->SetLocalScale({0, 0, 0});
    }
}

void Game::CodeButtonPressed(const std::string& s) {
    // The keypad types a lobby code's 6 characters and no more (the field itself takes a longer
    // code typed on a keyboard, with spaces or dashes).
    if (codeInputText && codeInputText->Length() < 6) {
        codeInputText->SetText(codeInputText->text() + s);
    }
}

void Game::EmojiButtonPressed(int index) {
    if (index == 0) {
        // Whether the bar is open is read from the first emoji button itself, so no separate flag
        // can fall out of step.
        const bool open =
            emojiButtons.size() > 1 && emojiButtons[1] && emojiButtons[1]->gameObject()->activeInHierarchy();
        ShowEmojiOptions(!open);
        return;
    }
    if (index < 0 || static_cast<size_t>(index) >= emojiButtons.size()) {
        Engine::Log::Error("emoji button " + std::to_string(index) + " does not exist");
        return;
    }
    if (networkManager) {
        // Button 0 opens the bar, so emojis start at button 1: button 3 sends emoji 2.
        networkManager->SendEmoji(index - 1);
    }
    ShowEmojiOptions(false);
}

void Game::ShowEmojiOptions(bool show) {
    // Starts at 1 because button 0 must stay visible to open the bar again.
    for (size_t i = 1; i < emojiButtons.size(); ++i) {
        if (emojiButtons[i]) {
            emojiButtons[i]->gameObject()->SetActive(show);
        }
    }
}

// Both numbers are checked before they index anything, and a refused call changes nothing but the
// log.
void Game::ShowEmoji(int player, int emojiIndex) {
    if (player < 0 || player > 1) {
        Engine::Log::Error("emoji display " + std::to_string(player) + " does not exist");
        return;
    }
    if (emojiIndex < 0 || static_cast<size_t>(emojiIndex) >= emojiSprites.size()) {
        Engine::Log::Error("emoji " + std::to_string(emojiIndex) + " refused: there are " +
                           std::to_string(emojiSprites.size()) + " emoji images");
        return;
    }
    if (Engine::RectTransform* display = emoji[static_cast<size_t>(player)]) {
        if (auto* image = display->gameObject()->GetComponent<Engine::Image>()) {
            image->sprite = emojiSprites[static_cast<size_t>(emojiIndex)];
        }
        display->transform()->SetLocalScale({0, 0, 1});
    }
    if (emojiSound) {
        emojiSound->Play();
    }
    // Setting state and timer restarts the growth from zero, even if an earlier emoji of that
    // player is still on show.
    emojiState[static_cast<size_t>(player)] = 0;
    emojiTimer[static_cast<size_t>(player)] = 0;
    if (observer) {
        observer->OnEmojiShown(player, emojiIndex);
    }
}

// Hides the opening button too, unlike ShowEmojiOptions, so the bar cannot be opened again until
// that button is switched on elsewhere.
void Game::HideEmojis() {
    if (!emojiButtons.empty() && emojiButtons[0]) {
        emojiButtons[0]->gameObject()->SetActive(false);
    }
    ShowEmojiOptions(false);
    for (Engine::RectTransform* e : emoji) {
        if (e) {
            e->gameObject()->SetActive(false);
        }
    }
}

void Game::ShowAwayMessage(const std::string& message) {
    // This flag makes Update ignore taps until HideAwayMessage or ResetOnlineState clears it.
    peerAway = true;
    if (messageBox) {
        messageBox->SetActive(true);
    }
    SetMessage(message);
    if (loadingIndicator) {
        loadingIndicator->sprite = attentionSprite;
    }
}

// Unlike HideMessageBox, this leaves the loading flag and the join code alone.
void Game::HideAwayMessage() {
    peerAway = false;
    if (messageBox) {
        messageBox->SetActive(false);
    }
    SetMessage("");
}
