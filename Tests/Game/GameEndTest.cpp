// The end of a game: camera, winner panel, trophy, sound and the back button's return.
#include "Tests/Game/GameFixture.h"

namespace {

// Ends games directly through GameFinished and follows the closing sequence on the game clock. One
// test checks the winner's name, the sound and the delayed return of the back button. The other
// samples the camera and panel animations partway and after they settle, then leaves through
// BackButtonPressed, which must restore the hidden sizes.
class GameEnd : public GameFixture {};

TEST_F(GameEnd, BackButtonReturnsOneAndAHalfSecondsAfterTheEnd) {
    SetUpPlay(Game::GameMode::twoPlayer, Tiles({{1, 2}}), Tiles({{3, 4}}), {}, {{T(6, 6), -1}}, 1);
    game->backButton->SetActive(true);
    game->playerNames = {"Ann", "Ben"};
    const double t0 = runtime->time();
    game->GameFinished(1);
    EXPECT_TRUE(game->gameFinished);
    EXPECT_FALSE(game->backButton->activeSelf());
    EXPECT_FALSE(game->nameBack->gameObject()->activeSelf());
    ASSERT_TRUE(RunUntil([&] { return game->backButton->activeSelf(); }, 5));
    EXPECT_NEAR(runtime->time() - t0, 1.5, 1e-6);

    auto* label = game->winnerBack->transform()->GetChild(0)->gameObject()->GetComponent<Engine::TextLabel>();
    EXPECT_EQ(label->text, "Ben");
    EXPECT_EQ(game->winnerBack->color, game->orange);
    EXPECT_TRUE(game->showTrophy);
    // Read 1.5 seconds after the end, so the count also shows that the sound has not been
    // repeated.
    EXPECT_EQ(game->winSound->playCount(), 1) << "the win sound plays after half a second";
}

TEST_F(GameEnd, CameraRisesLooksDownKeepsItsYawAndPanelsGrowToFullSize) {
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        SetUpPlay(Game::GameMode::twoPlayer, Tiles({{1, 2}}), Tiles({{3, 4}}), {}, {{T(6, 6), -1}}, side);
        game->SetCam(side);
        // Both displays start collapsed. The panel keeps z at 1 because its growth changes only x
        // and y.
        game->trophy->SetLocalScale({0, 0, 0});
        game->winnerBack->transform()->SetLocalScale({0, 0, 1});
        game->GameFinished(side);
        loop->RunFor(0.25);
        EXPECT_NEAR(game->trophy->localScale().x, 0, 1e-6) << "the trophy waits for its delay";
        // 2.25 seconds have now passed since the end, enough for every animation to settle.
        loop->RunFor(2.0);
        Engine::Vector3 p = game->cam->position();
        EXPECT_NEAR(p.x, 0, 1e-4);
        EXPECT_NEAR(p.y, 0.6, 1e-4) << "the punch has died away";
        EXPECT_NEAR(p.z, 0, 1e-4);
        Engine::Vector3 down = game->cam->rotation() * Engine::Vector3::forward();
        EXPECT_LT(down.y, -0.999f) << "looks straight down";
        Engine::Vector3 up = game->cam->rotation() * Engine::Vector3::up();
        // Looking straight down, the forward vector says nothing about yaw, so the up vector is
        // checked: +z for player 0, -z for player 1.
        EXPECT_NEAR(up.z, side == 0 ? 1 : -1, 1e-3)
            << "the top of the view keeps pointing away from the player";
        EXPECT_NEAR(game->trophy->localScale().x, 1, 1e-5);
        EXPECT_NEAR(game->winnerBack->transform()->localScale().y, 1, 1e-5);
        EXPECT_NEAR(game->winnerBack->transform()->localScale().z, 1, 1e-6) << "z is not scaled";
        game->BackButtonPressed();
        EXPECT_EQ(game->trophy->localScale(), Engine::Vector3::zero());
        EXPECT_EQ(game->winnerBack->transform()->localScale(), (Engine::Vector3{0, 0, 1}));
        EXPECT_FALSE(game->showTrophy);
    }
}

}  // namespace
