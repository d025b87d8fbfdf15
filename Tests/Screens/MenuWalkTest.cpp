// A player's walk through the menu on the real scene, headless: a whole game against the computer
// played by tapping the tiles, Back home, a two-player game with two names, and the names there
// again on the next start. And an online game cut short by the other side leaving.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Random.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "ScreensFixture.h"

namespace {

using ScreensTest::App;
using ScreensTest::TempDir;

// Counts the choices that reach the controller, and remembers the winner.
struct Watch : GameObserver {
    int selections = 0;
    int winner = -1;
    void OnSelect(Domino*, const char*, const std::vector<Domino*>&) override { ++selections; }
    void OnGameFinished(int w) override { winner = w; }
};

std::vector<Domino*> Selectable(const Game& g) {
    std::vector<Domino*> out;
    for (Domino* d : g.dominoes) {
        if (d->isSelectable) {
            out.push_back(d);
        }
    }
    return out;
}

// Player 0 may choose: tiles blink, no arm is moving and it is not the computer's turn.
bool PlayerMayChoose(const Game& g) {
    return !g.gameFinished && g.showSelection && !g.moveArm && !g.IsComputersTurn() && !g.waitingNext &&
           !Selectable(g).empty();
}

class MenuWalk : public testing::Test {
  protected:
    void Start() {
        app = std::make_unique<App>("en_US.UTF-8", dir / "settings.json");
        loop = std::make_unique<Platform::Headless::HeadlessLoop>(*app->runtime);
        app->game->observer = &watch;
    }
    void Stop() {
        app->game->observer = nullptr;
        loop.reset();
        app.reset();
    }
    void TearDown() override {
        if (app) {
            Stop();
        }
    }

    // Taps a random offered tile where the camera shows its centre; true when the tap chose it.
    bool TapATile(Engine::Random& random) {
        Game& g = *app->game;
        const std::vector<Domino*> offered = Selectable(g);
        Domino* tile = offered[static_cast<size_t>(random.Range(0, static_cast<int>(offered.size())))];
        const Engine::Vector3 p = app->built->camera->WorldToScreenPoint(tile->transform()->position());
        const int before = watch.selections;
        app->runtime->QueuePointerDown({p.x, p.y});
        app->runtime->QueuePointerUp({p.x, p.y});
        loop->Tick();
        return watch.selections == before + 1;
    }

    // Plays until the game is over, player 0 tapping; returns the number of taps that missed.
    int PlayByTapping(uint64_t seed, double maxSeconds) {
        Game& g = *app->game;
        Engine::Random random(seed);
        int missed = 0;
        const double end = app->runtime->time() + maxSeconds;
        while (!g.gameFinished && app->runtime->time() < end) {
            if (g.waitingNext) {
                EXPECT_TRUE(app->Press("NextButton"));
                continue;
            }
            if (PlayerMayChoose(g)) {
                if (!TapATile(random)) {
                    ++missed;
                    g.DominoSelected(Selectable(g).front());
                }
                continue;
            }
            loop->Tick();
        }
        return missed;
    }

    TempDir dir;
    Watch watch;
    std::unique_ptr<App> app;
    std::unique_ptr<Platform::Headless::HeadlessLoop> loop;
};

TEST_F(MenuWalk, ComputerGameThenTwoPlayersThenNamesOnTheNextStart) {
    Start();
    Game& g = *app->game;

    // One player against the computer.
    ASSERT_TRUE(app->Press("Option0"));
    app->NameField(1)->UserEdit("Sam");
    ASSERT_TRUE(app->Press("PlayButton"));
    EXPECT_EQ(g.playerNames[0], "Sam");
    EXPECT_EQ(g.playerNames[1], "Computer");
    const int missed = PlayByTapping(11, 3600);
    ASSERT_TRUE(g.gameFinished) << "the game did not end";
    EXPECT_EQ(missed, 0) << "taps that did not choose the tile under them";
    EXPECT_GT(watch.selections, 14) << "at least the deal was chosen";
    ASSERT_GE(watch.winner, 0);

    // The winner panel, then Back once it is offered.
    ASSERT_TRUE(loop->RunUntil([&] { return app->Shown("BackButton") && !app->runtime->IsAnimating(); }, 10));
    auto* winnerName =
        g.winnerBack->transform()->GetChild(0)->gameObject()->GetComponent<Engine::TextLabel>();
    EXPECT_EQ(winnerName->text, g.playerNames[static_cast<size_t>(watch.winner)]);
    EXPECT_NEAR(g.winnerBack->transform()->localScale().x, 1.0f, 1e-3f);
    EXPECT_NEAR(g.trophy->localScale().x, 1.0f, 1e-3f);
    ASSERT_TRUE(app->Press("BackButton"));
    EXPECT_TRUE(g.isMenu);
    EXPECT_TRUE(g.gameFinished);
    EXPECT_TRUE(app->Shown("Option0") && app->Shown("Option1") && app->Shown("Option2"));
    EXPECT_FALSE(app->Shown("Option3") || app->Shown("Option4"));
    EXPECT_TRUE(app->Shown("AudioButton"));
    EXPECT_TRUE(app->Shown("PrivacyButton"));
    EXPECT_FALSE(app->Shown("BackButton"));
    EXPECT_FALSE(app->Shown("NameBack"));
    EXPECT_EQ(g.winnerBack->transform()->localScale().x, 0.0f);
    EXPECT_EQ(g.trophy->localScale().x, 0.0f);
    EXPECT_TRUE(Selectable(g).empty());
    EXPECT_FALSE(g.showSelection);

    // Two players on this device: the page shows the stored first name.
    ASSERT_TRUE(app->Press("Option1"));
    EXPECT_EQ(app->NameField(1)->text(), "Sam");
    app->NameField(1)->UserEdit("Ann");
    app->NameField(2)->UserEdit("Bob");
    ASSERT_TRUE(app->Press("PlayButton"));
    EXPECT_EQ(g.playerNames[0], "Ann");
    EXPECT_EQ(g.playerNames[1], "Bob");
    ASSERT_TRUE(loop->RunUntil([&] { return g.waitingNext; }, 10));
    auto* nextName =
        g.nextPlayerBack->transform()->GetChild(0)->gameObject()->GetComponent<Engine::TextLabel>();
    EXPECT_EQ(nextName->text, "Ann") << "the hand-over names the first player";
    ASSERT_TRUE(app->Press("NextButton"));
    ASSERT_TRUE(loop->RunUntil([&] { return PlayerMayChoose(g); }, 10));
    EXPECT_EQ(g.playerName->text, "Ann");
    ASSERT_TRUE(app->Press("BackButton")) << "Back leaves a running game";
    EXPECT_TRUE(g.gameFinished);
    EXPECT_TRUE(app->Shown("Option0"));
    loop->RunFor(5);
    EXPECT_TRUE(Selectable(g).empty()) << "the left game offers nothing";
    EXPECT_TRUE(g.isMenu);
    Stop();

    // The next start of the app.
    Start();
    ASSERT_TRUE(app->Press("Option1"));
    EXPECT_EQ(app->NameField(1)->text(), "Ann");
    EXPECT_EQ(app->NameField(2)->text(), "Bob");
    ASSERT_TRUE(app->Press("BackButton"));
    ASSERT_TRUE(app->Press("Option0"));
    EXPECT_EQ(app->NameField(1)->text(), "Ann");
    EXPECT_FALSE(app->Shown("Player2Name"));
}

// Rule: when the other side leaves, the game ends here at once: nothing is selectable, the emoji
// bar is hidden, the message shows with the attention icon and stays until Back.
TEST_F(MenuWalk, LeaveGameLeavesNothingSelectable) {
    Start();
    Game& g = *app->game;
    ASSERT_TRUE(app->Press("Option0"));
    ASSERT_TRUE(app->Press("PlayButton"));
    ASSERT_TRUE(loop->RunUntil([&] { return PlayerMayChoose(g); }, 10));
    g.emojiButtons[0]->gameObject()->SetActive(true);  // as in an online game
    ASSERT_TRUE(app->Press("EmojiButton0"));
    Engine::Random random(3);
    ASSERT_TRUE(TapATile(random));  // a pick is under way

    g.LeaveGame("Bob left the game");
    EXPECT_TRUE(g.gameFinished);
    EXPECT_TRUE(Selectable(g).empty());
    EXPECT_FALSE(g.showSelection);
    EXPECT_FALSE(app->Shown("EmojiButton0"));
    EXPECT_FALSE(app->Shown("EmojiButton1"));
    EXPECT_FALSE(app->Shown("NameBack"));
    EXPECT_TRUE(app->Shown("MessageBox"));
    EXPECT_TRUE(app->Shown("BackButton"));
    EXPECT_EQ(g.loadingIndicator->sprite, g.attentionSprite);

    // The pick under way ends, and nothing more is offered.
    loop->RunFor(10);
    EXPECT_TRUE(Selectable(g).empty());
    EXPECT_EQ(g.messageText->text, "Bob left the game");
    EXPECT_TRUE(app->Shown("MessageBox"));
    EXPECT_FALSE(g.isMenu);

    ASSERT_TRUE(app->Press("BackButton"));
    EXPECT_FALSE(app->Shown("MessageBox"));
    EXPECT_EQ(g.messageText->text, "");
    EXPECT_TRUE(g.isMenu);
    EXPECT_TRUE(app->Shown("Option0"));
}

}  // namespace
