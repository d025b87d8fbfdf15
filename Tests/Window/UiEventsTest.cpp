// Taps through the screen reach the interface as a player's would: a press and a release on the
// same button press it, a release elsewhere does not; a tap on a name field focuses it, typed text
// and the end of the edit reach the game; a tap elsewhere ends the edit; nothing happens while the
// interface's pointer is off (headless programs).
#include <gtest/gtest.h>

#include "Apps/bots/Bots.h"
#include "Engine/UiEvents.h"
#include "Tests/Screens/ScreensFixture.h"

namespace {

using ScreensTest::App;
using ScreensTest::TempDir;

Engine::Vector2 At(const App& app, std::string_view name) {
    Engine::Vector2 p;
    EXPECT_TRUE(Bots::WidgetPoint(*app.runtime, app.Object(name), &p)) << name << " is not shown";
    return p;
}

void Tap(App& app, Engine::Vector2 down, Engine::Vector2 up) {
    app.runtime->QueuePointerDown(down);
    app.runtime->QueuePointerUp(up);
    app.runtime->Frame(1.0 / 60);
}

TEST(UiEvents, APressAndAReleaseOnTheSameButtonPressIt) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    app.runtime->ui().SetEnabled(true);
    const Engine::Vector2 computer = At(app, "Option0");
    const Engine::Vector2 twoPlayers = At(app, "Option1");

    // Down on one button and up on another presses neither.
    Tap(app, computer, twoPlayers);
    EXPECT_TRUE(app.Shown("Option0"));
    EXPECT_FALSE(app.Shown("PlayButton"));

    Tap(app, twoPlayers, twoPlayers);
    EXPECT_FALSE(app.Shown("Option0"));
    EXPECT_TRUE(app.Shown("PlayButton"));
    EXPECT_EQ(app.game->gameMode, Game::GameMode::twoPlayer);
}

TEST(UiEvents, ANameFieldTakesTheFocusAndTheEditEndsOnATapElsewhere) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    Engine::UiEvents& ui = app.runtime->ui();
    ui.SetEnabled(true);
    Tap(app, At(app, "Option0"), At(app, "Option0"));
    ASSERT_TRUE(app.Shown("Player1Name"));

    const Engine::Vector2 field = At(app, "Player1NameField");
    Tap(app, field, field);
    Engine::InputField* focused = ui.focused();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->gameObject()->name(), "Player1NameField");

    int ended = 0;
    auto game = focused->onEndEdit;
    focused->onEndEdit = [&](Engine::InputField& f) {
        ++ended;
        game(f);
    };
    focused->UserEdit("Ada");
    // A tap on the table, away from every widget, ends the edit once.
    Tap(app, {5, 5}, {5, 5});
    EXPECT_EQ(ui.focused(), nullptr);
    EXPECT_EQ(ended, 1);
    ui.EndEdit();
    EXPECT_EQ(ended, 1) << "an edit ended twice";
}

TEST(UiEvents, OffByDefaultSoHeadlessTapsReachOnlyTheTable) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    const Engine::Vector2 computer = At(app, "Option0");
    Tap(app, computer, computer);
    EXPECT_TRUE(app.Shown("Option0"));
    EXPECT_TRUE(app.runtime->input().GetPointer() == false);
}

}  // namespace
