/*
 * Mirrors a map of int and text settings in a JSON file. The constructor loads the file once;
 * after that the getters read only the map, while the setters change the map and then rewrite the
 * whole file through Save. The onDisk_ flag ties the two together: it turns true after a load
 * without bad entries or a successful save, and lets a setter skip the write when the value is
 * unchanged. While it is false, setting an equal value writes again.
 */
#include "Engine/PlayerPrefs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Engine/Log.h"
#include "Engine/SafeFile.h"

namespace Engine {
namespace {

using Json = nlohmann::json;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Why a parsed document cannot be the settings, or empty when it can.
std::string Unusable(const Json& doc) {
    // A failed parse yields a discarded value, which is not an object either, so this test comes
    // first to give the more exact reason.
    if (doc.is_discarded()) {
        return "is not valid JSON";
    }
    if (!doc.is_object()) {
        return "does not hold a JSON object";
    }
    return {};
}

// The type counts as well as the range: 3.0 parses as a float and is refused, and 3000000000 is
// refused because it exceeds INT_MAX (2147483647).
bool IsStoredInt(const Json& value) {
    return (value.is_number_integer() && value.get<std::int64_t>() >= INT_MIN &&
            value.get<std::int64_t>() <= INT_MAX) ||
           (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT_MAX);
}

// The first entry that is neither a whole number nor a text, described; empty when there is none.
std::string BadEntry(const Json& doc) {
    // The library's default object keeps its keys sorted, so the entry reported is the first by
    // key, not by position in the file.
    for (const auto& [key, value] : doc.items()) {
        if (!IsStoredInt(value) && !value.is_string()) {
            return "holds \"" + key + "\" as " + value.type_name() + ", not a whole number or a text";
        }
    }
    return {};
}

}  // namespace

std::filesystem::path PlayerPrefs::DefaultPath() {
    const std::filesystem::path leaf = std::filesystem::path("double-six") / "settings.json";
    // Relative XDG_CONFIG_HOME values are to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / leaf;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".config" / leaf;
    }
    return leaf;
}

PlayerPrefs::PlayerPrefs() : PlayerPrefs(DefaultPath()) {}

PlayerPrefs::PlayerPrefs(std::filesystem::path file) : file_(std::move(file)) {
    Load();
}

void PlayerPrefs::Load() {
    std::error_code ec;
    const auto status = std::filesystem::status(file_, ec);
    // Tested before ec, because status may report a missing path through ec as well, and a first
    // start must not log a warning.
    if (status.type() == std::filesystem::file_type::not_found) {
        return;  // first start: every key reads as its default
    }
    // The file stays where it is here, unlike in the failures below. onDisk_ remains false, so the
    // next set attempts a write.
    if (ec) {
        Log::Warning("settings: cannot look at " + file_.string() + ": " + ec.message() + "; using defaults");
        return;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        SetAside("is not a regular file");
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in.is_open()) {
        SetAside("cannot be opened: " + ErrnoText(errno));
        return;
    }
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        SetAside("cannot be read");
        return;
    }
    // With exceptions off, bad input comes back as a discarded value for Unusable to catch. An
    // empty file is not valid JSON and takes that path too.
    const Json doc = Json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (const std::string reason = Unusable(doc); !reason.empty()) {
        SetAside(reason);
        return;
    }
    // A damaged entry sets the file aside as it is, but the entries that can be read stay in use.
    if (const std::string reason = BadEntry(doc); !reason.empty()) {
        // onDisk_ stays false on this branch, so the next set writes the kept entries to file_
        // even when its value is unchanged.
        SetAside(reason + "; the other settings are kept");
    } else {
        onDisk_ = true;
    }
    for (const auto& [key, value] : doc.items()) {
        if (value.is_string()) {
            values_.emplace(key, value.get<std::string>());
        } else if (IsStoredInt(value)) {
            values_.emplace(key, value.get<int>());
        }
    }
}

void PlayerPrefs::SetAside(std::string_view reason) {
    // SetFileAside runs while the message is being built and its result becomes part of the text,
    // so removing this log call would also stop the file from being set aside. The reason must
    // read on from the path, as in "is not valid JSON".
    Log::Warning("settings: " + file_.string() + " " + std::string(reason) + "; " + SetFileAside(file_) +
                 "; using defaults");
}

int PlayerPrefs::GetInt(std::string_view key, int defaultValue) const {
    // The map's std::less<> lets find take the string_view directly, without building a
    // std::string.
    const auto it = values_.find(key);
    if (it == values_.end() || !std::holds_alternative<int>(it->second)) {
        return defaultValue;
    }
    return std::get<int>(it->second);
}

std::string PlayerPrefs::GetString(std::string_view key, std::string_view defaultValue) const {
    const auto it = values_.find(key);
    if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) {
        return std::string(defaultValue);
    }
    return std::get<std::string>(it->second);
}

void PlayerPrefs::SetInt(std::string_view key, int value) {
    // Variants of different types compare unequal, so setting 1 over a stored text "1" replaces it
    // and saves. Without the onDisk_ test, repeating a set after a failed save would not retry the
    // write.
    if (const auto it = values_.find(key); onDisk_ && it != values_.end() && it->second == Value(value)) {
        return;
    }
    values_.insert_or_assign(std::string(key), Value(value));
    Save();
}

void PlayerPrefs::SetString(std::string_view key, std::string_view value) {
    if (const auto it = values_.find(key); onDisk_ && it != values_.end() &&
                                           std::holds_alternative<std::string>(it->second) &&
                                           std::get<std::string>(it->second) == value) {
        return;
    }
    values_.insert_or_assign(std::string(key), Value(std::string(value)));
    Save();
}

void PlayerPrefs::DeleteKey(std::string_view key) {
    if (const auto it = values_.find(key); it != values_.end()) {
        values_.erase(it);
    }
    // Runs even when the key was absent, so deleting an unknown key still rewrites the file.
    Save();
}

bool PlayerPrefs::HasKey(std::string_view key) const {
    return values_.find(key) != values_.end();
}

bool PlayerPrefs::Save() {
    // The document is built afresh from values_, so entries that Load skipped are not in the new
    // file.
    Json doc = Json::object();
    for (const auto& entry : values_) {
        const std::string& key = entry.first;
        std::visit([&doc, &key](const auto& v) { doc[key] = v; }, entry.second);
    }
    // A text that is not valid UTF-8 (a typed name, say) is written with U+FFFD, not refused.
    const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

    // A result that holds something is the reason for the failure; an empty one means the text was
    // written.
    if (const auto failure = WriteFileAtomically(file_, text)) {
        onDisk_ = false;
        return SaveFailed(*failure);
    }
    saveFailing_ = false;
    onDisk_ = true;
    return true;
}

// Returns false in every case so that Save can pass the result straight on; the flag only limits
// the logging.
bool PlayerPrefs::SaveFailed(const std::string& reason) {
    if (!saveFailing_) {
        saveFailing_ = true;
        Log::Warning("settings: cannot save " + file_.string() + ": " + reason +
                     "; the values stay in memory only");
    }
    return false;
}

}  // namespace Engine
