// A folder of the run's own for the stored settings and the consent answer, removed when the run
// ends: the sim's games never read or change the player's own settings, and saving them works as
// it does for a player.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace Sim {

class RunFolder {
  public:
    RunFolder() {
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        std::string pattern =
            ((ec ? std::filesystem::path("/tmp") : temp) / "double-six-sim-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            dir_ = pattern;
        }
    }
    ~RunFolder() {
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // The settings file in the folder; where no temporary folder can be made, a path that cannot
    // be written, so that the settings stay in memory (and say so once).
    std::string SettingsFile() const {
        return dir_.empty() ? "/dev/null/double-six-sim-settings.json" : dir_ + "/settings.json";
    }

  private:
    std::string dir_;
};

}  // namespace Sim
