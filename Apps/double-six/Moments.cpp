/*
 * Answers, by name, whether a moment is on screen, reading the live scene at each query. The one
 * thing remembered between frames is that a game has been played, so Observe has to run while a
 * game is on for the menu after it to be told from the menu at start-up.
 */
#include "Apps/double-six/Moments.h"

#include <array>

#include "Engine/Runtime.h"
#include "Scene/AdScreensUi.h"
#include "Scene/DoubleSixScene.h"
#include "Scripts/Prompts.h"

namespace App {

namespace {

// Each name needs its branch in Holds: without one it passes IsMoment but never holds.
constexpr std::array<std::string_view, 7> kMoments{
    "deal", "draw", "pass", "hand-over", "winner", "menu-after-game", "online-menu"};

// A null object counts as hidden, so optional widgets can be passed unchecked.
bool Shown(const Engine::SceneObject* o) {
    return o && o->activeInHierarchy();
}

}  // namespace

bool IsMoment(std::string_view name) {
    for (std::string_view m : kMoments) {
        if (m == name) {
            return true;
        }
    }
    return false;
}

void Moments::Observe() {
    const Game& g = *built_.game;
    // Once set this stays set, also after the return to the menu.
    gamePlayed_ = gamePlayed_ || !g.isMenu;
}

bool Moments::Holds(std::string_view name) const {
    const Game& g = *built_.game;
    const Prompts* prompts = g.gameObject()->GetComponent<Prompts>();
    const Prompts::Kind kind = prompts ? prompts->kind() : Prompts::Kind::none;
    // The prompt alone is not enough: while moveArm is set the moment does not hold yet.
    if (name == "deal") {
        return kind == Prompts::Kind::deal && !g.moveArm;
    }
    if (name == "draw") {
        return kind == Prompts::Kind::draw && !g.moveArm;
    }
    if (name == "pass") {
        return kind == Prompts::Kind::pass;
    }
    if (name == "hand-over") {
        return g.waitingNext && g.nextPlayerBack && Shown(g.nextPlayerBack->gameObject());
    }
    if (name == "winner") {
        // Both scales must be all but full: at 0.95 the answer is still false.
        return g.showTrophy && g.trophy && g.trophy->localScale().x > 0.999f && g.winnerBack &&
               g.winnerBack->transform()->localScale().x > 0.999f;
    }
    if (name == "menu-after-game") {
        // The screen's opacity is the product of both alphas, so either one at 0 makes it clear.
        return gamePlayed_ && g.isMenu && !g.optionButtons.empty() && Shown(g.optionButtons[0]) &&
               !g.screen->IsFading() && g.screen->alpha * g.screen->color.a <= 0 &&
               !(built_.adScreens && built_.adScreens->IsShowing());
    }
    // The size check keeps indexes 3 and 4 in range; with four buttons the answer is false.
    if (name == "online-menu") {
        // The online page: its two choices shown, nothing asked of the services yet.
        return g.isMenu && g.optionButtons.size() >= 5 && Shown(g.optionButtons[3]) &&
               Shown(g.optionButtons[4]) && !Shown(g.messageBox) &&
               !(built_.adScreens && built_.adScreens->IsShowing());
    }
    return false;
}

}  // namespace App
