#include <string>

#include <gtest/gtest.h>

#include "Engine/ArabicShaper.h"
#include "Engine/Localization.h"
#include "Engine/Log.h"
#include "Engine/PlayerPrefs.h"
#include "Scripts/LanguageHelper.h"
#include "TextTestSupport.h"

namespace {

using TextTest::CodePoints;
using TextTest::TempDir;
using TextTest::Utf8;

// The app's language files, a settings store in a temporary folder and a shaper, bound the way
// the scene binds them at start-up.
class LanguageHelperTest : public testing::Test {
  protected:
    LanguageHelperTest() { LanguageHelper::Bind(&store, &prefs, &shaper); }
    ~LanguageHelperTest() override { LanguageHelper::Bind(nullptr, nullptr, nullptr); }

    void UseLanguage(const std::string& code) {
        ASSERT_TRUE(store.Load(code));
        prefs.SetString("language", code);
    }

    TempDir dir;
    Engine::LogCapture log;
    Engine::Localization store{DS_TEST_ASSETS_DIR};
    Engine::PlayerPrefs prefs{dir.Path() / "settings.json"};
    Engine::ArabicShaper shaper;
};

struct TextCase {
    const char* language;
    const char* key;
    std::u32string expected;
};

// The text of a key is looked up in the loaded language and, when the stored "language" is "ar"
// or "fa", shaped without marks and with Eastern digits (Persian ones for Persian).
const TextCase TextCases[] = {
    {"en", "computer", U"Computer"},
    {"en", "player 1", U"Player 1"},
    {"fa", "computer", U"\uFEAE\uFE97\uFEEE\uFBFF\uFB59\uFEE3\uFE8E\uFB90"},  // کامپیوتر
    {"fa", "player 2", U"\u06F2 \uFEE6\uFB91\uFBFE\uFEAF\uFE8E\uFE91"},       // بازیکن ۲
    {"ar", "player 1", U"\u0661 \uFE90\uFECB\uFEFC\uFEDF\uFE8D"},             // اللاعب ١
    {"ar", "searching for players",  // جارٍ البحث عن لاعبين...
     U"...\uFEE6\uFEF4\uFE92\uFECB\uFEFB \uFEE6\uFECB \uFE9A\uFEA4\uFE92\uFEDF\uFE8D \uFEAD\uFE8E\uFE9F"},
};

TEST_F(LanguageHelperTest, GetTextValueShapesArabicAndPersianOnly) {
    for (const auto& c : TextCases) {
        UseLanguage(c.language);
        const std::string expected = Utf8(c.expected);
        const std::string got = LanguageHelper::GetTextValue(c.key);
        EXPECT_EQ(got, expected) << "language " << c.language << ", key \"" << c.key
                                 << "\"\nexpected: " << CodePoints(expected)
                                 << "\ngot:      " << CodePoints(got);
    }
}

TEST_F(LanguageHelperTest, MissingKeyGivesEmptyText) {
    for (const char* language : {"en", "fa"}) {
        UseLanguage(language);
        EXPECT_EQ(LanguageHelper::GetTextValue("no such key"), "") << "language " << language;
    }
}

// Typed names: unchanged in every language but Arabic and Persian.
TEST_F(LanguageHelperTest, JoinTextInEnglishReturnsTheSameText) {
    UseLanguage("en");
    for (const char* text : {"Ann", "Ben 2", "", "\u0639\u0644\u06CC", "(\u0633\u0644\u0627\u0645) 12"}) {
        EXPECT_EQ(LanguageHelper::JoinText(text), text) << "text: " << CodePoints(text);
    }
}

TEST_F(LanguageHelperTest, JoinTextInPersianJoinsTheLetters) {
    UseLanguage("fa");
    const std::string expected = Utf8(U"\u06F2 \uFBFD\uFEE0\uFECB");  // علی ۲
    const std::string got = LanguageHelper::JoinText("\u0639\u0644\u06CC 2");
    EXPECT_EQ(got, expected) << "expected: " << CodePoints(expected) << "\ngot:      " << CodePoints(got);
    EXPECT_EQ(LanguageHelper::JoinText("Ann"), "Ann");
}

// "language" is compared as a whole: only "ar" and "fa" shape.
TEST_F(LanguageHelperTest, OnlyTheExactCodesShape) {
    ASSERT_TRUE(store.Load("fa"));
    for (const char* stored : {"fa-IR", "FA", "", "far"}) {
        prefs.SetString("language", stored);
        EXPECT_EQ(LanguageHelper::JoinText("\u0644\u0627"), "\u0644\u0627")
            << "stored language \"" << stored << "\"";
    }
}

TEST(LanguageHelperUnbound, GivesEmptyTextsAndUnchangedNames) {
    LanguageHelper::Bind(nullptr, nullptr, nullptr);
    EXPECT_EQ(LanguageHelper::GetTextValue("computer"), "");
    EXPECT_EQ(LanguageHelper::JoinText("\u0644\u0627"), "\u0644\u0627");
}

}  // namespace
