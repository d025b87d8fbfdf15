// The menu on the real scene: its pages, the stored names, online Play without a connection, the
// join-code keypad and the emoji bar.
#include <algorithm>
#include <climits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "ScreensFixture.h"
#include "Services/Codes.h"

namespace {

using ScreensTest::App;
using ScreensTest::TempDir;
using ScreensTest::WriteFile;

// Every widget the menu's pages show or hide.
const std::vector<std::string> kPageWidgets = {"Option0",    "Option1",    "Option2",     "Option3",
                                               "Option4",    "BackButton", "Player1Name", "Player2Name",
                                               "PlayButton", "JoinCodeBox"};

std::string ShownList(const App& app) {
    std::string s;
    for (const std::string& w : kPageWidgets) {
        if (app.Shown(w)) {
            s += (s.empty() ? "" : " ") + w;
        }
    }
    return s;
}

std::string Join(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& w : kPageWidgets) {  // in page order, as ShownList
        if (std::find(names.begin(), names.end(), w) != names.end()) {
            s += (s.empty() ? "" : " ") + w;
        }
    }
    return s;
}

// Rule: the home page's buttons Option0, Option1, Option2 pass 0, 3 and 1; the online page's
// Option3 and Option4 pass 2 and 4. Each page shows exactly its widgets, places the first name box
// and sets the mode; the online page sets nothing. Back from any menu page shows the home page.
struct PageCase {
    const char* name;
    std::vector<std::string> presses;
    std::vector<std::string> shown;
    std::optional<float> firstBoxY;  // none: not moved
    Game::GameMode mode;
    bool isLan;
    friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }
};

class MenuPages : public testing::TestWithParam<PageCase> {};

TEST_P(MenuPages, ShowPlaceAndSet) {
    const PageCase& c = GetParam();
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    Game& g = *app.game;
    // What an earlier visit left; the online page must keep it.
    g.gameMode = Game::GameMode::twoPlayer;
    g.isLan = true;
    auto* box = g.player1Name->GetComponent<Engine::RectTransform>();
    box->anchoredPosition = {7, 7};
    EXPECT_EQ(ShownList(app), "Option0 Option1 Option2") << "home page at start-up";

    for (const std::string& p : c.presses) {
        ASSERT_TRUE(app.Press(p)) << c.name << ": " << p << " could not be pressed";
    }
    EXPECT_EQ(ShownList(app), Join(c.shown)) << c.name;
    const Engine::Vector2 want = c.firstBoxY ? Engine::Vector2{0, *c.firstBoxY} : Engine::Vector2{7, 7};
    EXPECT_EQ(box->anchoredPosition.x, want.x) << c.name;
    EXPECT_EQ(box->anchoredPosition.y, want.y) << c.name;
    EXPECT_EQ(g.gameMode, c.mode) << c.name;
    EXPECT_EQ(g.isLan, c.isLan) << c.name;

    ASSERT_TRUE(app.Press("BackButton")) << c.name;
    EXPECT_EQ(ShownList(app), "Option0 Option1 Option2") << c.name << ", after Back";
    EXPECT_TRUE(g.isMenu) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Options, MenuPages,
                         testing::Values(PageCase{"Computer",
                                                  {"Option0"},
                                                  {"BackButton", "Player1Name", "PlayButton"},
                                                  50,
                                                  Game::GameMode::onePlayer,
                                                  true},
                                         PageCase{"TwoPlayers",
                                                  {"Option1"},
                                                  {"BackButton", "Player1Name", "Player2Name", "PlayButton"},
                                                  90,
                                                  Game::GameMode::twoPlayer,
                                                  true},
                                         PageCase{"OnlinePage",
                                                  {"Option2"},
                                                  {"BackButton", "Option3", "Option4"},
                                                  std::nullopt,
                                                  Game::GameMode::twoPlayer,
                                                  true},
                                         PageCase{"Random",
                                                  {"Option2", "Option3"},
                                                  {"BackButton", "Player1Name", "PlayButton"},
                                                  90,
                                                  Game::GameMode::multiPlayer,
                                                  false},
                                         PageCase{"Private",
                                                  {"Option2", "Option4"},
                                                  {"BackButton", "Player1Name", "JoinCodeBox", "PlayButton"},
                                                  120,
                                                  Game::GameMode::multiPlayer,
                                                  true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rule: Play stores the first name (and in two-player games the second), deleting a key whose
// field is empty; the players' names are the stored ones, or the texts of "player 1", "player 2"
// and "computer". The names are in the fields on the next start.
struct NamesCase {
    const char* name;
    const char* systemLanguage;
    const char* option;                         // button of the home page
    const char* before;                         // settings file before the start; "" for none
    std::optional<std::string> typed1, typed2;  // none: left as the page filled it
    std::optional<std::string> stored1, stored2;
    // Expected names; a text in braces is the text of that key.
    const char* name0;
    const char* name1;
    friend void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }
};

std::string Expected(const std::string& wanted) {
    if (wanted.size() > 2 && wanted.front() == '{' && wanted.back() == '}') {
        return LanguageHelper::GetTextValue(wanted.substr(1, wanted.size() - 2));
    }
    return wanted;
}

class StoredNames : public testing::TestWithParam<NamesCase> {};

TEST_P(StoredNames, PlayStoresAndNames) {
    const NamesCase& c = GetParam();
    TempDir dir;
    if (*c.before) {
        WriteFile(dir / "settings.json", c.before);
    }
    {
        App app(c.systemLanguage, dir / "settings.json");
        Game& g = *app.game;
        ASSERT_TRUE(app.Press(c.option)) << c.name;
        if (c.typed1) {
            app.NameField(1)->UserEdit(*c.typed1);
        }
        if (c.typed2) {
            app.NameField(2)->UserEdit(*c.typed2);
        }
        ASSERT_TRUE(app.Press("PlayButton")) << c.name;

        EXPECT_EQ(app.prefs().HasKey("Player1Name"), c.stored1.has_value()) << c.name;
        EXPECT_EQ(app.prefs().GetString("Player1Name"), c.stored1.value_or("")) << c.name;
        EXPECT_EQ(app.prefs().HasKey("Player2Name"), c.stored2.has_value()) << c.name;
        EXPECT_EQ(app.prefs().GetString("Player2Name"), c.stored2.value_or("")) << c.name;
        EXPECT_EQ(g.playerNames[0], Expected(c.name0)) << c.name << ": player 0";
        EXPECT_EQ(g.playerNames[1], Expected(c.name1)) << c.name << ": player 1";
        EXPECT_FALSE(g.playerNames[0].empty()) << c.name;
        EXPECT_FALSE(g.playerNames[1].empty()) << c.name;
        // The advert step has no advert and starts the game at once.
        EXPECT_FALSE(g.isMenu) << c.name;
        EXPECT_FALSE(g.gameFinished) << c.name;
        EXPECT_FALSE(app.built->networkManager->showingAd) << c.name;
        EXPECT_FALSE(app.built->networkManager->go2Menu) << c.name;
        EXPECT_FALSE(app.Shown("AudioButton")) << c.name;
    }
    App next(c.systemLanguage, dir / "settings.json");
    ASSERT_TRUE(next.Press("Option1")) << c.name;  // the two-player page shows both fields
    EXPECT_EQ(next.NameField(1)->text(), c.stored1.value_or("")) << c.name << ": next start, field 1";
    EXPECT_EQ(next.NameField(2)->text(), c.stored2.value_or("")) << c.name << ": next start, field 2";
    EXPECT_EQ(next.NameField(1)->placeholder->gameObject()->activeSelf(), !c.stored1.has_value()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Play, StoredNames,
    testing::Values(
        NamesCase{"OnePlayerNamed", "en_US.UTF-8", "Option0", "", "Sam", std::nullopt, "Sam", std::nullopt,
                  "Sam", "{computer}"},
        NamesCase{"OnePlayerEmptyDeletes", "en_US.UTF-8", "Option0", R"({"Player1Name": "Old"})", "",
                  std::nullopt, std::nullopt, std::nullopt, "{player 1}", "{computer}"},
        NamesCase{"OnePlayerKeepsFilledName", "en_US.UTF-8", "Option0", R"({"Player1Name": "Old"})",
                  std::nullopt, std::nullopt, "Old", std::nullopt, "Old", "{computer}"},
        NamesCase{"OnePlayerLeavesSecondName", "en_US.UTF-8", "Option0", R"({"Player2Name": "Bob"})", "Sam",
                  std::nullopt, "Sam", "Bob", "Sam", "{computer}"},
        NamesCase{"TwoPlayersNamed", "en_US.UTF-8", "Option1", "", "Ann", "Bob", "Ann", "Bob", "Ann", "Bob"},
        NamesCase{"TwoPlayersSecondEmptyDeletes", "en_US.UTF-8", "Option1", R"({"Player2Name": "Old"})",
                  "Ann", "", "Ann", std::nullopt, "Ann", "{player 2}"},
        NamesCase{"TwoPlayersDefaults", "en_US.UTF-8", "Option1", "", std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, "{player 1}", "{player 2}"},
        NamesCase{"ArabicDefaults", "ar_EG.UTF-8", "Option1", "", std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, "{player 1}", "{player 2}"},
        NamesCase{"GermanComputer", "de_DE.UTF-8", "Option0", "", "Jörg", std::nullopt, "Jörg", std::nullopt,
                  "Jörg", "{computer}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Rule: widgets draw in the canvas's order, later on top: the hand-over panel and its button
// above the cover that hides the table, the open keypad above Play, the message box above the
// menu.
TEST(Layout, DrawOrder) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    Engine::Transform* canvas = app.Object("Canvas")->transform();
    auto order = [&](const char* name) {
        const auto& children = canvas->children();
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i]->gameObject()->name() == name) {
                return static_cast<int>(i);
            }
        }
        ADD_FAILURE() << name << " is not on the canvas";
        return -1;
    };
    const std::pair<const char*, const char*> aboveBelow[] = {
        {"NextPlayerBack", "Screen"}, {"NextButton", "Screen"},      {"BackButton", "Screen"},
        {"WinnerBack", "Screen"},     {"JoinCodeBox", "PlayButton"}, {"MessageBox", "Option0"},
        {"MessageBox", "Player1Name"}};
    for (const auto& [above, below] : aboveBelow) {
        EXPECT_GT(order(above), order(below)) << above << " must draw above " << below;
    }
}

// Rule: a name field holds at most 24 characters, cut at a character boundary whatever the
// script, so the stored name stays valid UTF-8.
struct LongNameCase {
    const char* name;
    const char* systemLanguage;
    std::string letter;
    friend void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.name; }
};

class LongNames : public testing::TestWithParam<LongNameCase> {};

TEST_P(LongNames, CutAtACharacter) {
    const LongNameCase& c = GetParam();
    TempDir dir;
    App app(c.systemLanguage, dir / "settings.json");
    ASSERT_TRUE(app.Press("Option0"));
    std::string typed;
    for (int i = 0; i < 30; ++i) {
        typed += c.letter;
    }
    app.NameField(1)->UserEdit(typed);
    ASSERT_TRUE(app.Press("PlayButton"));
    const std::string stored = app.prefs().GetString("Player1Name");
    const std::u32string decoded = ScreensTest::Decode(stored);
    EXPECT_EQ(decoded.size(), 24u) << c.name << ": stored " << stored;
    EXPECT_EQ(app.NameField(1)->Length(), 24u) << c.name;
    for (char32_t ch : decoded) {
        EXPECT_NE(ch, 0xFFFDu) << c.name << ": a broken character was stored";
        EXPECT_TRUE(ch < 0xD800 || (ch > 0xDFFF && ch <= 0x10FFFF)) << c.name;
    }
    EXPECT_EQ(app.game->playerNames[0], stored) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, LongNames,
                         testing::Values(LongNameCase{"Latin", "en_US.UTF-8", "A"},
                                         LongNameCase{"Umlaut", "de_DE.UTF-8", "\u00F6"},
                                         LongNameCase{"ArabicShaped", "ar_EG.UTF-8", "\u0633"},
                                         LongNameCase{"Devanagari", "hi_IN.UTF-8", "\u0915"},
                                         LongNameCase{"Emoji", "en_US.UTF-8", "\U0001F600"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rule: a private match needs internet reachability: without it Play shows the message box with
// the no-connection text and the error icon, and Back hides it and returns home. Back from an
// online wait leaves the sound button hidden.
TEST(OnlinePlay, PrivateMatchWithoutConnection) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    Game& g = *app.game;
    app.runtime->internetReachable = false;
    ASSERT_TRUE(app.Press("Option2"));
    ASSERT_TRUE(app.Press("Option4"));
    app.NameField(1)->UserEdit("Sam");
    ASSERT_TRUE(app.Press("PlayButton"));

    EXPECT_TRUE(app.Shown("MessageBox"));
    EXPECT_EQ(g.messageText->text, LanguageHelper::GetTextValue("no internet connection"));
    EXPECT_EQ(g.loadingIndicator->sprite, g.errorSprite);
    EXPECT_FALSE(g.loading);
    EXPECT_TRUE(app.Shown("BackButton"));
    EXPECT_FALSE(app.Shown("AudioButton"));
    EXPECT_EQ(app.prefs().GetString("Player1Name"), "Sam");
    EXPECT_TRUE(g.isMenu);

    ASSERT_TRUE(app.Press("BackButton"));
    EXPECT_FALSE(app.Shown("MessageBox"));
    EXPECT_EQ(g.messageText->text, "");
    EXPECT_EQ(ShownList(app), "Option0 Option1 Option2");
    EXPECT_FALSE(app.Shown("AudioButton")) << "the sound button comes back only after a game";
}

// Rule: online Play shows the waiting look, hides the name and code boxes and asks the network
// manager for the match; its failure turns the icon to the error look.
TEST(OnlinePlay, SearchShowsTheWaitThenTheFailure) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    Game& g = *app.game;
    Engine::LogCapture log;
    ASSERT_TRUE(app.Press("Option2"));
    ASSERT_TRUE(app.Press("Option3"));
    ASSERT_TRUE(app.Press("PlayButton"));
    EXPECT_TRUE(app.Shown("MessageBox"));
    EXPECT_FALSE(app.Shown("Player1Name"));
    EXPECT_FALSE(app.Shown("JoinCodeBox"));
    EXPECT_TRUE(app.Shown("BackButton"));
    // This build has no online session: the manager reports it at once.
    EXPECT_EQ(g.loadingIndicator->sprite, g.errorSprite);
    EXPECT_FALSE(g.loading);
    EXPECT_GE(log.Count(Engine::LogLevel::Warning, "online"), 1);
    ASSERT_TRUE(app.Press("BackButton"));
    EXPECT_EQ(ShownList(app), "Option0 Option1 Option2");
    EXPECT_FALSE(app.Shown("MessageBox"));
}

// Rule: the waiting icon runs through its eight frames while the menu waits; an error stops it
// on the error icon, which stays.
TEST(OnlinePlay, ErrorStopsTheWaitingIcon) {
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    Game& g = *app.game;
    ASSERT_TRUE(app.Press("Option2"));
    ASSERT_TRUE(app.Press("Option3"));
    ASSERT_TRUE(app.Press("PlayButton"));
    // As while a search is under way.
    g.loadingIndicator->sprite = g.loadingSprites[0];
    g.loading = true;
    std::set<const Engine::Sprite*> frames;
    for (int i = 0; i < 90; ++i) {
        app.runtime->Frame(1.0 / 60);
        frames.insert(g.loadingIndicator->sprite);
    }
    EXPECT_EQ(frames.size(), 8u) << "frames shown in 1.5 s";

    g.ShowMultiPlayerError("There was an error!");
    for (int i = 0; i < 30; ++i) {
        app.runtime->Frame(1.0 / 60);
    }
    EXPECT_FALSE(g.loading);
    EXPECT_EQ(g.loadingIndicator->sprite, g.errorSprite);
    EXPECT_EQ(g.messageText->text, "There was an error!");
    EXPECT_TRUE(app.Shown("MessageBox"));
}

// The keypad offers exactly the characters of the codes the lobby service issues.
TEST(Keypad, OffersTheServiceCodeAlphabet) {
    EXPECT_EQ(Scene::kJoinCodeAlphabet, ds::services::kCodeAlphabet);
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    std::set<std::string> keys;
    for (const auto& o : app.runtime->objects()) {
        if (o->name().rfind("Key ", 0) == 0 && o->GetComponent<Engine::Button>()) {
            keys.insert(o->name().substr(4));
        }
    }
    std::set<std::string> want;
    for (char ch : ds::services::kCodeAlphabet) {
        want.insert(std::string(1, ch));
    }
    EXPECT_EQ(keys, want);
}

// Rule: closing the keypad keeps a code of 6 characters or more and shows play image 1; a shorter
// code is emptied and image 0 shown. Opening the keypad empties the code. The field takes no more
// than the 6 characters of a service code.
struct KeypadCase {
    const char* name;
    std::string keys;
    const char* kept;
    int playImage;
    friend void PrintTo(const KeypadCase& c, std::ostream* os) { *os << c.name; }
};

class Keypad : public testing::TestWithParam<KeypadCase> {};

TEST_P(Keypad, CloseKeepsOnlyACompleteCode) {
    const KeypadCase& c = GetParam();
    TempDir dir;
    App app("en_US.UTF-8", dir / "settings.json");
    Game& g = *app.game;
    ASSERT_TRUE(app.Press("Option2"));
    ASSERT_TRUE(app.Press("Option4"));
    EXPECT_FALSE(app.Press("Key A")) << "a key of the closed keypad";
    EXPECT_EQ(g.joinCodePanel->transform()->localScale().x, 0.0f);

    g.codeInputText->SetText("OLD");
    ASSERT_TRUE(app.Press("OpenKeypad"));
    EXPECT_EQ(g.codeInputText->text(), "") << c.name << ": opening the keypad starts a new code";
    EXPECT_EQ(g.joinCodePanel->transform()->localScale().x, 1.0f);
    for (char ch : c.keys) {
        ASSERT_TRUE(app.Press("Key " + std::string(1, ch))) << c.name << ": key " << ch;
    }
    ASSERT_TRUE(app.Press("KeypadDone")) << c.name;
    EXPECT_EQ(g.codeInputText->text(), c.kept) << c.name << ": typed " << c.keys;
    EXPECT_EQ(app.PlayButtonSprite(), g.playButtonSprites[static_cast<size_t>(c.playImage)]) << c.name;
    EXPECT_EQ(g.joinCodePanel->transform()->localScale().x, 0.0f) << c.name;

    ASSERT_TRUE(app.Press("BackButton"));
    EXPECT_EQ(app.PlayButtonSprite(), g.playButtonSprites[0]) << c.name << ": after Back";
    EXPECT_FALSE(app.Press("Key A")) << "a key on the home page";
}

INSTANTIATE_TEST_SUITE_P(Codes, Keypad,
                         testing::Values(KeypadCase{"FiveCharacters", "AB3CD", "", 0},
                                         KeypadCase{"SixCharacters", "AB3CD9", "AB3CD9", 1},
                                         KeypadCase{"SevenPressesKeepSix", "XYZ2345", "XYZ234", 1},
                                         KeypadCase{"Nothing", "", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The emoji bar as an online game shows it: the toggle and both displays.
class Emojis : public testing::Test {
  protected:
    Emojis() : app("en_US.UTF-8", dir / "settings.json"), g(*app.game) {
        g.emojiButtons[0]->gameObject()->SetActive(true);
        g.emoji[0]->gameObject()->SetActive(true);
        g.emoji[1]->gameObject()->SetActive(true);
    }
    bool ChoicesShown() const {
        for (size_t i = 1; i < g.emojiButtons.size(); ++i) {
            if (!app.Shown("EmojiButton" + std::to_string(i))) {
                return false;
            }
        }
        return true;
    }
    bool ChoicesHidden() const {
        for (size_t i = 1; i < g.emojiButtons.size(); ++i) {
            if (app.Shown("EmojiButton" + std::to_string(i))) {
                return false;
            }
        }
        return true;
    }
    const Engine::Sprite* Shows(int player) const {
        return g.emoji[static_cast<size_t>(player)]->gameObject()->GetComponent<Engine::Image>()->sprite;
    }
    float Scale(int player) const {
        return g.emoji[static_cast<size_t>(player)]->transform()->localScale().x;
    }

    TempDir dir;
    App app;
    Game& g;
};

TEST_F(Emojis, ToggleOpensAndClosesTheChoice) {
    EXPECT_GE(g.emojiButtons.size(), 9u) << "at least eight choices";
    EXPECT_GE(g.emojiSprites.size(), g.emojiButtons.size() - 1) << "an image for every choice";
    EXPECT_TRUE(ChoicesHidden());
    ASSERT_TRUE(app.Press("EmojiButton0"));
    EXPECT_TRUE(ChoicesShown());
    ASSERT_TRUE(app.Press("EmojiButton0"));
    EXPECT_TRUE(ChoicesHidden());
    EXPECT_TRUE(app.Shown("EmojiButton0")) << "the toggle stays";
}

TEST_F(Emojis, ChoiceThreeSendsEmojiTwoAndShowsItHere) {
    const int sounds = g.emojiSound->playCount();
    ASSERT_TRUE(app.Press("EmojiButton0"));
    ASSERT_TRUE(app.Press("EmojiButton3"));
    EXPECT_EQ(Shows(0), g.emojiSprites[2]);
    EXPECT_EQ(Scale(0), 0.0f);
    EXPECT_EQ(g.emojiState[0], 0);
    EXPECT_EQ(g.emojiTimer[0], 0.0f);
    EXPECT_EQ(g.emojiState[1], 2) << "the other display is untouched";
    EXPECT_EQ(g.emojiSound->playCount(), sounds + 1);
    EXPECT_TRUE(ChoicesHidden());
}

TEST_F(Emojis, SecondReceivedEmojiRestartsTheDisplay) {
    g.gameMode = Game::GameMode::multiPlayer;
    g.isMenu = false;  // a game is on screen, so the frame driver grows the display
    g.ShowEmoji(1, 4);
    for (int i = 0; i < 20; ++i) {
        app.runtime->Frame(1.0 / 60);
    }
    EXPECT_GT(Scale(1), 0.2f) << "the first emoji grows";
    const int sounds = g.emojiSound->playCount();
    g.ShowEmoji(1, 6);
    EXPECT_EQ(Shows(1), g.emojiSprites[6]);
    EXPECT_EQ(Scale(1), 0.0f);
    EXPECT_EQ(g.emojiState[1], 0);
    EXPECT_EQ(g.emojiSound->playCount(), sounds + 1);
}

// Rule: a received emoji number with no image is refused and logged; the display is untouched.
TEST_F(Emojis, NumberOutsideTheImagesIsRefused) {
    g.ShowEmoji(1, 1);
    const int sounds = g.emojiSound->playCount();
    for (int bad : {-1, static_cast<int>(g.emojiSprites.size()), 99, INT_MAX, INT_MIN}) {
        Engine::LogCapture log;
        g.emojiState[1] = 2;
        g.ShowEmoji(1, bad);
        EXPECT_EQ(log.Count(Engine::LogLevel::Error, "refused"), 1) << "emoji " << bad;
        EXPECT_EQ(Shows(1), g.emojiSprites[1]) << "emoji " << bad;
        EXPECT_EQ(g.emojiState[1], 2) << "emoji " << bad;
        EXPECT_EQ(g.emojiSound->playCount(), sounds) << "emoji " << bad;
    }
}

TEST_F(Emojis, BackHidesTheWholeBar) {
    ASSERT_TRUE(app.Press("EmojiButton0"));
    g.isMenu = false;
    g.backButton->SetActive(true);
    ASSERT_TRUE(app.Press("BackButton"));
    EXPECT_FALSE(app.Shown("EmojiButton0"));
    EXPECT_TRUE(ChoicesHidden());
    EXPECT_FALSE(app.Shown("Emoji0"));
    EXPECT_FALSE(app.Shown("Emoji1"));
}

}  // namespace
