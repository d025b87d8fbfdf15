/*
 * Looks for an installed assets folder relative to the running executable, and falls back on the
 * caller's folder when there is none.
 */
#include "Engine/AssetsDir.h"

#include <filesystem>
#include <system_error>

namespace Engine {

std::string AssetsDir(const std::string& builtIn) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // /opt/bin/game gives /opt/share/double-six/assets.
        const std::filesystem::path installed =
            exe.parent_path().parent_path() / "share" / "double-six" / "assets";
        if (std::filesystem::is_regular_file(installed / "settings.json", ec)) {
            return installed.string();
        }
    }
#endif
    return builtIn;
}

}  // namespace Engine
