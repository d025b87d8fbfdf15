#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace Engine {

// The persistent key-value store of the player's settings: whole numbers and texts by key, kept in
// one JSON file. Every change is written at once, atomically (a temporary file in the same folder,
// flushed to disk, then renamed over the old one). A file that cannot be read or parsed is set aside
// as "<file>.corrupt-<unix time>" and the store starts empty; a file that cannot be written leaves
// the values in memory. Both are logged as warnings, never thrown. Main thread only.
class PlayerPrefs {
  public:
    // "$XDG_CONFIG_HOME/double-six/settings.json", else "$HOME/.config/double-six/settings.json",
    // else "double-six/settings.json" under the working folder.
    static std::filesystem::path DefaultPath();

    // Reads the file at DefaultPath().
    PlayerPrefs();
    // Reads file; a missing file is an empty store.
    explicit PlayerPrefs(std::filesystem::path file);

    // The stored value, or defaultValue when key is missing or holds the other type.
    int GetInt(std::string_view key, int defaultValue = 0) const;
    std::string GetString(std::string_view key, std::string_view defaultValue = {}) const;

    // Stored at once; a value equal to the one the file already holds is not written again.
    void SetInt(std::string_view key, int value);
    void SetString(std::string_view key, std::string_view value);
    void DeleteKey(std::string_view key);
    bool HasKey(std::string_view key) const;

    // Writes every value to the file; false when it could not, logged once until a save succeeds
    // again (an unwritable folder would otherwise log every change). Set and Delete call it.
    bool Save();

    const std::filesystem::path& Path() const { return file_; }

  private:
    using Value = std::variant<int, std::string>;

    void Load();
    void SetAside(std::string_view reason);
    bool SaveFailed(const std::string& reason);

    std::filesystem::path file_;
    std::map<std::string, Value, std::less<>> values_;
    bool saveFailing_ = false;
    // The file holds exactly values_ (read whole, or written since): setting a value it already
    // holds writes nothing, so a start-up that stores what is stored costs no disk sync.
    bool onDisk_ = false;
};

}  // namespace Engine
