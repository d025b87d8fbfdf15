// Small files written so that a crash or a full disk never leaves a half-written one: a temporary
// file in the same folder, flushed to disk, then renamed over the old one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Engine {

// Writes `content` to `file` atomically, creating its folder; on failure returns the reason and
// leaves the old file as it was.
std::optional<std::string> WriteFileAtomically(const std::filesystem::path& file, std::string_view content);

// Renames a damaged `file` to "<file>.corrupt-<unix time>" (with "-2", "-3", ... when taken) and
// returns a sentence for the log saying where it went, or why it could not be moved.
std::string SetFileAside(const std::filesystem::path& file);

}  // namespace Engine
