// The screen layout on screens of several shapes: edge-anchored widgets keep their margins, the
// reference layout always fits, and a pointer reaches the topmost widget under it.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Engine/UiLayout.h"
#include "Tests/Screens/ScreensFixture.h"

namespace ScreensTest {
namespace {

using Engine::ScreenRect;
using Engine::Vector2;
namespace UiLayout = Engine::UiLayout;

ScreenRect RectOfObject(const App& app, std::string_view name, Vector2 screen) {
    return UiLayout::RectOf(*app.Object(name)->GetComponent<Engine::RectTransform>(), screen);
}

// Rule: the layout is scaled by min(width / 1280, height / 720); a corner-anchored widget keeps
// its margin from its corner in scaled units; a centred one stays at the screen's centre.
TEST(UiLayoutTest, WidgetsKeepTheirPlaceOnEveryScreenShape) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    struct Case {
        const char* name;
        Vector2 screen;
        float scale;
    };
    const Case cases[] = {{"16:9 reference", {1280, 720}, 1},
                          {"16:9 full HD", {1920, 1080}, 1.5f},
                          {"20:9 phone", {2400, 1080}, 1.5f},
                          {"4:3 tablet", {1024, 768}, 0.8f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(UiLayout::Scale(c.screen), c.scale);
        // The audio button is anchored top right at (-70, -60), 96 x 96.
        const ScreenRect audio = RectOfObject(app, "AudioButton", c.screen);
        EXPECT_NEAR(audio.center().x, c.screen.x - 70 * c.scale, 1e-3);
        EXPECT_NEAR(audio.center().y, c.screen.y - 60 * c.scale, 1e-3);
        EXPECT_NEAR(audio.width, 96 * c.scale, 1e-3);
        // The first mode button is centred at (-300, 0), 240 x 240.
        const ScreenRect mode = RectOfObject(app, "Option0", c.screen);
        EXPECT_NEAR(mode.center().x, c.screen.x / 2 - 300 * c.scale, 1e-3);
        EXPECT_NEAR(mode.center().y, c.screen.y / 2, 1e-3);
        // The cover fills the whole screen whatever its shape.
        const ScreenRect cover = RectOfObject(app, "Screen", c.screen);
        EXPECT_FLOAT_EQ(cover.width, c.screen.x);
        EXPECT_FLOAT_EQ(cover.height, c.screen.y);
    }
}

TEST(UiLayoutTest, ScaleOfAParentShrinksItsChildrenAboutItsCentre) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    const Vector2 screen{1280, 720};
    app.Press("Option2");  // online page
    app.Press("Option4");  // private match: the join-code box with its keypad
    const ScreenRect closedKey = RectOfObject(app, "Key 2", screen);
    EXPECT_EQ(closedKey.width, 0);
    app.game->ShowCodePanel(true);
    const ScreenRect key = RectOfObject(app, "Key 2", screen);
    // The box is at (0, 0), the keypad at (0, -165) within it, the key at (-400, 70) within that.
    EXPECT_NEAR(key.center().x, 640 - 400, 1e-3);
    EXPECT_NEAR(key.center().y, 360 - 165 + 70, 1e-3);
    EXPECT_NEAR(key.width, 72, 1e-3);
}

TEST(UiLayoutTest, APointerReachesTheTopmostWidget) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    const Vector2 screen{1920, 1080};
    app.runtime->screenSize = screen;
    const auto at = [&](std::string_view name) { return RectOfObject(app, name, screen).center(); };
    EXPECT_EQ(UiLayout::ButtonAt(*app.runtime, at("Option0")),
              app.built->ButtonNamed(*app.runtime, "Option0"));
    // The transparent cover lies under everything and takes no touch.
    EXPECT_EQ(UiLayout::HitTest(*app.runtime, {5, screen.y / 2}), nullptr);
    app.Press("Option0");
    // The mode page: the first name box's entry field lies over its box.
    Engine::InputField* field = UiLayout::InputFieldAt(*app.runtime, at("Player1Name"));
    EXPECT_EQ(field, app.NameField(1));
    // Hidden buttons take no touch: the home page's buttons are gone.
    EXPECT_EQ(UiLayout::ButtonAt(*app.runtime, at("Option2")), nullptr);
    // The open keypad lies over the Play button: a touch on its panel between keys presses nothing.
    app.Press("BackButton");
    app.Press("Option2");
    app.Press("Option4");
    app.game->ShowCodePanel(true);
    // Between two rows and two columns of keys, (40, -132.5) from the centre in layout units,
    // inside the Play button's rectangle.
    const Vector2 gap{screen.x / 2 + 40 * 1.5f, screen.y / 2 - 132.5f * 1.5f};
    ASSERT_TRUE(RectOfObject(app, "PlayButton", screen).Contains(gap));
    EXPECT_NE(UiLayout::HitTest(*app.runtime, gap), nullptr);
    EXPECT_EQ(UiLayout::ButtonAt(*app.runtime, gap), nullptr) << "a touch between the keys pressed a button";
}

}  // namespace
}  // namespace ScreensTest
