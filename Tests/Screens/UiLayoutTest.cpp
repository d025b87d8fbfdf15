// The screen layout on screens of several shapes: edge-anchored widgets keep their margins, the
// reference layout always fits, and a pointer reaches the topmost widget under it.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/AdScreens.h"
#include "Engine/UiLayout.h"
#include "Scene/AdScreensUi.h"
#include "Tests/Screens/ScreensFixture.h"

namespace ScreensTest {
namespace {

using Engine::ScreenRect;
using Engine::Vector2;
namespace UiLayout = Engine::UiLayout;

ScreenRect RectOfObject(const App& app, std::string_view name, Vector2 screen, float density = 1) {
    return UiLayout::RectOf(*app.Object(name)->GetComponent<Engine::RectTransform>(), screen, density);
}

// Rule: a layout unit is a physical size, the same whichever way the screen is held: half a CSS
// pixel on a phone (so a 96-unit button is 48 CSS pixels), growing with the shorter side on larger
// screens up to where the whole 1280 x 720 reference fits sideways; pixels are CSS pixels times
// the density.
TEST(UiLayoutTest, AUnitIsAPhysicalSizeWhicheverWayTheScreenIsHeld) {
    struct Case {
        const char* name;
        Vector2 screen;  // pixels
        float density;
        float cssPerUnit;
    };
    const Case cases[] = {{"phone 360x800", {360, 800}, 1, 0.5f},
                          {"phone 390x844", {390, 844}, 1, 390.0f / 720},
                          {"phone 1080x2400 at 3", {1080, 2400}, 3, 0.5f},
                          {"phone 1170x2532 at 3", {1170, 2532}, 3, 390.0f / 720},
                          {"tablet 768x1024", {768, 1024}, 1, 0.8f},
                          {"tablet 1536x2048 at 2", {1536, 2048}, 2, 0.8f},
                          {"desktop 1280x720", {1280, 720}, 1, 1},
                          {"small window 600x300", {600, 300}, 1, UiLayout::kMinUnit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector2 turned{c.screen.y, c.screen.x};
        EXPECT_FLOAT_EQ(UiLayout::Scale(c.screen, c.density), c.cssPerUnit * c.density);
        EXPECT_FLOAT_EQ(UiLayout::Scale(turned, c.density), UiLayout::Scale(c.screen, c.density))
            << "turning the screen changes the interface's size";
        // Upright (narrower than the reference in layout units) when taller than wide, and on a
        // screen too small for the reference even sideways.
        EXPECT_EQ(UiLayout::Upright(c.screen, c.density), c.screen.x < c.screen.y || c.screen.y < 360);
    }
}

// Rule: on an upright screen a rectangle with an upright placement takes it, at any depth; one
// without keeps its place; a sideways screen takes the wide placements. Every rectangle of the
// home page, either way, lies on the screen and clear of the others.
TEST(UiLayoutTest, AnUprightScreenTakesTheUprightPlacements) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    const Vector2 upright{360, 800}, sideways{800, 360};
    // The home page's mode buttons: a row sideways, a column upright, 120 CSS pixels each.
    std::vector<ScreenRect> column, row;
    for (const char* name : {"Option0", "Option1", "Option2"}) {
        column.push_back(RectOfObject(app, name, upright));
        row.push_back(RectOfObject(app, name, sideways));
    }
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(column[i].width, 120, 1e-3);
        EXPECT_NEAR(row[i].width, 120, 1e-3);
        EXPECT_NEAR(column[i].center().x, 180, 1e-3);
        EXPECT_NEAR(row[i].center().y, 180, 1e-3);
        EXPECT_TRUE(column[i].x >= 0 && column[i].x + column[i].width <= upright.x && column[i].y >= 0 &&
                    column[i].y + column[i].height <= upright.y);
        if (i > 0) {
            EXPECT_LT(column[i].y + column[i].height, column[i - 1].y) << "the column overlaps";
            EXPECT_GT(row[i].x, row[i - 1].x + row[i - 1].width) << "the row overlaps";
        }
    }
    // The sound button has no upright placement: the same corner and size both ways.
    const ScreenRect audioUp = RectOfObject(app, "AudioButton", upright);
    const ScreenRect audioSide = RectOfObject(app, "AudioButton", sideways);
    EXPECT_NEAR(audioUp.width, 48, 1e-3);
    EXPECT_NEAR(audioSide.width, 48, 1e-3);
    EXPECT_NEAR(upright.x - audioUp.center().x, sideways.x - audioSide.center().x, 1e-3);
    // A key of the keypad, three levels down: seven to a row upright, eleven sideways.
    app.Press("Option2");
    app.Press("Option4");
    app.game->ShowCodePanel(true);
    const float keyUp = RectOfObject(app, "Key 9", upright).center().y;
    const float keySide = RectOfObject(app, "Key 9", sideways).center().y;
    EXPECT_LT(keyUp, RectOfObject(app, "Key 2", upright).center().y) << "upright, the 8th key starts row 2";
    EXPECT_FLOAT_EQ(keySide, RectOfObject(app, "Key 2", sideways).center().y) << "sideways, it is on row 1";
    for (Vector2 screen : {upright, sideways}) {
        const ScreenRect pad = RectOfObject(app, "JoinCodePanel", screen);
        EXPECT_TRUE(pad.x >= 0 && pad.x + pad.width <= screen.x && pad.y >= 0)
            << "the keypad leaves a " << screen.x << "x" << screen.y << " screen";
        EXPECT_LE(pad.y + pad.height, RectOfObject(app, "JoinCodeBox", screen).y)
            << "the keypad covers the code";
    }
}

// Rule: on a sideways screen the layout is scaled by min(width / 1280, height / 720); a corner-anchored
// widget keeps its margin from its corner in scaled units; a centred one stays at the screen's centre.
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
    // The box is at (0, 10), the keypad at (0, -52 - 312 / 2) within it, the key at (-500, 100)
    // within that.
    EXPECT_NEAR(key.center().x, 640 - 500, 1e-3);
    EXPECT_NEAR(key.center().y, 360 + 10 - 208 + 100, 1e-3);
    EXPECT_NEAR(key.width, 96, 1e-3);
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
    // Between two rows and two columns of keys (7 and 8 on the first row, J under 7), inside the
    // Play button's rectangle.
    const ScreenRect k7 = RectOfObject(app, "Key 7", screen), k8 = RectOfObject(app, "Key 8", screen);
    const ScreenRect kJ = RectOfObject(app, "Key J", screen);
    const Vector2 gap{(k7.x + k7.width + k8.x) / 2, (k7.y + kJ.y + kJ.height) / 2};
    ASSERT_TRUE(RectOfObject(app, "PlayButton", screen).Contains(gap));
    EXPECT_NE(UiLayout::HitTest(*app.runtime, gap), nullptr);
    EXPECT_EQ(UiLayout::ButtonAt(*app.runtime, gap), nullptr) << "a touch between the keys pressed a button";
}

// Rule: the consent form and the advert cover the whole screen whatever its shape, so that a tap
// anywhere, even beside the reference layout on a long or a tall screen, reaches them and nothing
// of the menu under them.
TEST(UiLayoutTest, TheConsentFormAndTheAdvertCoverEveryShapeOfScreen) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    Scene::AdScreensUi* ads = app.built->adScreens;
    ASSERT_NE(ads, nullptr);
    const Engine::ConsentFormContent form{
        "consent title", "consent body", {"consent purpose device"}, {false}};
    const Engine::AdvertCard card{"online", "advert online title", "advert online body",
                                  "",       {0, 0, 0, 1},          {1, 1, 1, 1}};
    for (int screenShown = 0; screenShown < 2; ++screenShown) {
        const char* what = screenShown == 0 ? "the consent form" : "the advert";
        ASSERT_TRUE(screenShown == 0 ? ads->ShowConsentForm(form, [](const Engine::ConsentAnswer&) {})
                                     : ads->ShowAdvert(card, 5, [] {}));
        const Engine::SceneObject* backdrop = app.Object(screenShown == 0 ? "ConsentForm" : "AdvertScreen");
        for (Vector2 screen : {Vector2{2340, 1080}, Vector2{360, 800}, Vector2{1280, 720}}) {
            app.runtime->screenSize = screen;
            for (Vector2 p :
                 {Vector2{2, 2}, Vector2{screen.x - 2, screen.y / 2}, Vector2{screen.x / 2, screen.y - 2}}) {
                EXPECT_EQ(UiLayout::HitTest(*app.runtime, p), backdrop)
                    << what << " on " << screen.x << "x" << screen.y << " at (" << p.x << ", " << p.y << ")";
            }
        }
        if (screenShown == 0) {
            ASSERT_TRUE(app.Press("ConsentButton"));
        } else {
            ads->HideAdvert();
        }
    }
}

}  // namespace
}  // namespace ScreensTest
