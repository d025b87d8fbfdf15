/*
 * Joins the C++ game to the page's JavaScript in both directions. Calls out go through small EM_JS
 * functions, and text they return is heap memory that Take copies and frees. Edits and the end of
 * typing come back through two exported C functions, which pass them to the one stored pair of
 * callbacks. ShowKeyboard replaces that pair, and the end of typing clears it.
 */
#include "Platform/Web/WebPage.h"

#include <cstdlib>
#include <utility>

#include <emscripten.h>
#include <emscripten/em_js.h>

namespace {

std::function<void(const std::string&)> g_onChanged;
std::function<void()> g_onDone;

}  // namespace

// The page calls these when the hidden text field changes or is left.
extern "C" {
EMSCRIPTEN_KEEPALIVE void ds_keyboard_changed(const char* text) {
    if (g_onChanged) {
        g_onChanged(text ? text : "");
    }
}
EMSCRIPTEN_KEEPALIVE void ds_keyboard_done() {
    // Both callbacks are cleared before this one runs, so it may call ShowKeyboard again without
    // losing the new pair.
    auto done = std::move(g_onDone);
    g_onChanged = nullptr;
    g_onDone = nullptr;
    if (done) {
        done();
    }
}
}

// clang-format off
EM_JS(char*, ds_js_page_query, (), {
    return allocateUTF8(location.search || "");
});
EM_JS(char*, ds_js_page_origin, (), {
    return allocateUTF8(location.origin || "");
});
EM_JS(char*, ds_js_browser_language, (), {
    var lang = (typeof navigator !== "undefined" && navigator.language) ? navigator.language : "";
    return allocateUTF8(lang);
});
EM_JS(void, ds_js_open_tab, (const char* url), {
    window.open(UTF8ToString(url), "_blank", "noopener");
});
// Only an explicit false counts as offline; a browser without the property counts as online.
EM_JS(int, ds_js_online, (), {
    return (typeof navigator === "undefined" || navigator.onLine !== false) ? 1 : 0;
});
// page.js holds the wake lock and the vibration; a page without it has neither.
EM_JS(void, ds_js_keep_awake, (int on), {
    if (window.dsKeepAwake) window.dsKeepAwake(!!on);
});
EM_JS(void, ds_js_vibrate, (int ms), {
    if (window.dsVibrate) window.dsVibrate(ms);
});
EM_JS(void, ds_js_show_keyboard, (const char* text), {
    var field = document.getElementById("ds-text");
    if (!field) return;
    field.value = UTF8ToString(text);
    if (!field.dsBound) {
        // The listeners are added once per field; adding them at each show would report every edit
        // several times.
        field.dsBound = true;
        field.addEventListener("input", function() {
            var s = field.value;
            // The byte count leaves out the terminator: "é" takes 2 bytes, so n is 3.
            var n = lengthBytesUTF8(s) + 1;
            var p = _malloc(n);
            stringToUTF8(s, p, n);
            _ds_keyboard_changed(p);
            _free(p);
        });
        var done = function() {
            // Reports one end per show; a blur with no show before it is ignored.
            if (field.dsActive) {
                field.dsActive = false;
                _ds_keyboard_done();
            }
        };
        field.addEventListener("blur", done);
        field.addEventListener("keydown", function(e) {
            if (e.key === "Enter") {
                e.preventDefault();
                // Enter ends through the blur listener, so both ways out share one path.
                field.blur();
            }
        });
    }
    field.dsActive = true;
    field.focus({preventScroll: true});
});
EM_JS(void, ds_js_request_tap, (double x, double y), {
    (window.dsTapRequests = window.dsTapRequests || []).push({x: x, y: y});
});
EM_JS(void, ds_js_hide_keyboard, (), {
    var field = document.getElementById("ds-text");
    if (field) field.blur();
});
// clang-format on

namespace Platform::Web {
namespace {

// Takes ownership of a malloc'd string; null gives an empty one.
std::string Take(char* s) {
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

}  // namespace

std::string PageQuery() {
    return Take(ds_js_page_query());
}
std::string PageOrigin() {
    return Take(ds_js_page_origin());
}
std::string BrowserLanguage() {
    return Take(ds_js_browser_language());
}
void OpenInNewTab(const std::string& url) {
    ds_js_open_tab(url.c_str());
}

bool BrowserOnline() {
    return ds_js_online() != 0;
}
void KeepScreenAwake(bool on) {
    ds_js_keep_awake(on ? 1 : 0);
}
void PageHaptics::Vibrate(int milliseconds) {
    ds_js_vibrate(milliseconds);
}

void ShowKeyboard(const std::string& text, std::function<void(const std::string&)> onChanged,
                  std::function<void()> onDone) {
    // Stored before the field gets focus, so its first event already finds them.
    g_onChanged = std::move(onChanged);
    g_onDone = std::move(onDone);
    ds_js_show_keyboard(text.c_str());
}

// Blurring the focused field runs onDone before this returns.
void HideKeyboard() {
    ds_js_hide_keyboard();
}

void RequestPageTap(double cssX, double cssY) {
    ds_js_request_tap(cssX, cssY);
}

}  // namespace Platform::Web
