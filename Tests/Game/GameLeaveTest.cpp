// Leaving a game at an unlucky moment: Back, or the other device leaving, ends every sequence of
// the game at once, so nothing of it acts on the menu or on the next game, and the cover never
// stays dark. Each case below is a moment at which the game once went on acting after it was left.
#include <string>
#include <vector>

#include "Tests/Game/GameFixture.h"

namespace {

struct Events : GameObserver {
    int selections = 0;
    int deals = 0;
    int finished = 0;
    void OnSelect(Domino*, const char*, const std::vector<Domino*>&) override { ++selections; }
    void OnDealStarted(bool redeal) override { deals += redeal ? 0 : 1; }
    void OnGameFinished(int) override { ++finished; }
};

class GameLeave : public GameFixture {
  protected:
    void SetUp() override {
        GameFixture::SetUp();
        game->observer = &events;
    }
    void TearDown() override {
        game->observer = nullptr;
        GameFixture::TearDown();
    }

    bool Press(const char* name) {
        Engine::Button* b = built->ButtonNamed(*runtime, name);
        return b && b->Press();
    }
    bool Shown(const char* name) const {
        Engine::SceneObject* o = runtime->Find(name);
        return o && o->activeInHierarchy();
    }
    // The menu's Play of a game against the computer, from the home page.
    void PlayAgainstTheComputer() {
        ASSERT_TRUE(Press("Option0")) << "the home page is back";
        ASSERT_TRUE(Press("PlayButton"));
    }
    // The host's scatter as the start-positions text: 28 entries "x,z,yaw" joined by "|".
    // Within the scatter's bounds (0.21 from the centre), which the start text must keep to.
    static std::string StartPositions() {
        std::string s;
        for (int i = 0; i < Game::kTileCount; ++i) {
            const int col = i % 7, row = i / 7;
            s += (i ? "|" : "") + std::to_string(-0.18 + 0.06 * col) + "," +
                 std::to_string(-0.15 + 0.1 * row) + ",90";
        }
        return s;
    }
    // Player 0 has nothing to lay and must draw; player 1 cannot lay either. With `blocking`
    // the boneyard's one tile fits nowhere, so the draw leaves the game blocked; otherwise two
    // tiles that fit nowhere, so the draw ends by offering the boneyard again.
    void DrawUnderWay(bool blocking) {
        SetUpPlay(Game::GameMode::onePlayer, Tiles({{1, 2}}), Tiles({{3, 4}}),
                  blocking ? Tiles({{0, 0}}) : Tiles({{0, 0}, {0, 1}}), {{T(6, 6), -1}}, 0);
        game->playerNames = {"Ann", "Computer"};
        game->CheckValidDominoesForCurrentPlayer();
        ASSERT_TRUE(game->pickFromBoneYard);
        game->DominoSelected(T(0, 0));
        loop->RunFor(0.5);
        ASSERT_TRUE(game->moveArm) << "the draw is under way";
    }
    // What a left game may no longer show: the winner display, a selectable tile, arm motion.
    void ExpectNothingOfTheGame(const char* when) {
        EXPECT_EQ(events.finished, 0) << when << ": the left game never ends with a winner";
        EXPECT_FALSE(game->showTrophy) << when;
        EXPECT_EQ(game->trophy->localScale(), Engine::Vector3::zero()) << when;
        EXPECT_EQ(game->winnerBack->transform()->localScale(), (Engine::Vector3{0, 0, 1})) << when;
        EXPECT_FALSE(game->showSelection) << when;
        EXPECT_TRUE(SelectableTiles().empty()) << when << ": " << Names(SelectableTiles());
        EXPECT_FALSE(game->moveArm) << when;
        EXPECT_FALSE(game->screen->IsFading() && game->screen->alpha > 0) << when;
        EXPECT_EQ(game->screen->alpha, 0.0f) << when << ": the cover is clear";
    }

    Events events;
};

// Back while a draw is under way that leaves the game blocked: the end of the draw used to find
// the game blocked and show the winner over the menu, with the camera risen and the back button
// returning on the home page.
TEST_F(GameLeave, BackDuringADrawThatBlocksTheGameShowsNoWinnerOverTheMenu) {
    DrawUnderWay(true);
    const Engine::Vector3 camera = game->cam->position();
    game->BackButtonPressed();
    loop->RunFor(5);
    EXPECT_TRUE(game->isMenu);
    ExpectNothingOfTheGame("on the menu");
    EXPECT_EQ(game->cam->position(), camera) << "the camera stays where it was";
    EXPECT_FALSE(game->backButton->activeSelf()) << "no back button on the home page";
    EXPECT_TRUE(Shown("Option0"));
}

// ... and the next game used to play under the trophy and the winner panel, swinging.
TEST_F(GameLeave, TheGameAfterThatShowsNoTrophyNorWinnerPanel) {
    DrawUnderWay(true);
    game->BackButtonPressed();
    loop->RunFor(5);
    PlayAgainstTheComputer();
    for (int i = 0; i < 20; ++i) {
        loop->RunFor(0.25);
        EXPECT_FALSE(game->showTrophy) << "at " << 0.25 * (i + 1) << " s into the next game";
        EXPECT_EQ(game->trophy->localScale(), Engine::Vector3::zero());
        EXPECT_EQ(game->winnerBack->transform()->localScale(), (Engine::Vector3{0, 0, 1}));
    }
    EXPECT_EQ(events.finished, 0);
    EXPECT_EQ(events.deals, 1);
}

// The computer's move, already decided on, used to be laid after Back.
TEST_F(GameLeave, TheComputerLaysNothingAfterBack) {
    SetUpPlay(Game::GameMode::onePlayer, Tiles({{1, 2}}), Tiles({{6, 3}, {4, 4}}), Tiles({{0, 0}}),
              {{T(6, 6), -1}}, 1);
    game->CheckValidDominoesForCurrentPlayer();  // the computer thinks for a second
    loop->RunFor(0.5);
    game->BackButtonPressed();
    loop->RunFor(5);
    EXPECT_EQ(events.selections, 0);
    EXPECT_EQ(Names(game->lineDominoes), "6-6");
    EXPECT_EQ(Names(game->playerDominoes[1]), "3-6 4-4");
    ExpectNothingOfTheGame("after Back");
}

// A draw that ended after Back used to offer the boneyard again: tiles blinking behind the menu,
// and live during the first half second of the next game's start, when a tap on one laid it into
// the new game's line before the deal.
TEST_F(GameLeave, ADrawEndingAfterBackLeavesNoTileToTapInTheNextStart) {
    DrawUnderWay(false);
    game->BackButtonPressed();
    loop->RunFor(5);
    ExpectNothingOfTheGame("on the menu");

    Domino* stale = T(0, 1);
    const Engine::Vector3 p = built->camera->WorldToScreenPoint(stale->transform()->position());
    const int selections = events.selections;
    PlayAgainstTheComputer();
    loop->RunFor(0.1);  // the cover is fading in; the new table is not laid out yet
    runtime->QueuePointerDown({p.x, p.y});
    runtime->QueuePointerUp({p.x, p.y});
    loop->RunFor(0.1);
    EXPECT_EQ(events.selections, selections) << "the tap chose nothing";
    ASSERT_TRUE(RunUntil([&] { return game->showSelection; }, 5));
    EXPECT_TRUE(game->lineDominoes.empty());
    EXPECT_TRUE(game->selectFirstDominoes);
    EXPECT_EQ(SelectableTiles().size(), 28u);
}

// Back during the fade-in of an online start used to leave the cover dark over the menu.
TEST_F(GameLeave, BackDuringTheFadeInOfAnOnlineStartClearsTheCover) {
    game->gameMode = Game::GameMode::multiPlayer;
    game->StartMultiplayerGame(StartPositions());
    loop->RunFor(0.2);
    ASSERT_GT(game->screen->alpha, 0.0f) << "the cover is fading in";
    game->BackButtonPressed();
    loop->RunFor(5);
    EXPECT_TRUE(game->isMenu);
    EXPECT_EQ(events.deals, 0);
    ExpectNothingOfTheGame("on the menu");
    EXPECT_TRUE(Shown("Option0"));
}

// The other device leaving during the start used to let the start go on: all 28 tiles offered
// (to the host) and the emoji bar shown under the message.
TEST_F(GameLeave, TheOtherDeviceLeavingDuringTheStartEndsTheStart) {
    for (double at : {0.2, 0.7}) {  // during the fade in, and during the fade out
        SCOPED_TRACE(at);
        game->gameMode = Game::GameMode::multiPlayer;
        game->StartMultiplayerGame(StartPositions());
        loop->RunFor(at);
        game->LeaveGame("Bob left the game");
        loop->RunFor(5);
        ExpectNothingOfTheGame("after the other device left");
        EXPECT_FALSE(Shown("EmojiButton0"));
        EXPECT_TRUE(Shown("MessageBox"));
        EXPECT_TRUE(Shown("BackButton"));
        EXPECT_EQ(game->messageText->text, "Bob left the game");
        game->BackButtonPressed();
        loop->RunFor(1);
        EXPECT_TRUE(game->isMenu);
        ExpectNothingOfTheGame("back on the menu");
    }
}

// A Play soon after Back used to run the left start and the new one side by side: two deals,
// two resets, two offers.
TEST_F(GameLeave, APlaySoonAfterBackRunsOneStartOnly) {
    game->gameMode = Game::GameMode::multiPlayer;
    game->StartMultiplayerGame(StartPositions());
    loop->RunFor(0.2);
    game->BackButtonPressed();
    PlayAgainstTheComputer();
    loop->RunFor(3);
    EXPECT_EQ(events.deals, 1) << "one start, one deal";
    EXPECT_EQ(SelectableTiles().size(), 28u);
    EXPECT_EQ(game->screen->alpha, 0.0f);
    EXPECT_EQ(game->gameMode, Game::GameMode::onePlayer);
}

}  // namespace
