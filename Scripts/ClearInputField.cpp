/*
 * Empties an input field when it is selected, if the loaded language's code begins with ar or fa.
 */
#include "Scripts/ClearInputField.h"

#include <string>

#include "Engine/Components.h"
#include "Engine/Localization.h"

void ClearInputField::OnSelect() {
    if (input == nullptr || localization == nullptr) {
        return;
    }
    std::string code = localization->LoadedLanguage();
    for (char& c : code) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Only the prefix counts: ar-EG, lowered to ar-eg, matches.
    if (code.starts_with("ar") || code.starts_with("fa")) {
        input->SetText("");
    }
}
