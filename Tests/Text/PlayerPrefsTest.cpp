/*
 * Checks the settings store on real files: values go in through one PlayerPrefs object, and what
 * was kept shows in a second object on the same path, in the raw text on disk and in the captured
 * log. The fixture gives each of its tests a new folder and log capture, so counts of files and
 * log lines belong to that test alone. Files that are unusable as a whole run through a
 * parameterized suite on the same fixture. Single bad entries, failed writes and the default path,
 * which needs no file, have tests of their own.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Log.h"
#include "Engine/PlayerPrefs.h"
#include "TextTestSupport.h"

namespace {

namespace fs = std::filesystem;
using TextTest::ReadFile;
using TextTest::TempDir;
using TextTest::WriteFile;

// The directory iterator gives entries in no fixed order, so the names are sorted before tests
// compare or index them.
std::vector<std::string> FileNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A comma goes in only once something has been written: two names give "[a, b]", none gives "[]".
std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        out += (out.empty() ? "" : ", ") + n;
    }
    return "[" + out + "]";
}

class PlayerPrefsTest : public testing::Test {
  protected:
    // The temporary folder starts without "double-six", so a test that does not call WriteFile
    // first also checks that the store creates the missing folder.
    fs::path File() const { return dir.Path() / "double-six" / "settings.json"; }
    // Each call builds a new object on the same path, so a value read from it right after opening
    // came from the disk and not from an earlier object's memory.
    Engine::PlayerPrefs Open() { return Engine::PlayerPrefs(File()); }

    TempDir dir;
    Engine::LogCapture log;
};

TEST_F(PlayerPrefsTest, ValuesSurviveARestart) {
    {
        // The inner scope destroys this object before the file is opened again, as the end of the
        // program would.
        auto prefs = Open();
        prefs.SetString("language", "fa");
        // Stored as 0 but read back below with the default 1, so a lost entry cannot pass for a
        // saved one.
        prefs.SetInt("AudioOn", 0);
        prefs.SetString("Player1Name", "\u0639\u0644\u06CC");
        // Quotes and the line break must be escaped in JSON, and the braces must not be taken for
        // structure.
        prefs.SetString("Player2Name", "Ben \"the\" {tile} man\n");
        // The lowest 32-bit int, written as a subtraction because 2147483648 alone does not fit an
        // int.
        prefs.SetInt("Big", -2147483647 - 1);
    }
    auto prefs = Open();
    EXPECT_EQ(prefs.GetString("language"), "fa");
    EXPECT_EQ(prefs.GetInt("AudioOn", 1), 0);
    EXPECT_EQ(prefs.GetString("Player1Name"), "\u0639\u0644\u06CC");
    EXPECT_EQ(prefs.GetString("Player2Name"), "Ben \"the\" {tile} man\n");
    EXPECT_EQ(prefs.GetInt("Big"), -2147483647 - 1);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().text;
}

// Every start stores the language again: a value the file already holds is not written again
// (no disk sync), while a changed one, or one the file lost to a damaged entry, is.
TEST_F(PlayerPrefsTest, SettingAValueTheFileHoldsWritesNothing) {
    {
        auto prefs = Open();
        prefs.SetString("language", "de");
        prefs.SetInt("AudioOn", 1);
    }
    // The same settings written by hand in another layout: a rewrite would change the text.
    const std::string byHand = "{\"AudioOn\": 1, \"language\": \"de\"}";
    WriteFile(File(), byHand);
    {
        auto prefs = Open();
        prefs.SetString("language", "de");
        prefs.SetInt("AudioOn", 1);
        EXPECT_EQ(ReadFile(File()), byHand) << "unchanged values were written again";
        prefs.SetInt("AudioOn", 0);
        // The file is read while prefs is still open, so the set itself must have written it, not
        // the destructor. A missing key would give -1 and fail.
        EXPECT_EQ(nlohmann::json::parse(ReadFile(File())).value("AudioOn", -1), 0);
        prefs.SetString("language", "fr");
        EXPECT_EQ(nlohmann::json::parse(ReadFile(File())).value("language", ""), "fr");
    }
    // A damaged entry sets the file aside: the same value must be written to a new file.
    WriteFile(File(), "{\"AudioOn\": true, \"language\": \"fr\"}");
    {
        auto prefs = Open();
        prefs.SetString("language", "fr");
        // Opening moved the damaged file away, so a file here proves that the set wrote one
        // although "fr" was already in memory. It stops the test because parsing the empty text of
        // a missing file would throw.
        ASSERT_TRUE(fs::exists(File()));
        EXPECT_EQ(nlohmann::json::parse(ReadFile(File())).value("language", ""), "fr");
    }
}

TEST_F(PlayerPrefsTest, DeletedKeyStaysDeleted) {
    {
        auto prefs = Open();
        prefs.SetString("Player1Name", "Ann");
        prefs.SetString("Player2Name", "Ben");
        prefs.DeleteKey("Player1Name");
        // Deleting a key that was never set must do no harm to the others.
        prefs.DeleteKey("NeverThere");
        EXPECT_FALSE(prefs.HasKey("Player1Name"));
    }
    auto prefs = Open();
    EXPECT_FALSE(prefs.HasKey("Player1Name"));
    EXPECT_EQ(prefs.GetString("Player1Name", "none"), "none");
    EXPECT_EQ(prefs.GetString("Player2Name"), "Ben");
}

// Missing keys, and keys that hold the other type, read as the caller's default.
TEST_F(PlayerPrefsTest, DefaultsForMissingAndMistypedKeys) {
    auto prefs = Open();
    EXPECT_EQ(prefs.GetInt("AudioOn", 1), 1);
    EXPECT_EQ(prefs.GetString("language", ""), "");
    EXPECT_FALSE(prefs.HasKey("language"));
    // Each key gets the type the other one normally has.
    prefs.SetString("AudioOn", "0");
    prefs.SetInt("language", 3);
    // The text "0" is not converted: the result is the default 1, not 0.
    EXPECT_EQ(prefs.GetInt("AudioOn", 1), 1);
    EXPECT_EQ(prefs.GetString("language", "en"), "en");
    EXPECT_TRUE(log.Lines().empty()) << "missing keys are no fault: " << log.Lines().front().text;
}

TEST_F(PlayerPrefsTest, SavingLeavesOnlyTheSettingsFile) {
    auto prefs = Open();
    for (int i = 0; i < 5; ++i) {
        // The values run 0, 1, 0, 1, 0, so each call changes the setting and forces a write; the
        // last one leaves 0.
        prefs.SetInt("AudioOn", i % 2);
    }
    // A temporary file left behind by any of the five saves would show up as a second name.
    EXPECT_EQ(FileNames(File().parent_path()), std::vector<std::string>{"settings.json"})
        << "files: " << Joined(FileNames(File().parent_path()));
    // With exceptions off, bad text gives a discarded value, which is_object() rejects, so the
    // failure can print the file.
    const auto doc = nlohmann::json::parse(ReadFile(File()), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << ReadFile(File());
    EXPECT_EQ(doc.value("AudioOn", -1), 0);
}

TEST_F(PlayerPrefsTest, NameThatIsNotUtf8IsStillSaved) {
    {
        auto prefs = Open();
        // The byte FF cannot occur in UTF-8, and JSON text must be UTF-8. The setting stored after
        // it shows that one bad name does not block later saves.
        prefs.SetString("Player1Name", "Ann\xFF");
        prefs.SetInt("AudioOn", 0);
    }
    auto prefs = Open();
    EXPECT_EQ(prefs.GetInt("AudioOn", 1), 0);
    // EF BF BD is U+FFFD, the replacement character, standing in for the one bad byte.
    EXPECT_EQ(prefs.GetString("Player1Name"), "Ann\xEF\xBF\xBD");
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().text;
}

// The name becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct CorruptCase {
    const char* name;
    const char* content;
    const char* reason;  // part of the logged line
};

// GoogleTest finds this by argument-dependent lookup and prints the short name in place of the raw
// content.
void PrintTo(const CorruptCase& c, std::ostream* os) {
    *os << c.name;
}

// A settings file that is no usable settings object is moved aside as settings.json.corrupt-<time>
// with its content intact, the reason is logged, the defaults apply, and the next change writes a
// fresh file.
const CorruptCase CorruptCases[] = {
    {"Truncated", R"({"language": "ar", "Audio)", "not valid JSON"},
    {"Garbage", "\x01\x02\xFF binary garbage", "not valid JSON"},
    {"Empty", "", "not valid JSON"},
    {"NotAnObject", R"(["language", "ar"])", "JSON object"},
    {"BadUtf8InText", "{\"Player1Name\": \"Ann\xC0\"}", "not valid JSON"},
};

class CorruptSettingsTest : public PlayerPrefsTest, public testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptSettingsTest, IsSetAsideAndDefaultsApply) {
    const CorruptCase& c = GetParam();
    // The file must be there before Open(), because the store reads it on opening.
    WriteFile(File(), c.content);

    auto prefs = Open();
    EXPECT_EQ(prefs.GetString("language", "(default)"), "(default)");
    EXPECT_EQ(prefs.GetInt("AudioOn", 1), 1);
    // Opening logs one line and the two reads above add none. A failure stops the test here, as
    // the checks below index the first line.
    ASSERT_EQ(log.Lines().size(), 1u) << "content: " << c.content;
    EXPECT_NE(log.Lines()[0].text.find(c.reason), std::string::npos)
        << "expected the reason \"" << c.reason << "\" in: " << log.Lines()[0].text;

    // One name means that the file was moved, not copied, and that opening alone creates no new
    // settings file.
    const auto names = FileNames(File().parent_path());
    ASSERT_EQ(names.size(), 1u) << "files: " << Joined(names);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(names[0].rfind("settings.json.corrupt-", 0), 0u) << "files: " << Joined(names);
    EXPECT_NE(log.Lines()[0].text.find(names[0]), std::string::npos)
        << "the log names the new file: " << log.Lines()[0].text;
    EXPECT_EQ(ReadFile(File().parent_path() / names[0]), c.content);

    prefs.SetInt("AudioOn", 0);
    // Read through a second object with the default 1, so the 0 must come from the fresh file.
    EXPECT_EQ(Open().GetInt("AudioOn", 1), 0);
    EXPECT_EQ(log.Lines().size(), 1u) << "the fresh file reads without complaint";
}

INSTANTIATE_TEST_SUITE_P(PlayerPrefs, CorruptSettingsTest, testing::ValuesIn(CorruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose entries are readable but for some of the wrong type is set aside as it is, the
// reason is logged, and every readable entry stays in use (and is written to the fresh file).
TEST_F(PlayerPrefsTest, ADamagedEntryIsSetAsideButTheOtherSettingsAreKept) {
    struct Case {
        const char* name;
        const char* content;
        const char* reason;
    };
    const Case cases[] = {
        {"fraction for an int", R"({"Player1Name": "Ann", "AudioOn": 0.5})", "\"AudioOn\""},
        {"boolean for an int", R"({"Player1Name": "Ann", "AudioOn": true})", "\"AudioOn\""},
        {"nested object", R"({"Player1Name": "Ann", "language": {"code": "ar"}})", "\"language\""},
        {"int out of range", R"({"Player1Name": "Ann", "AudioOn": 4294967296})", "\"AudioOn\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The turn before leaves a set-aside file and a fresh one; either would break the count of
        // one file below. The log is cleared for the same reason.
        std::filesystem::remove_all(File().parent_path());
        std::filesystem::create_directories(File().parent_path());
        log.Clear();
        WriteFile(File(), c.content);
        auto prefs = Open();
        EXPECT_EQ(prefs.GetString("Player1Name", "(default)"), "Ann") << "the readable entry is kept";
        // The default is 1 so that a forced conversion shows: 0.5 cut to an int, or 4294967296
        // (2^32) cut to 32 bits, would both give 0.
        EXPECT_EQ(prefs.GetInt("AudioOn", 1), 1);
        EXPECT_EQ(prefs.GetString("language", "(default)"), "(default)");
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].text.find(c.reason), std::string::npos) << log.Lines()[0].text;
        const auto names = FileNames(File().parent_path());
        ASSERT_EQ(names.size(), 1u) << "files: " << Joined(names);
        EXPECT_EQ(ReadFile(File().parent_path() / names[0]), c.content)
            << "the damaged file is kept as it was";
        // Only AudioOn is set here, yet Player1Name must reach the fresh file too, so a save
        // writes all kept entries and not just the changed one.
        prefs.SetInt("AudioOn", 0);
        auto again = Open();
        EXPECT_EQ(again.GetString("Player1Name", ""), "Ann");
        EXPECT_EQ(again.GetInt("AudioOn", 1), 0);
    }
}

// Two opens in quick succession can get the same time in the new name, and a plain rename would
// then replace the first file with the second.
TEST_F(PlayerPrefsTest, TwoCorruptFilesInOneSecondAreBothKept) {
    WriteFile(File(), "first");
    Open();
    WriteFile(File(), "second");
    Open();
    const auto names = FileNames(File().parent_path());
    ASSERT_EQ(names.size(), 2u) << "files: " << Joined(names);
    // Comparing the contents with each other avoids relying on which of the two names sorts first.
    EXPECT_NE(ReadFile(File().parent_path() / names[0]), ReadFile(File().parent_path() / names[1]));
}

// Changes that cannot be written are kept in memory and the app goes on; the failure is logged once
// until a save succeeds again.
TEST_F(PlayerPrefsTest, FolderUnderARegularFileKeepsValuesInMemory) {
    // A regular file in the folder's place makes creating the path fail even for root, which
    // folder permissions would not.
    const fs::path blocker = dir.Path() / "blocker";
    WriteFile(blocker, "a file where the folder should be");
    Engine::PlayerPrefs prefs(blocker / "double-six" / "settings.json");
    prefs.SetInt("AudioOn", 0);
    prefs.SetString("Player1Name", "Ann");
    EXPECT_FALSE(prefs.Save());
    EXPECT_EQ(prefs.GetInt("AudioOn", 1), 0);
    EXPECT_EQ(prefs.GetString("Player1Name"), "Ann");
    // Two sets and one explicit save have failed by now, yet only the first failure is logged.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].text.find("cannot save"), std::string::npos) << log.Lines()[0].text;
    EXPECT_NE(log.Lines()[0].text.find("in memory"), std::string::npos) << log.Lines()[0].text;

    fs::remove(blocker);
    // No value is set after the obstacle goes, so this save must write the changes still held in
    // memory.
    EXPECT_TRUE(prefs.Save());
    EXPECT_EQ(Engine::PlayerPrefs(blocker / "double-six" / "settings.json").GetString("Player1Name"), "Ann");
    // The blocker path is a folder with contents by now, so it takes remove_all to put a file
    // there again.
    fs::remove_all(blocker);
    WriteFile(blocker, "blocked again");
    // AudioOn goes from 0 to 1: an unchanged value would try no write and log nothing.
    prefs.SetInt("AudioOn", 1);
    EXPECT_EQ(log.Lines().size(), 2u) << "a new failure after a success is logged again";
}

TEST_F(PlayerPrefsTest, ReadOnlyFolderKeepsValuesInMemory) {
    const fs::path folder = File().parent_path();
    {
        auto prefs = Open();
        prefs.SetInt("AudioOn", 1);
    }
    // Mode 0500 lets the owner list and enter the folder but not add, rename or remove entries in
    // it.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    const fs::path probe = folder / "probe";
    // Root can create files despite the mode, and then the save would succeed; the probe finds
    // this out by trying.
    if (FILE* f = std::fopen(probe.c_str(), "w")) {
        std::fclose(f);
        std::remove(probe.c_str());
        ::chmod(folder.c_str(), 0700);
        GTEST_SKIP() << "running with rights that ignore folder permissions (root)";
    }
    auto prefs = Open();
    prefs.SetInt("AudioOn", 0);
    EXPECT_EQ(prefs.GetInt("AudioOn", 1), 0);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].text.find("cannot save"), std::string::npos) << log.Lines()[0].text;
    ::chmod(folder.c_str(), 0700);
    // The default is 0, so the 1 comes from the file. This also rules out overwriting in place,
    // which the folder's mode alone would not stop.
    EXPECT_EQ(Open().GetInt("AudioOn", 0), 1) << "the old file is untouched";
    EXPECT_EQ(FileNames(folder), std::vector<std::string>{"settings.json"})
        << "files: " << Joined(FileNames(folder));
}

// For the two variables nullopt means unset, which is a different case from set but empty.
struct PathCase {
    const char* name;
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> home;
    std::string expected;
};

// Scoped environment change, undone on destruction.
class EnvVar {
  public:
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left empty.
    ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config, else the working folder.
const PathCase PathCases[] = {
    {"Xdg", "/xdg", "/home/ann", "/xdg/double-six/settings.json"},
    {"NoXdg", std::nullopt, "/home/ann", "/home/ann/.config/double-six/settings.json"},
    {"EmptyXdg", "", "/home/ann", "/home/ann/.config/double-six/settings.json"},
    {"RelativeXdg", "conf", "/home/ann", "/home/ann/.config/double-six/settings.json"},
    {"Nothing", std::nullopt, std::nullopt, "double-six/settings.json"},
};

// The variables change on each turn within one process, so DefaultPath must read them on every
// call and not remember its first answer.
TEST(PlayerPrefsPath, FollowsTheUsersConfigurationFolder) {
    for (const auto& c : PathCases) {
        EnvVar xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(Engine::PlayerPrefs::DefaultPath().string(), c.expected) << c.name;
    }
}

}  // namespace
