// The lines that tell a player what to do: how many tiles are still to pick in the deal, that no
// tile fits and one must be drawn, that a player passes, and to whom the device goes at the
// hand-over. Read off the scene's own labels, as a player reads them.
#include <string>
#include <vector>

#include "Engine/Components.h"
#include "Tests/Game/GameFixture.h"

namespace {

// The tiles chosen, in order.
struct Choices : GameObserver {
    std::vector<Domino*> tiles;
    void OnSelect(Domino* tile, const char*, const std::vector<Domino*>&) override { tiles.push_back(tile); }
};

class Prompts : public GameFixture {
  protected:
    Engine::TextLabel* Label(const char* name) const {
        Engine::SceneObject* o = runtime->Find(name);
        EXPECT_NE(o, nullptr) << "the scene has no object named " << name;
        return o ? o->GetComponent<Engine::TextLabel>() : nullptr;
    }
    // The prompt line as it shows: "" when its panel is hidden.
    std::string Prompt() const {
        Engine::SceneObject* back = runtime->Find("PromptBack");
        if (!back || !back->activeInHierarchy()) {
            return "";
        }
        return Label("Prompt")->text;
    }
    bool Shown(const char* name) const {
        Engine::SceneObject* o = runtime->Find(name);
        return o && o->activeInHierarchy();
    }
    void Press(const char* name) {
        Engine::Button* b = built->ButtonNamed(*runtime, name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->Press()) << name;
    }
    bool PlayerMayChoose() const {
        return !game->gameFinished && game->showSelection && !game->moveArm && !game->IsComputersTurn() &&
               !game->waitingNext && !SelectableTiles().empty();
    }
};

// The deal: the count of tiles still to pick shows from the first offer, goes down with every pick
// (also while the tile is carried, so it does not blink) and goes once the hand is full; the
// computer's picks are not the player's to make.
TEST_F(Prompts, TheDealCountsTheTilesStillToPick) {
    Press("Option0");
    Press("PlayButton");
    ASSERT_TRUE(RunUntil([&] { return PlayerMayChoose(); }));
    EXPECT_EQ(Prompt(), "Pick your tiles: 7 to go");
    for (int left = 6; left >= 0; --left) {
        game->DominoSelected(SelectableTiles().front());
        runtime->Frame(0.1);
        EXPECT_EQ(Prompt(), left ? "Pick your tiles: " + std::to_string(left) + " to go" : "")
            << "with " << left << " left, while the tile is carried";
        if (left) {
            ASSERT_TRUE(RunUntil([&] { return PlayerMayChoose(); }));
        }
    }
    ASSERT_TRUE(RunUntil([&] { return game->playerIndex == 1 && !game->moveArm; }));
    EXPECT_EQ(Prompt(), "") << "the computer picks without a prompt";
}

TEST_F(Prompts, APlayerWithNoTileThatFitsIsToldToDraw) {
    SetUpPlay(Game::GameMode::onePlayer, Tiles({{0, 1}, {0, 2}}), Tiles({{6, 5}}), Tiles({{6, 4}, {2, 3}}),
              {{T(6, 6), -1}}, 0);
    game->CheckValidDominoesForCurrentPlayer();
    runtime->Frame(0.1);
    ASSERT_TRUE(game->pickFromBoneYard);
    EXPECT_EQ(Prompt(), "No tile fits: draw from the boneyard");
    // The drawn tile fits: the prompt goes with the draw.
    game->DominoSelected(T(6, 4));
    ASSERT_TRUE(RunUntil([&] { return PlayerMayChoose(); }));
    EXPECT_EQ(Prompt(), "");
}

// A pass is told by a notice that needs no tap and holds nothing up: the computer plays its tile
// while the notice still shows, exactly as soon as it would without one.
TEST_F(Prompts, APassIsToldWithoutHoldingTheGameUp) {
    Choices choices;
    game->observer = &choices;
    game->playerNames = {"Sam", "Computer"};
    SetUpPlay(Game::GameMode::onePlayer, Tiles({{0, 1}}), Tiles({{6, 2}, {0, 0}}), {}, {{T(6, 6), -1}}, 0);
    const double t0 = runtime->time();
    game->CheckValidDominoesForCurrentPlayer();
    runtime->Frame(0.1);
    EXPECT_EQ(Prompt(), "Sam passes: no tile fits");
    ASSERT_TRUE(RunUntil([&] { return !choices.tiles.empty(); }));
    EXPECT_EQ(choices.tiles[0], T(6, 2));
    EXPECT_LT(runtime->time() - t0, 2.5) << "the computer's choice came after the notice";
    EXPECT_EQ(Prompt(), "Sam passes: no tile fits") << "the notice shows while the game goes on";
    runtime->Frame(3);
    runtime->Frame(0.1);
    EXPECT_EQ(Prompt(), "") << "the notice goes by itself";
}

TEST_F(Prompts, TheHandOverSaysToHandTheDeviceToTheNamedPlayer) {
    Press("Option1");
    Press("PlayButton");
    ASSERT_TRUE(RunUntil([&] { return game->waitingNext; }));
    runtime->Frame(0.1);
    EXPECT_TRUE(Shown("HandOverText"));
    EXPECT_EQ(Label("HandOverText")->text, "Hand the device to:");
    EXPECT_TRUE(Shown("NextPlayerBack"));
    EXPECT_EQ(Prompt(), "") << "no prompt of the game over the hand-over";
    Press("NextButton");
    runtime->Frame(0.1);
    EXPECT_FALSE(Shown("HandOverText"));
}

TEST_F(Prompts, TheMenuHasATitleAndWordsUnderItsIcons) {
    struct Case {
        const char* label;
        const char* text;
    };
    const Case home[] = {{"MenuTitle", "Double Six Dominoes"},
                         {"OptionLabel0", "Against the computer"},
                         {"OptionLabel1", "Two players"},
                         {"OptionLabel2", "Online"},
                         {"PrivacyButtonLabel", "Privacy"}};
    for (const Case& c : home) {
        EXPECT_TRUE(Shown(c.label)) << c.label;
        EXPECT_EQ(Label(c.label)->text, c.text) << c.label;
    }
    Press("Option2");
    runtime->Frame(0.1);
    const Case online[] = {{"OptionLabel3", "Random opponent"}, {"OptionLabel4", "Private match"}};
    for (const Case& c : online) {
        EXPECT_TRUE(Shown(c.label)) << c.label;
        EXPECT_EQ(Label(c.label)->text, c.text) << c.label;
    }
    EXPECT_FALSE(Shown("OptionLabel0")) << "the home page's labels go with its icons";
    Press("BackButton");
    Press("Option0");
    Press("PlayButton");
    ASSERT_TRUE(RunUntil([&] { return PlayerMayChoose(); }));
    EXPECT_FALSE(Shown("MenuTitle")) << "the title is the menu's";
}

// Back to the menu clears the table as at start-up: the last game's tiles out of sight under the
// table top, no arm, and the view from the first player's side again; the next game deals afresh.
TEST_F(Prompts, BackLeavesTheMenuOverAnEmptyTable) {
    const Engine::Vector3 startCamera = game->cam->position();
    Press("Option1");
    Press("PlayButton");
    ASSERT_TRUE(RunUntil([&] { return game->waitingNext; }));
    Press("NextButton");
    // Player 0 picks all seven, and the turn goes over to the second player's side.
    for (int i = 0; i < Game::kHandSize; ++i) {
        ASSERT_TRUE(RunUntil([&] { return PlayerMayChoose() || game->waitingNext; }));
        if (game->waitingNext) {
            break;
        }
        game->DominoSelected(SelectableTiles().front());
    }
    ASSERT_TRUE(RunUntil([&] { return game->waitingNext && game->playerIndex == 1; }));
    Press("NextButton");
    ASSERT_TRUE(RunUntil([&] { return PlayerMayChoose(); }));
    ASSERT_NE(game->cam->position().z, startCamera.z) << "the view is on the second player's side";
    Press("BackButton");
    runtime->Frame(0.1);
    for (const Domino* d : game->dominoes) {
        EXPECT_LT(d->transform()->position().y, -0.05f) << Name(d) << " still on the table";
    }
    EXPECT_FALSE(Shown("Arm0"));
    EXPECT_FALSE(Shown("Arm1"));
    EXPECT_EQ(game->cam->position().z, startCamera.z);
    // The next game lays every tile out on the table again.
    Press("Option0");
    Press("PlayButton");
    ASSERT_TRUE(RunUntil([&] { return PlayerMayChoose(); }));
    for (const Domino* d : game->dominoes) {
        EXPECT_GT(d->transform()->position().y, 0.0f) << Name(d) << " left under the table";
    }
}

}  // namespace
