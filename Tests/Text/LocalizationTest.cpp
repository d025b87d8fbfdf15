#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Engine/Localization.h"
#include "Engine/Log.h"
#include "Engine/SystemLanguage.h"
#include "TextTestSupport.h"

namespace {

using TextTest::TempDir;
using TextTest::WriteFile;

// A key added here must get a text in each language file of the app, or
// EveryLanguageHasATextForEveryKey fails.
const char* const KeysUsedByTheApp[] = {
    "player 1",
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
};

const char* const RequiredLanguages[] = {"en", "ar", "fa", "es", "fr", "de", "pt", "tr", "ru", "hi"};

TEST(LanguageFiles, EveryLanguageHasATextForEveryKey) {
    // Created before the store, so that problems logged while the store is being built are
    // captured too.
    Engine::LogCapture log;
    Engine::Localization store(DS_TEST_ASSETS_DIR);
    for (const char* code : RequiredLanguages) {
        EXPECT_TRUE(store.IsSupported(code)) << "language " << code << " has no file";
    }
    // Goes through the languages the store finds, not just the required ones, so an extra file in
    // the assets must be complete as well.
    for (const auto& code : store.SupportedLanguages()) {
        ASSERT_TRUE(store.Load(code)) << "language " << code << " does not load";
        for (const char* key : KeysUsedByTheApp) {
            const auto text = store.GetText(key);
            EXPECT_TRUE(text && !text->empty())
                << "language " << code << " has no text for \"" << key << "\"";
        }
    }
    EXPECT_TRUE(log.Lines().empty()) << "first problem: "
                                     << (log.Lines().empty() ? "" : log.Lines().front().text);
}

// Persian is written with its own yeh and kaf (U+06CC, U+06A9), not the Arabic ones (U+064A, U+0643),
// which have other shapes and break search and matching.
TEST(LanguageFiles, PersianUsesPersianLetters) {
    Engine::Localization store(DS_TEST_ASSETS_DIR);
    ASSERT_TRUE(store.Load("fa"));
    for (const char* key : KeysUsedByTheApp) {
        // A missing key turns into an empty text and passes here; the test above is the one that
        // reports it.
        const std::string text = store.GetText(key).value_or("");
        // A byte search is enough: in UTF-8 the encoding of one character never matches in the
        // middle of others.
        EXPECT_EQ(text.find("\u064A"), std::string::npos) << "\"" << key << "\" has an Arabic yeh: " << text;
        EXPECT_EQ(text.find("\u0643"), std::string::npos) << "\"" << key << "\" has an Arabic kaf: " << text;
    }
}

// The advert that offers private matches calls the join code by the name the menu gives it, and
// says what it is: six characters, letters and digits, never "six letters" or "six digits".
TEST(LanguageFiles, TheAdvertNamesTheJoinCodeAsTheMenuDoes) {
    struct Case {
        const char* language;
        const char* name;  // the menu's name for the join code, as it stands in the advert
        const char* six;   // "six characters" as the advert says it
    };
    const Case cases[] = {
        {"en", "join code", "six-character"},
        {"de", "Beitrittscode", "sechs Zeichen"},
        {"es", "código de partida", "seis caracteres"},
        {"fr", "code de la partie", "six caractères"},
        {"pt", "código da partida", "seis caracteres"},
        {"tr", "katılım kod", "altı karakter"},
        {"ru", "кодом игры", "шести символов"},
        {"fa", "کد بازی", "شش‌کاراکتری"},
        {"ar", "رمز الانضمام", "ست خانات"},
        {"hi", "जॉइन कोड", "छह अक्षरों"},
    };
    Engine::Localization store(DS_TEST_ASSETS_DIR);
    for (const Case& c : cases) {
        ASSERT_TRUE(store.Load(c.language)) << c.language;
        const std::string advert = store.GetText("advert online body").value_or("");
        EXPECT_NE(advert.find(c.name), std::string::npos)
            << c.language << ": the advert does not call the join code \"" << c.name << "\": " << advert;
        EXPECT_NE(advert.find(c.six), std::string::npos)
            << c.language << ": the advert does not say \"" << c.six << "\": " << advert;
    }
}

// The Portuguese texts are Brazilian throughout, as the game's own texts are.
TEST(LanguageFiles, PortugueseIsBrazilianThroughout) {
    const char* const european[] = {"ecrã",   "telemóvel", "A reconectar", " partilh", "Gerir",
                                    "aceder", "A sua",     "O seu",        "volta já"};
    std::ifstream in(std::string(DS_TEST_ASSETS_DIR) + "/lang/pt.json");
    const nlohmann::json texts = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(texts.is_object());
    for (const auto& [key, value] : texts.items()) {
        const std::string text = value.is_string() ? value.get<std::string>() : "";
        for (const char* word : european) {
            EXPECT_EQ(text.find(word), std::string::npos)
                << "\"" << key << "\" has the European Portuguese \"" << word << "\": " << text;
        }
    }
}

struct MatchCase {
    const char* systemLanguage;
    std::optional<std::string> expected;
};

// A platform language matches the language file with the same language part, whatever its
// region, codeset, separator or case; a language without a file matches nothing.
const MatchCase MatchCases[] = {
    {"en", "en"},
    {"ar", "ar"},
    {"ar_EG.UTF-8", "ar"},
    {"pt-BR", "pt"},
    {"fa", "fa"},
    {"FA_ir", "fa"},
    {"de_DE@euro", "de"},
    {"tr_TR.ISO-8859-9", "tr"},
    {"hi-IN", "hi"},
    {"zh_CN", std::nullopt},
    {"C", std::nullopt},
    {"", std::nullopt},
    {"e", std::nullopt},
    {"english", std::nullopt},
    {"../en", std::nullopt},
};

// The language part has to match as a whole: "e" and "english" find nothing although "en" has a
// file. "../en" finds nothing either, so a name with a path in it does not lead to a file.
TEST(LanguageMatching, SystemLanguageToSupportedCode) {
    Engine::Localization store(DS_TEST_ASSETS_DIR);
    for (const auto& c : MatchCases) {
        EXPECT_EQ(store.GetSupportedLanguage(c.systemLanguage), c.expected)
            << "system language \"" << c.systemLanguage << "\": expected " << c.expected.value_or("(none)")
            << ", got " << store.GetSupportedLanguage(c.systemLanguage).value_or("(none)");
    }
}

// With a language in two forms, the whole tag wins over the language part.
TEST(LanguageMatching, ExactRegionBeforeLanguageOnly) {
    TempDir dir;
    WriteFile(dir.Path() / "lang" / "pt.json", R"({"computer": "Computador"})");
    WriteFile(dir.Path() / "lang" / "pt-BR.json", R"({"computer": "Computador"})");
    Engine::Localization store(dir.Path());
    // The codeset is dropped and "_" counts as "-", so this equals the tag of pt-BR.json. pt_PT
    // has no file of its own and falls back to pt.
    EXPECT_EQ(store.GetSupportedLanguage("pt_BR.UTF-8").value_or("(none)"), "pt-BR");
    EXPECT_EQ(store.GetSupportedLanguage("pt_PT").value_or("(none)"), "pt");
    EXPECT_EQ(store.GetSupportedLanguage("pt").value_or("(none)"), "pt");
    EXPECT_TRUE(store.IsSupported("PT-br"));
    ASSERT_TRUE(store.Load("PT-br"));
    // The code is reported as the file name spells it, not as the caller wrote it.
    EXPECT_EQ(store.LoadedLanguage(), "pt-BR");
}

// Language files of every kind of fault, next to good ones.
const std::filesystem::path& WriteLanguageFiles(const std::filesystem::path& assets) {
    WriteFile(assets / "lang" / "en.json", R"({"computer": "Computer", "name": "Name"})");
    WriteFile(assets / "lang" / "de.json", R"({"computer": "Computer"})");
    // Cut off inside the string, so the JSON never closes.
    WriteFile(assets / "lang" / "ar.json", R"({"computer": "الكمبيو)");
    WriteFile(assets / "lang" / "fr.json", R"(["computer", "Ordinateur"])");
    // One bad value next to a good one: the file still loads, and only the number is left out.
    WriteFile(assets / "lang" / "es.json", R"({"computer": 7, "name": "Nombre"})");
    WriteFile(assets / "lang" / "notes.txt", "not a language");
    return assets;
}

class StoreWithFiles : public testing::Test {
  protected:
    // The order of these members matters: the folder must exist before the files are written, and
    // the log must be capturing before the store is built.
    TempDir dir;
    Engine::LogCapture log;
    Engine::Localization store{WriteLanguageFiles(dir.Path())};
};

TEST_F(StoreWithFiles, ListsOnlyLanguageFiles) {
    // Listing goes by file name and not by content, so the broken ar and fr are included while
    // notes.txt is not. The codes are expected in sorted order.
    EXPECT_EQ(store.SupportedLanguages(), (std::vector<std::string>{"ar", "de", "en", "es", "fr"}));
    EXPECT_TRUE(store.LoadedLanguage().empty());
}

TEST_F(StoreWithFiles, MissingKeyGivesNoTextAndIsLoggedOncePerLanguage) {
    ASSERT_TRUE(store.Load("de"));
    EXPECT_EQ(store.GetText("name"), std::nullopt);
    // Asked twice on purpose: the second lookup must not add another warning.
    EXPECT_EQ(store.GetText("name"), std::nullopt);
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "\"name\""), 1) << "log lines: " << log.Lines().size();
    EXPECT_EQ(store.GetText("computer").value_or("(none)"), "Computer");

    // Loading another language and coming back starts the reporting afresh, so the next miss
    // brings the count from 1 to 2.
    ASSERT_TRUE(store.Load("en"));
    ASSERT_TRUE(store.Load("de"));
    EXPECT_EQ(store.GetText("name"), std::nullopt);
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "\"name\""), 2)
        << "a new load reports its missing keys again";
}

struct BadFileCase {
    const char* code;
    // Compared as a substring, so the rest of the message may be reworded freely.
    const char* logged;  // part of the logged reason
};

// A language that cannot be loaded is refused with a logged reason; the language loaded before
// stays loaded, so the labels keep their texts.
const BadFileCase BadFileCases[] = {
    {"ar", "not valid JSON"},    // truncated
    {"fr", "JSON object"},       // an array
    {"xx", "no language file"},  // no file at all
    {"../lang/en", "no language file"},
    {"notes", "no language file"},  // not a .json file
};

// The "../lang/en" row would reach the good en.json if the code were simply joined to the folder's
// path, yet it must be refused like an unknown code.
TEST_F(StoreWithFiles, BadLanguageFileFailsAndKeepsTheLoadedOne) {
    ASSERT_TRUE(store.Load("en"));
    for (const auto& c : BadFileCases) {
        // Leaves only the messages of this row to be counted.
        log.Clear();
        EXPECT_FALSE(store.Load(c.code)) << "language " << c.code;
        EXPECT_EQ(log.Count(Engine::LogLevel::Warning, c.logged), 1)
            << "language " << c.code << ": expected a log line with \"" << c.logged << "\", got "
            << (log.Lines().empty() ? "nothing" : log.Lines().front().text);
        EXPECT_EQ(store.LoadedLanguage(), "en") << "after language " << c.code;
        EXPECT_EQ(store.GetText("computer").value_or("(none)"), "Computer") << "after language " << c.code;
    }
}

TEST_F(StoreWithFiles, ValueThatIsNoTextIsSkippedAndLogged) {
    ASSERT_TRUE(store.Load("es"));
    EXPECT_EQ(store.GetText("name").value_or("(none)"), "Nombre");
    // Counted before "computer" is looked up, so the warning cannot come from asking for that key.
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "\"computer\""), 1);
    EXPECT_EQ(store.GetText("computer"), std::nullopt);
}

// A folder that does not exist is no error for the caller: the store can still be built and asked,
// and it answers with nothing while logging the problem.
TEST(LocalizationFolder, MissingFolderSupportsNothing) {
    TempDir dir;
    Engine::LogCapture log;
    Engine::Localization store(dir.Path() / "nowhere");
    EXPECT_TRUE(store.SupportedLanguages().empty());
    EXPECT_FALSE(store.Load("en"));
    EXPECT_EQ(store.GetText("computer"), std::nullopt);
    EXPECT_GE(log.Lines().size(), 2u);
}

struct LocaleCase {
    // In these three fields nullptr stands for a variable that is not set and "" for one set to
    // nothing; both are passed over.
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    // The chosen value comes back whole, codeset included. With "POSIX", "C.UTF-8" and "pt_BR" the
    // first two are skipped, the second in spite of its codeset, and "pt_BR" is returned.
    const char* expected;
};

// The first of LC_ALL, LC_MESSAGES and LANG that names a language; "C" and "POSIX" name none.
const LocaleCase LocaleCases[] = {
    {nullptr, nullptr, "ar_EG.UTF-8", "ar_EG.UTF-8"},
    {"fa_IR.UTF-8", "de_DE", "en_US", "fa_IR.UTF-8"},
    {"", "de_DE.UTF-8", "en_US", "de_DE.UTF-8"},
    {"C", nullptr, "fr_FR.UTF-8", "fr_FR.UTF-8"},
    {"POSIX", "C.UTF-8", "pt_BR", "pt_BR"},
    {"C.UTF-8", "POSIX", "C", ""},
    {nullptr, nullptr, nullptr, ""},
};

TEST(SystemLanguage, FromLocaleVariables) {
    for (const auto& c : LocaleCases) {
        // Tells an unset variable from an empty one in the message, and keeps a null pointer from
        // being streamed, which is undefined behaviour.
        const auto show = [](const char* v) {
            return v == nullptr ? std::string("(unset)") : '"' + std::string(v) + '"';
        };
        // The values are passed as arguments, so the test neither depends on the environment it
        // runs in nor changes it.
        EXPECT_EQ(Engine::LanguageFromLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
            << "LC_ALL=" << show(c.lcAll) << " LC_MESSAGES=" << show(c.lcMessages)
            << " LANG=" << show(c.lang);
    }
}

}  // namespace
