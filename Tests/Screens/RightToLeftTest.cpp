// Arabic and Persian lay the screens out right to left: Back and the sound button swap corners,
// the name panel goes to the left, the keypad's keys run from the right, and the arrows that point
// along the reading direction turn round; the table and its tiles stay as they are.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/UiLayout.h"
#include "ScreensFixture.h"

namespace {

using ScreensTest::App;
using ScreensTest::TempDir;

constexpr Engine::Vector2 kScreen{1280, 720};

class RightToLeft : public testing::Test {
  protected:
    void Open(const std::string& language) {
        app.reset();
        app = std::make_unique<App>(language, dir / (language + ".json"));
        app->runtime->screenSize = kScreen;
    }
    // The centre of the named widget's rectangle on the screen, as it is drawn and tapped.
    Engine::Vector2 Centre(const char* name) const {
        Engine::SceneObject* o = app->Object(name);
        const auto* rect = o ? o->GetComponent<Engine::RectTransform>() : nullptr;
        return rect ? Engine::UiLayout::RectOf(*rect, kScreen).center() : Engine::Vector2{};
    }
    bool Flipped(const char* name) const {
        Engine::SceneObject* o = app->Object(name);
        const auto* image = o ? o->GetComponent<Engine::Image>() : nullptr;
        return image && image->flipped;
    }

    TempDir dir;
    std::unique_ptr<App> app;
};

TEST_F(RightToLeft, ArabicAndPersianScreensAreMirrored) {
    struct Side {
        const char* widget;
        bool leftInLeftToRight;  // on the left half of the screen in English
    };
    const Side sides[] = {{"BackButton", true},    {"AudioButton", false},  {"NameBack", false},
                          {"PrivacyButton", true}, {"EmojiButton0", false}, {"Option0", true},
                          {"Option2", false}};
    for (const char* language : {"en_US.UTF-8", "ar_EG.UTF-8", "fa_IR.UTF-8"}) {
        SCOPED_TRACE(language);
        Open(language);
        const bool rtl = std::string(language) != "en_US.UTF-8";
        for (const Side& s : sides) {
            const bool left = Centre(s.widget).x < kScreen.x / 2;
            EXPECT_EQ(left, s.leftInLeftToRight != rtl) << s.widget;
        }
        // A mirrored widget keeps its distance from its edge.
        EXPECT_NEAR(rtl ? kScreen.x - Centre("BackButton").x : Centre("BackButton").x, 70, 1);
        // The keypad's keys run from the right in a right-to-left layout (the keypad open).
        app->game->ShowCodePanel(true);
        for (int i = 0; i < 30; ++i) {
            app->runtime->Frame(0.1);
        }
        EXPECT_EQ(Centre("Key 2").x > Centre("Key 3").x, rtl);
        EXPECT_EQ(Centre("KeypadDone").x < Centre("Key Z").x, rtl);
        // The arrows point the way the language reads; other icons stay as drawn.
        EXPECT_EQ(Flipped("BackButton"), rtl);
        EXPECT_EQ(Flipped("NextButton"), rtl);
        EXPECT_FALSE(Flipped("AudioButton"));
        EXPECT_FALSE(Flipped("PlayButton"));
    }
}

// The world is not the interface: the same seed deals the same table in every language.
TEST_F(RightToLeft, TheTableIsNotMirrored) {
    std::vector<Engine::Vector3> english;
    for (const char* language : {"en_US.UTF-8", "ar_EG.UTF-8"}) {
        Open(language);
        app->game->ResetGame();
        std::vector<Engine::Vector3> tiles;
        for (const Domino* d : app->game->dominoes) {
            tiles.push_back(d->transform()->position());
        }
        if (english.empty()) {
            english = tiles;
            continue;
        }
        for (size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_EQ(tiles[i].x, english[i].x) << "tile " << i;
            EXPECT_EQ(tiles[i].z, english[i].z) << "tile " << i;
        }
    }
}

}  // namespace
