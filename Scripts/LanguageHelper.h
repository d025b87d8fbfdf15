#pragma once

#include <string>

namespace Engine {
class ArabicShaper;
class Localization;
class PlayerPrefs;
}  // namespace Engine

// Display texts: localised texts by key, and typed names, shaped for Arabic and Persian.
// Shaping is on exactly when the stored "language" is "ar" or "fa". Main thread only.
class LanguageHelper {
  public:
    LanguageHelper() = delete;

    // The scene binds the app's localisation store, settings and shaper once at start-up; they are
    // not owned and must outlive every call. Binding nulls unbinds.
    static void Bind(Engine::Localization* store, Engine::PlayerPrefs* prefs,
                     const Engine::ArabicShaper* shaper);

    // The text of key s in the loaded language, shaped for display; "" when the key has no text or
    // nothing is bound.
    static std::string GetTextValue(const std::string& s);

    // s prepared for display, for names typed by the player.
    static std::string JoinText(const std::string& s);

    // The text of key s as the language file holds it, not shaped; "" when it has none.
    static std::string GetRawTextValue(const std::string& s);
    // A name, a blank and the text of key s, shaped as one line, so that in Arabic and Persian it
    // does not read in reverse. A name already shaped for display (as typed names are) is kept as
    // it is and placed where the whole line's shaping would put it.
    static std::string NameAndText(const std::string& name, const std::string& key);
    // The text of key s with its "{0}" replaced by the number n, shaped as one line (so Arabic and
    // Persian show it in their own digits).
    static std::string TextWithNumber(const std::string& s, int n);
};
