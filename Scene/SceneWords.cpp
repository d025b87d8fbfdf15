// The words on the screens beside the icons: the prompt line over a game, the hand-over's line,
// the menu's title and the labels under its mode icons and privacy buttons.
#include <array>
#include <string>

#include "Scene/SceneBuilder.h"
#include "Scripts/Prompts.h"

namespace Scene {

void BuildWords(Builder& b, Game* game) {
    SceneObject* canvas = b.canvas;
    auto* prompts = game->gameObject()->AddComponent<Prompts>();
    prompts->game = game;

    // The prompt stands at the top, between Back and the name panel, over the far side of the
    // table rather than over the tiles to choose.
    // Upright there is no room between them: it goes just below them, over the felt above the table.
    SceneObject* promptBack = b.Widget("PromptBack", canvas, {0.5f, 1}, {0, -60}, {620, 64});
    b.Upright(promptBack, {0.5f, 1}, {0, -152}, {680, 64});
    b.ImageOn(promptBack, b.Sprite("panel"), Color{0, 0, 0, 0.55f});
    prompts->prompt = b.Label("Prompt", promptBack, {0, 0}, {596, 56}, 30);
    b.Upright(prompts->prompt->gameObject(), {0, 0}, {656, 56});
    prompts->promptBack = promptBack;
    promptBack->SetActive(false);

    // Over the hand-over panel: to whom the device goes (the panel names the player).
    prompts->handOver = b.Label("HandOverText", canvas, {0, 170}, {640, 56}, 34);
    prompts->handOver->gameObject()->SetActive(false);

    // No wider than an upright phone's screen, so a long title shrinks rather than runs off it.
    SceneObject* title = b.Label("MenuTitle", canvas, {0, 250}, {700, 90}, 60)->gameObject();
    // Upright, above the column of mode icons.
    b.Upright(title, {0, 560}, {680, 90});
    prompts->menuTitle = title;
    prompts->captions.push_back({title->GetComponent<Engine::TextLabel>(), "menu title"});

    // Under the mode icons, in the order of the scene's option buttons.
    const std::array<const char*, 5> modes{"one player", "two players", "online", "random opponent",
                                           "private match"};
    for (size_t i = 0; i < modes.size() && i < game->optionButtons.size(); ++i) {
        Engine::TextLabel* l =
            b.Label("OptionLabel" + std::to_string(i), game->optionButtons[i], {0, -152}, {300, 52}, 30);
        prompts->captions.push_back({l, modes[i]});
    }
    // Above the privacy buttons in the bottom corner (there is no room below them), starting at
    // each button's left edge and as wide as the gap to the next, so a long word stays readable.
    const std::array<std::pair<SceneObject*, const char*>, 2> privacy{
        {{game->privacyButton, "privacy policy"}, {game->privacyOptionsButton, "privacy options"}}};
    for (const auto& [button, key] : privacy) {
        if (button) {
            Engine::TextLabel* l = b.Label(button->name() + "Label", button, {62, 80}, {220, 60}, 24);
            prompts->captions.push_back({l, key});
        }
    }
}

}  // namespace Scene
