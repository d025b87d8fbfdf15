/*
 * Hides the button at start and, on a press, asks the consent SDK for its form, logging an error
 * whether the SDK is absent or reports one.
 */
#include "Scripts/PrivacyOptionsButton.h"

#include <optional>

#include "Engine/Consent.h"
#include "Engine/Log.h"
#include "Engine/Runtime.h"

void PrivacyOptionsButton::Start() {
    gameObject()->SetActive(false);
}

void PrivacyOptionsButton::ButtonPressed() {
    Engine::Log::Info("Showing privacy options form.");
    Engine::Runtime& rt = runtime();
    auto report = [](const std::optional<Engine::FormError>& error) {
        if (error) {
            Engine::Log::Error("Error showing privacy options form with error: " + error->message);
        }
    };
    if (!rt.consentInformation) {
        report(Engine::FormError{0, "no consent SDK is attached"});
        return;
    }
    // Captures the runtime and a copy of report but not this, so the answer does not depend on the
    // button still existing.
    rt.consentInformation->ShowPrivacyOptionsForm([&rt, report](std::optional<Engine::FormError> error) {
        rt.Post([report, error] { report(error); });
    });
}
