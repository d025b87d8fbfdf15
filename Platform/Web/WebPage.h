// What the browser page tells the game and does for it: the page's own address, the browser's
// language, the options in the address, a new tab, and the hidden text field that raises a
// phone's keyboard. Browser build only.
#pragma once

#include <functional>
#include <string>

#include "Engine/Haptics.h"

namespace Platform::Web {

// The options a page takes in its address: ?autoplay=one|two&timescale=K&lang=CODE&dpr=D&taps=page&step=S.
struct PageOptions {
    // one|two: bots play local games from the menu on; online: a bot makes this device's choices
    // in an online match that someone else (a test tapping the menu) started; empty: a player plays.
    std::string autoplay;
    // taps=page: the bots do not tap themselves; each tap they want is handed to the page
    // (window.dsTapRequests, CSS pixels), so that a test taps there with real touch events.
    bool pageTaps = false;
    double timeScale = 1;
    std::string lang;            // empty: the browser's language
    double maxPixelRatio = 1.5;  // device pixels drawn per CSS pixel, at most
    // step=S: every drawn frame advances S game seconds, whatever the real time (tests on
    // software rendering, where frames are slow); 0: real time.
    double fixedStep = 0;
    std::string error;  // a value that was refused, and why; the others still hold
};

// Reads the options from a query text such as "?autoplay=one&lang=ar" (percent-decoded).
PageOptions ParsePageOptions(const std::string& query);
// The page's own query text, location.search.
std::string PageQuery();
// location.origin, e.g. "http://192.168.1.20:8080": the services are reached where the page came from.
std::string PageOrigin();
// navigator.language, e.g. "pt-BR"; empty when the browser gives none.
std::string BrowserLanguage();
// Opens the address in a new tab (a pop-up blocker may refuse when no tap led to it).
void OpenInNewTab(const std::string& url);
// `url` moved to the page's own origin: the same path, query and fragment, at `origin` (such as
// "https://games.example:8443"). An origin that is not http or https (a page opened from a file
// has "null"), or a url that is not an http or https address, leaves `url` as it is.
std::string OnOrigin(const std::string& url, const std::string& origin);
// navigator.onLine: false when the browser knows it has no network at all.
bool BrowserOnline();
// Holds the screen awake (a screen wake lock, taken again when the page comes back into view) or
// lets it sleep again; does nothing where the browser offers no wake lock.
void KeepScreenAwake(bool on);

// The vibration of a phone's browser (navigator.vibrate); nothing where it offers none.
class PageHaptics : public Engine::Haptics {
  public:
    void Vibrate(int milliseconds) override;
};

// The page's hidden text field: Show focuses it with `text` (which raises a phone's keyboard),
// every edit is reported through onChanged and the end (Enter, or the field losing focus)
// through onDone.
void ShowKeyboard(const std::string& text, std::function<void(const std::string&)> onChanged,
                  std::function<void()> onDone);
void HideKeyboard();

// Hands a tap the bots want to the page (see PageOptions::pageTaps), in CSS pixels from the top left.
void RequestPageTap(double cssX, double cssY);

}  // namespace Platform::Web
