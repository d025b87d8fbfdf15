// The start-up of the controller on the real scene: the language chosen from the device's, the
// stored code, captions and fonts; shaped text in Arabic and Persian; the stored sound setting.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "ScreensFixture.h"

namespace {

using ScreensTest::App;
using ScreensTest::HasPresentationForms;
using ScreensTest::TempDir;
using ScreensTest::WriteFile;

// The labels that take the fallback font in every language but English.
std::vector<std::pair<std::string, Engine::TextLabel*>> FontLabels(const App& app) {
    Game& g = *app.game;
    auto child = [](Engine::Image* panel) {
        return panel->transform()->GetChild(0)->gameObject()->GetComponent<Engine::TextLabel>();
    };
    return {{"name 1 text", app.NameField(1)->textComponent},
            {"name 1 placeholder", app.NameField(1)->placeholder},
            {"name 2 text", app.NameField(2)->textComponent},
            {"name 2 placeholder", app.NameField(2)->placeholder},
            {"playerName", g.playerName},
            {"messageText", g.messageText},
            {"showJoinCodeLabel", g.showJoinCodeLabel},
            {"winner name", child(g.winnerBack)},
            {"next player name", child(g.nextPlayerBack)}};
}

// Rule: the device's language picks the supported language with the same tag, else one with the
// same language part, else "en"; "language" stores the loaded code in lower case cut before "-".
// English appends "..." to the join-code placeholder; every other language gives its labels the
// fallback font instead.
struct LanguageCase {
    const char* name;
    const char* systemLanguage;
    const char* loaded;
    const char* stored;
    friend void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }
};

class StartupLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(StartupLanguage, ChoosesStoresAndCaptions) {
    const LanguageCase& c = GetParam();
    TempDir dir;
    App app(c.systemLanguage, dir / "settings.json");
    const std::string in = std::string("system language \"") + c.systemLanguage + "\"";

    EXPECT_EQ(app.store().LoadedLanguage(), c.loaded) << in;
    EXPECT_EQ(app.prefs().GetString("language", "?"), c.stored) << in;
    const bool english = std::string(c.stored) == "en";

    const std::string joinCode = LanguageHelper::GetTextValue("join code");
    EXPECT_FALSE(joinCode.empty()) << in;
    EXPECT_EQ(app.game->showJoinCodeLabel->text, joinCode) << in;
    EXPECT_EQ(app.game->codeInputText->placeholder->text, joinCode + (english ? "..." : "")) << in;
    for (int n = 1; n <= 2; ++n) {
        const std::string want = LanguageHelper::GetTextValue("player " + std::to_string(n)) + " " +
                                 LanguageHelper::GetTextValue("name");
        EXPECT_EQ(app.NameField(n)->placeholder->text, want) << in << ", name field " << n;
    }
    for (const auto& [label, text] : FontLabels(app)) {
        EXPECT_EQ(text->font == app.game->arial, !english)
            << in << ": label " << label << " has font " << (text->font ? text->font->name : "none");
    }
    // Start-up ends with the cover clear and the stored sound applied (missing: on).
    EXPECT_EQ(app.game->screen->alpha, 0.0f) << in;
    EXPECT_EQ(app.runtime->masterVolume, 1.0f) << in;
    EXPECT_GE(app.game->tapTimer, 2.5f) << in;
    EXPECT_LE(app.game->tapTimer, 10.0f) << in;
}

INSTANTIATE_TEST_SUITE_P(Devices, StartupLanguage,
                         testing::Values(LanguageCase{"English", "en_US.UTF-8", "en", "en"},
                                         LanguageCase{"NoLanguageFile", "sw_KE.UTF-8", "en", "en"},
                                         LanguageCase{"PosixLocale", "C.UTF-8", "en", "en"},
                                         LanguageCase{"Arabic", "ar_EG.UTF-8", "ar", "ar"},
                                         LanguageCase{"ArabicBare", "ar", "ar", "ar"},
                                         LanguageCase{"Persian", "fa_IR.UTF-8", "fa", "fa"},
                                         LanguageCase{"BrowserTag", "pt-BR", "pt", "pt"},
                                         LanguageCase{"Hindi", "hi_IN", "hi", "hi"},
                                         LanguageCase{"Russian", "ru_RU.UTF-8", "ru", "ru"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rule: a language file whose code has a region part is stored by its language part, in lower
// case; an English one with a region still counts as English.
struct RegionCase {
    const char* name;
    const char* systemLanguage;
    const char* loaded;
    const char* stored;
    friend void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }
};

class StartupRegionFile : public testing::TestWithParam<RegionCase> {};

TEST_P(StartupRegionFile, StoresTheLanguagePart) {
    const RegionCase& c = GetParam();
    TempDir dir;
    const std::string texts = R"({"player 1": "P1", "player 2": "P2", "name": "N", "join code": "J",
        "computer": "C", "no internet connection": "X", "connected": "X", "wrong code": "X",
        "waiting for another player": "X", "searching for players": "X", "left the game": "X"})";
    WriteFile(dir / "assets/lang/pt-BR.json", texts);
    WriteFile(dir / "assets/lang/EN-GB.json", texts);
    App app(c.systemLanguage, dir / "settings.json", dir / "assets");
    const std::string in = std::string("system language \"") + c.systemLanguage + "\"";

    EXPECT_EQ(app.store().LoadedLanguage(), c.loaded) << in;
    EXPECT_EQ(app.prefs().GetString("language", "?"), c.stored) << in;
    const bool english = std::string(c.stored) == "en";
    EXPECT_EQ(app.game->codeInputText->placeholder->text, english ? "J..." : "J") << in;
    EXPECT_EQ(app.game->playerName->font == app.game->arial, !english) << in;
}

INSTANTIATE_TEST_SUITE_P(Files, StartupRegionFile,
                         testing::Values(RegionCase{"ExactTag", "pt_BR.UTF-8", "pt-BR", "pt"},
                                         RegionCase{"SameLanguageOtherRegion", "pt_PT", "pt-BR", "pt"},
                                         RegionCase{"UpperCaseEnglish", "en_GB.UTF-8", "EN-GB", "en"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rule: shaping is on exactly in Arabic and Persian: looked-up texts and typed names come out in
// joined letter forms, without diacritic marks and with Eastern digits; in other languages they
// are unchanged. A tap on a name field empties it in Arabic and Persian only.
struct ShapingCase {
    const char* name;
    const char* systemLanguage;
    bool shaped;
    const char* typed;
    const char* digits;  // "12" as it must show
    friend void PrintTo(const ShapingCase& c, std::ostream* os) { *os << c.name; }
};

class Shaping : public testing::TestWithParam<ShapingCase> {};

TEST_P(Shaping, TextsAndTypedNames) {
    const ShapingCase& c = GetParam();
    TempDir dir;
    App app(c.systemLanguage, dir / "settings.json");
    const std::string in = std::string("language ") + app.prefs().GetString("language");

    for (const char* key : {"computer", "player 1", "left the game", "no internet connection"}) {
        const std::string raw = app.Raw(key);
        const std::string shown = LanguageHelper::GetTextValue(key);
        if (c.shaped) {
            EXPECT_TRUE(HasPresentationForms(shown)) << in << ", key \"" << key << "\": got " << shown;
            EXPECT_NE(shown, raw) << in << ", key \"" << key << "\"";
        } else {
            EXPECT_EQ(shown, raw) << in << ", key \"" << key << "\"";
        }
    }
    EXPECT_EQ(LanguageHelper::JoinText("12"), c.digits) << in;
    // Fatha, sukun, fatha, tanwin: the marks are dropped when shaping.
    const std::string marked = "\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627";
    for (char32_t ch : ScreensTest::Decode(LanguageHelper::JoinText(marked))) {
        if (c.shaped) {
            EXPECT_FALSE(ch >= 0x064B && ch <= 0x0652) << in << ": a diacritic mark stayed";
        }
    }

    // Typing a name, one letter at a time: once the edit ends the field shows it shaped in Arabic
    // and Persian, as typed otherwise.
    ASSERT_TRUE(app.Press("Option0"));
    Engine::InputField* field = app.NameField(1);
    const std::string whole = c.typed;
    for (size_t end = 1; end <= whole.size(); ++end) {
        if (end == whole.size() || (static_cast<unsigned char>(whole[end]) & 0xC0) != 0x80) {
            field->UserEdit(whole.substr(0, end));  // each keystroke adds one character
        }
    }
    EXPECT_EQ(field->text(), c.typed) << in << ": the text is not touched while it is typed";
    field->EndEdit();
    if (c.shaped) {
        EXPECT_EQ(field->text(), LanguageHelper::JoinText(c.typed)) << in << ": shaped once, as a whole";
        EXPECT_TRUE(HasPresentationForms(field->text()))
            << in << ": typed " << c.typed << ", got " << field->text();
    } else {
        EXPECT_EQ(field->text(), c.typed) << in;
    }
    EXPECT_EQ(field->textComponent->text, field->text()) << in;
    EXPECT_FALSE(field->placeholder->gameObject()->activeSelf()) << in << ": placeholder over a name";

    // A tap on the field.
    field->Select();
    EXPECT_EQ(field->text().empty(), c.shaped) << in << ": after a tap the field holds " << field->text();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, Shaping,
    testing::Values(ShapingCase{"Arabic", "ar_SA.UTF-8", true, "\u0633\u0627\u0645\u064A", "\u0661\u0662"},
                    ShapingCase{"Persian", "fa_IR.UTF-8", true, "\u0633\u0627\u0631\u0627", "\u06F1\u06F2"},
                    ShapingCase{"English", "en_US.UTF-8", false, "Sami", "12"},
                    // Arabic letters typed in English are left as they are.
                    ShapingCase{"EnglishArabicName", "en_US.UTF-8", false, "\u0633\u0627\u0645\u064A", "12"},
                    ShapingCase{"French", "fr_FR.UTF-8", false, "Zo\u00E9", "12"}),
    [](const auto& info) { return std::string(info.param.name); });

// Rule: the sound button flips "AudioOn" between 1 and 0 (missing counts as 1), sets the master
// volume and shows image 1 for on and 0 for off; start-up applies the stored value. A value that
// is neither 0 nor 1 (a hand-edited file) counts as on.
struct SoundCase {
    const char* name;
    std::optional<int> stored;
    float volumeAtStart;
    int afterOnePress;
    friend void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }
};

class SoundButton : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundButton, TogglesTheStoredSetting) {
    const SoundCase& c = GetParam();
    TempDir dir;
    if (c.stored) {
        WriteFile(dir / "settings.json", "{\"AudioOn\": " + std::to_string(*c.stored) + "}");
    }
    App app("en_US.UTF-8", dir / "settings.json");
    Game& g = *app.game;
    const std::string in =
        std::string("stored AudioOn ") + (c.stored ? std::to_string(*c.stored) : "missing");
    auto image = [&] { return g.audioButton->sprite; };

    EXPECT_EQ(app.runtime->masterVolume, c.volumeAtStart) << in;
    EXPECT_EQ(image(), g.audioSprites[c.volumeAtStart > 0 ? 1 : 0]) << in;

    ASSERT_TRUE(app.Press("AudioButton")) << in;
    EXPECT_EQ(app.prefs().GetInt("AudioOn", -1), c.afterOnePress) << in << ", after one press";
    EXPECT_EQ(app.runtime->masterVolume, static_cast<float>(c.afterOnePress)) << in;
    EXPECT_EQ(image(), g.audioSprites[static_cast<size_t>(c.afterOnePress)]) << in;

    ASSERT_TRUE(app.Press("AudioButton")) << in;
    EXPECT_EQ(app.prefs().GetInt("AudioOn", -1), 1 - c.afterOnePress) << in << ", after two presses";
    EXPECT_EQ(app.runtime->masterVolume, static_cast<float>(1 - c.afterOnePress)) << in;
}

INSTANTIATE_TEST_SUITE_P(Settings, SoundButton,
                         testing::Values(SoundCase{"Missing", std::nullopt, 1, 0}, SoundCase{"On", 1, 1, 0},
                                         SoundCase{"Off", 0, 0, 1}, SoundCase{"OutOfRange", 7, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
