// Damaged settings, a configuration folder that cannot be written, and damaged language files:
// the app starts, logs why, and a game can still be played from the menu.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "Platform/Headless/HeadlessLoop.h"
#include "ScreensFixture.h"

namespace {

using ScreensTest::App;
using ScreensTest::TempDir;
using ScreensTest::WriteFile;

// Option 0, a name and Play start a game that gets as far as offering player 0 the tiles.
void ExpectAGameStarts(App& app, const std::string& in, const std::string& name = "") {
    ASSERT_TRUE(app.Press("Option0")) << in;
    app.NameField(1)->UserEdit(name);
    ASSERT_TRUE(app.Press("PlayButton")) << in;
    Platform::Headless::HeadlessLoop loop(*app.runtime);
    Game& g = *app.game;
    const bool offered = loop.RunUntil(
        [&] { return g.showSelection && !g.GetDominosLeftOnTable().empty() && g.dominoes[0]->isSelectable; },
        10);
    EXPECT_TRUE(offered) << in << ": no tiles were offered after Play";
    EXPECT_FALSE(g.isMenu) << in;
}

// Rule: a settings file that cannot be read or parsed is set aside under another name, the
// defaults are used and the reason is logged; a folder that cannot be written keeps the values in
// memory and logs once. Neither stops the app.
struct SettingsCase {
    const char* name;
    // Prepares the folder; returns the settings file to use.
    std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
    const char* logged;
    bool setAside;
    friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

std::filesystem::path Write(const std::filesystem::path& dir, std::string_view content) {
    WriteFile(dir / "settings.json", content);
    return dir / "settings.json";
}

class DamagedSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(DamagedSettings, AppRunsWithDefaults) {
    const SettingsCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path file = c.prepare(dir.Path());
    Engine::LogCapture log;
    App app("en_US.UTF-8", file);
    const std::string in = c.name;

    EXPECT_GE(log.Count(Engine::LogLevel::Warning, c.logged), 1)
        << in << ": expected a warning with \"" << c.logged << "\"";
    EXPECT_EQ(app.runtime->masterVolume, 1.0f) << in << ": the default sound setting";
    EXPECT_EQ(app.prefs().GetString("language"), "en") << in << ": held in memory at least";
    bool asideFound = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        asideFound |= entry.path().filename().string().find(".corrupt-") != std::string::npos;
    }
    EXPECT_EQ(asideFound, c.setAside) << in;

    // The sound button still works, in memory if it must.
    ASSERT_TRUE(app.Press("AudioButton")) << in;
    EXPECT_EQ(app.runtime->masterVolume, 0.0f) << in;
    ExpectAGameStarts(app, in, "Sam");
    EXPECT_EQ(app.game->playerNames[0], "Sam") << in;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettings,
    testing::Values(
        SettingsCase{"Truncated",
                     [](const auto& d) { return Write(d, R"({"AudioOn": 0, "Player1Name": "Sa)"); },
                     "is not valid JSON", true},
        SettingsCase{
            "Garbage",
            [](const auto& d) { return Write(d, std::string("\x7f\x45\x4c\x46\x00\xff\xfe garbage", 15)); },
            "is not valid JSON", true},
        SettingsCase{"Empty", [](const auto& d) { return Write(d, ""); }, "is not valid JSON", true},
        SettingsCase{"NotAnObject", [](const auto& d) { return Write(d, "[1, 2, 3]"); }, "JSON object", true},
        SettingsCase{"WrongValueType", [](const auto& d) { return Write(d, R"({"AudioOn": [0]})"); },
                     "not a whole number or a text", true},
        SettingsCase{"FileIsAFolder",
                     [](const auto& d) {
                         std::filesystem::create_directories(d / "settings.json");
                         return d / "settings.json";
                     },
                     "is not a regular file", true},
        // A regular file where the configuration folder should be: nothing can be created there,
        // whoever runs the test.
        SettingsCase{"UnwritableFolder",
                     [](const auto& d) {
                         WriteFile(d / "config", "not a folder");
                         return d / "config" / "double-six" / "settings.json";
                     },
                     "cannot save", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The ten languages of the game, each complete.
TEST(LanguageFiles, EveryLanguageHasEveryKey) {
    const char* keys[] = {"player 1",
                          "player 2",
                          "name",
                          "join code",
                          "computer",
                          "no internet connection",
                          "connected",
                          "wrong code",
                          "waiting for another player",
                          "searching for players",
                          "left the game",
                          "will be back shortly",
                          "reconnecting"};
    Engine::Localization store(DS_ASSETS_DIR);
    for (const char* code : {"en", "ar", "fa", "es", "fr", "de", "pt", "tr", "ru", "hi"}) {
        ASSERT_TRUE(store.Load(code)) << code;
        for (const char* key : keys) {
            const auto text = store.GetText(key);
            EXPECT_TRUE(text && !text->empty()) << "language " << code << ", key \"" << key << "\"";
        }
    }
}

// Rule: a key that the loaded language lacks yields no text, logged once however often it is
// asked for; a language file that cannot be read falls back to English. The app goes on.
TEST(LanguageFiles, MissingKeyYieldsNoTextLoggedOnce) {
    TempDir dir;
    WriteFile(dir / "assets/lang/en.json",
              R"({"player 1": "Player 1", "player 2": "Player 2", "join code": "Code"})");
    Engine::LogCapture log;
    App app("en_US.UTF-8", dir / "settings.json", dir / "assets");

    EXPECT_EQ(app.NameField(1)->placeholder->text, "Player 1 ") << "\"name\" has no text";
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "no text for \"name\""), 1);
    ExpectAGameStarts(app, "missing keys");
    EXPECT_EQ(app.game->playerNames[1], "") << "\"computer\" has no text";
    EXPECT_EQ(LanguageHelper::GetTextValue("computer"), "");
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "no text for \"computer\""), 1);
}

TEST(LanguageFiles, UnreadableLanguageFallsBackToEnglish) {
    TempDir dir;
    WriteFile(dir / "assets/lang/en.json", R"({"computer": "Computer", "join code": "Join code"})");
    WriteFile(dir / "assets/lang/ar.json", "{\"computer\": \"\xD8");
    Engine::LogCapture log;
    App app("ar_EG.UTF-8", dir / "settings.json", dir / "assets");

    EXPECT_EQ(app.store().LoadedLanguage(), "en");
    EXPECT_EQ(app.prefs().GetString("language"), "en");
    EXPECT_EQ(app.game->codeInputText->placeholder->text, "Join code...");
    EXPECT_GE(log.Count(Engine::LogLevel::Warning, "ar.json"), 1);
    ExpectAGameStarts(app, "unreadable Arabic");
    EXPECT_EQ(app.game->playerNames[1], "Computer");
}

// With no language file that can be read at all (a broken install) the app still starts, stores
// "en", logs why every text is empty, and a game can be played.
TEST(LanguageFiles, NoReadableLanguageAtAllStillStartsInEnglish) {
    TempDir dir;
    WriteFile(dir / "assets/lang/en.json", "not json");
    Engine::LogCapture log;
    App app("de_DE.UTF-8", dir / "settings.json", dir / "assets");

    EXPECT_EQ(app.prefs().GetString("language"), "en");
    EXPECT_EQ(app.game->codeInputText->placeholder->text, "...");
    EXPECT_EQ(log.Count(Engine::LogLevel::Error, "no language file"), 1);
    ExpectAGameStarts(app, "no language");
}

}  // namespace
