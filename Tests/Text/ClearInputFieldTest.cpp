/*
 * Checks when selecting a name field wipes its text. The fixture writes small language files,
 * opens a Localization store on them and connects the field's onSelect to
 * ClearInputField::OnSelect, so a Select() in a test runs the component against whichever language
 * is loaded. The remaining cases take away the language, the store or the field in turn.
 */
#include <string>

#include <gtest/gtest.h>

#include "Engine/Components.h"
#include "Engine/Localization.h"
#include "Engine/Runtime.h"
#include "Scripts/ClearInputField.h"
#include "TextTestSupport.h"

namespace {

using TextTest::TempDir;
using TextTest::WriteFile;

// Hands back its argument so that it can run inside the initializer of the store, which puts the
// files on disk before the store looks at the folder.
const std::filesystem::path& WriteLanguageFiles(const std::filesystem::path& assets) {
    for (const char* code : {"en", "ar", "fa", "Fa-IR", "de", "AR-EG"}) {
        WriteFile(assets / "lang" / (std::string(code) + ".json"), R"({"name": "x"})");
    }
    return assets;
}

// A name field with the component on it, as the screen layout builds it.
class ClearInputFieldTest : public testing::Test {
  protected:
    ClearInputFieldTest() {
        Engine::SceneObject* object = runtime.CreateObject("player1Name");
        field = object->AddComponent<Engine::InputField>();
        clear = object->AddComponent<ClearInputField>();
        clear->input = field;
        clear->localization = &store;
        field->onSelect = [this](Engine::InputField&) { clear->OnSelect(); };
    }

    // Must stay above store: members are initialized in declaration order, and the store's
    // initializer writes into this folder.
    TempDir dir;
    Engine::Localization store{WriteLanguageFiles(dir.Path())};
    Engine::Runtime runtime;
    Engine::InputField* field = nullptr;
    ClearInputField* clear = nullptr;
};

struct TapCase {
    const char* loaded;
    bool empties;
};

// A tap empties the field exactly when the loaded language's code, in lower case, begins with
// "ar" or "fa".
const TapCase TapCases[] = {
    {"en", false}, {"de", false}, {"ar", true}, {"fa", true}, {"Fa-IR", true}, {"AR-EG", true},
};

TEST_F(ClearInputFieldTest, TapEmptiesTheFieldInArabicAndPersian) {
    for (const auto& c : TapCases) {
        ASSERT_TRUE(store.Load(c.loaded)) << c.loaded;
        // Set again for each language, since the row before may have emptied the field.
        field->SetText("Ann");
        field->Select();
        EXPECT_EQ(field->text(), c.empties ? "" : "Ann")
            << "loaded language " << c.loaded << ": expected the field " << (c.empties ? "emptied" : "kept");
    }
}

TEST_F(ClearInputFieldTest, NothingLoadedOrUnwiredDoesNothing) {
    field->SetText("Ann");
    field->Select();
    EXPECT_EQ(field->text(), "Ann") << "no language loaded";
    ASSERT_TRUE(store.Load("ar"));
    // Arabic is loaded by now, so the missing pointer alone is what keeps the text. The same holds
    // for input below.
    clear->localization = nullptr;
    clear->OnSelect();
    EXPECT_EQ(field->text(), "Ann");
    clear->localization = &store;
    clear->input = nullptr;
    clear->OnSelect();
    EXPECT_EQ(field->text(), "Ann");
}

}  // namespace
