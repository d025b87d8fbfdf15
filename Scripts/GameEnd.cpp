// End of a game: the camera rises, the winner panel springs open, the trophy grows and swings.
#include "Engine/Runtime.h"
#include "Engine/Tween.h"
#include "Scripts/Game.h"

using Engine::EaseType;
using Engine::Tween::Hash;

// Closes a game by queuing overlapping tweens and leaving the rest to the frame driver. The camera
// takes half a second to reach its overhead view, then gets a small punch while the winner panel
// and trophy start to grow. Setting showTrophy makes Update swing the trophy and stops the
// idle-arm taps. The back button is hidden first and returns through a delayed routine.
void Game::GameFinished(int winningPlayer) {
    gameFinished = true;
    if (backButton) {
        backButton->SetActive(false);
    }
    if (nameBack) {
        nameBack->gameObject()->SetActive(false);
    }

    Engine::Tweens& tweens = runtime().tweens();
    if (cam) {
        tweens.MoveTo(cam->gameObject(), Hash("position", Engine::Vector3{0, 0.6f, 0}, "time", 0.5f,
                                              "easeType", EaseType::easeInOutSine));
        tweens.RotateTo(cam->gameObject(), Hash("x", 90.0f, "y", cam->eulerAngles().y, "z", 0.0f, "time",
                                                0.5f, "easeType", EaseType::easeInOutSine));
        tweens.PunchPosition(cam->gameObject(), Hash("y", 0.075f, "time", 0.2f, "delay", 0.5f));
    }

    // Anything other than 1 counts as player 0, which keeps w a valid index into playerNames.
    const int w = winningPlayer == 1 ? 1 : 0;
    if (winnerBack) {
        if (auto* child = winnerBack->gameObject()->transform()->GetChild(0)) {
            if (auto* label = child->gameObject()->GetComponent<Engine::TextLabel>()) {
                label->text = playerNames[w];
            }
        }
        winnerBack->color = w == 0 ? blue : orange;
    }
    HideEmojis();

    showTrophy = true;
    if (trophy) {
        // The same pose as the middle of the swing in Update.
        trophy->SetLocalEulerAngles({60, 270, 90});
        tweens.ScaleTo(trophy->gameObject(), Hash("x", 1.0f, "y", 1.0f, "z", 1.0f, "time", 1.0f, "delay",
                                                  0.5f, "easeType", EaseType::easeOutElastic));
    }
    if (winnerBack) {
        tweens.ScaleTo(winnerBack->gameObject(), Hash("x", 1.0f, "y", 1.0f, "time", 1.0f, "delay", 0.5f,
                                                      "easeType", EaseType::easeOutElastic));
    }
    if (winSound) {
        winSound->PlayDelayed(0.5f);
    }
    StartGameSequence(DelayShowBackButton());
    if (observer) {
        observer->OnGameFinished(w);
    }
}

// The panel and trophy tweens start at 0.5 s and last 1 s, so the button returns at 1.5 s, just as
// they end.
Engine::Routine Game::DelayShowBackButton() {
    co_await Engine::WaitForSeconds{1.5f};
    if (backButton) {
        backButton->SetActive(true);
    }
}
