#include "Scripts/Prompts.h"

#include "Engine/PlayerPrefs.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"
#include "Scripts/LanguageHelper.h"

void Prompts::Start() {
    for (const Caption& c : captions) {
        if (c.label) {
            c.label->text = LanguageHelper::GetTextValue(c.key);
        }
    }
    if (handOver) {
        handOver->text = LanguageHelper::GetTextValue("hand over");
    }
    // Every language but English is drawn with the labels' font that covers all their scripts.
    Engine::PlayerPrefs* prefs = runtime().prefs;
    if (game && game->arial && prefs && prefs->GetString("language", "") != "en") {
        for (const Caption& c : captions) {
            if (c.label) {
                c.label->font = game->arial;
            }
        }
        for (Engine::TextLabel* l : {prompt, handOver}) {
            if (l) {
                l->font = game->arial;
            }
        }
    }
    if (game) {
        game->onPass = [this](int player) { OnPass(player); };
    }
}

void Prompts::OnPass(int player) {
    if (!game || player < 0 || player > 1) {
        return;
    }
    passText_ = LanguageHelper::NameAndText(game->playerNames[static_cast<size_t>(player)], "passes");
    passUntil_ = runtime().time() + passNoticeSeconds;
}

bool Prompts::LocalTurn() const {
    return !game->IsComputersTurn() && game->IsNotMultiplayerOpponentTurn();
}

const std::string& Prompts::DealText(int left) {
    if (left != dealTextFor_) {
        dealText_ = LanguageHelper::TextWithNumber("tiles to pick", left);
        dealTextFor_ = left;
    }
    return dealText_;
}

const std::string& Prompts::DrawText() {
    if (!haveDrawText_) {
        drawText_ = LanguageHelper::GetTextValue("draw a tile");
        haveDrawText_ = true;
    }
    return drawText_;
}

void Prompts::LateUpdate() {
    if (!game) {
        return;
    }
    const bool inGame = !game->isMenu && !game->gameFinished;
    static const std::string kNone;
    const std::string* text = &kNone;
    kind_ = Kind::none;
    if (inGame && runtime().time() < passUntil_) {
        text = &passText_;
        kind_ = Kind::pass;
    } else if (inGame && !game->waitingNext && LocalTurn() && (game->showSelection || game->moveArm)) {
        // Shown from the offer until the tile chosen has come to the rack, so the line does not
        // blink off at every pick.
        if (game->selectFirstDominoes) {
            const int hand =
                static_cast<int>(game->playerDominoes[static_cast<size_t>(game->playerIndex)].size());
            const int left = Game::kHandSize - hand;
            if (left > 0) {
                text = &DealText(left);
                kind_ = Kind::deal;
            }
        } else if (game->pickFromBoneYard) {
            text = &DrawText();
            kind_ = Kind::draw;
        }
    }
    if (!inGame) {
        passUntil_ = -1;  // a notice of the last game does not reach the next
        // The texts are looked up afresh in the next game, in the language it is played in.
        dealTextFor_ = -1;
        haveDrawText_ = false;
    }
    if (*text != shown_) {
        shown_ = *text;
        if (prompt) {
            prompt->text = shown_;
        }
    }
    if (promptBack && promptBack->activeSelf() != !shown_.empty()) {
        promptBack->SetActive(!shown_.empty());
    }
    const bool handingOver = game->nextPlayerBack && game->nextPlayerBack->gameObject()->activeSelf();
    if (handOver && handOver->gameObject()->activeSelf() != handingOver) {
        handOver->gameObject()->SetActive(handingOver);
    }
    // The title leaves the top of the menu to the online wait's message and a hosted join code.
    const bool busy = (game->messageBox && game->messageBox->activeSelf()) ||
                      (game->showJoinCodeLabel && game->showJoinCodeLabel->gameObject()->activeSelf());
    const bool title = game->isMenu && !busy;
    if (menuTitle && menuTitle->activeSelf() != title) {
        menuTitle->SetActive(title);
    }
}
