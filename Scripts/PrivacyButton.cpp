/*
 * Opens the configured privacy-policy address, or the default settings' one when the runtime holds
 * none, after checking its scheme and that the platform has an opener.
 */
#include "Scripts/PrivacyButton.h"

#include <string>

#include "Engine/AdSettings.h"
#include "Engine/Log.h"
#include "Engine/Runtime.h"

namespace {
// The page is handed to the system's opener, which would also start programs for other schemes.
bool IsWebAddress(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}
}  // namespace

void PrivacyButton::ButtonPressed() {
    // Must stay alive to the end of the method, since settings and url may refer into it.
    const Engine::AdSettings defaults;
    const Engine::AdSettings& settings = runtime().adSettings ? *runtime().adSettings : defaults;
    const std::string& url = settings.privacyPolicyUrl;
    if (!IsWebAddress(url)) {
        Engine::Log::Error("the privacy-policy address \"" + url +
                           "\" is not an http or https address; not opened");
        return;
    }
    if (!runtime().openURL) {
        Engine::Log::Warning("cannot open " + url + ": this platform opens no web addresses");
        return;
    }
    runtime().openURL(url);
}
