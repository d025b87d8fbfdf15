// The settings provided with the build (Assets/settings.json): the version text, the services
// address and what other modules add. A missing or damaged file, or an entry of the wrong type,
// is logged and the defaults stand in; reading never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/AdSettings.h"

namespace Engine {

struct BuildSettings {
    // The app's version text: only lobbies of the same version match.
    std::string version = "1.0";
    // Base address of double-six-services, "http://HOST:PORT".
    std::string servicesAddress = "http://127.0.0.1:8080";
    // Seconds a private match's host may leave the app (to send the join code) with the match kept
    // open; a longer absence leaves it as a pause in the menu does.
    float hostPauseSeconds = 180;
    // The advert unit, the test devices, the privacy-policy page and the advert SDKs' own settings.
    AdSettings ads;

    static BuildSettings Load(const std::filesystem::path& file);
    static BuildSettings Parse(std::string_view json, std::string_view where = "settings");
};

// An "http://HOST[:PORT][/...]" address taken apart; false (with a reason) when it is not one.
struct ServicesAddress {
    std::string host;
    uint16_t port = 80;
    bool secure = false;  // https
    static bool Parse(std::string_view address, ServicesAddress& out, std::string* why = nullptr);
    // True when host is this machine's loopback ("127.x.y.z", "localhost", "::1").
    bool IsLoopback() const;
};

}  // namespace Engine
