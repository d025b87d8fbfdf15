// Reading the page's address options. Plain C++, so the desktop tests read them too.
#include <string>
#include <string_view>

#include "Engine/NumberText.h"
#include "Platform/Web/WebPage.h"

namespace Platform::Web {
namespace {

// The -1 also serves Decode as the test for a character that is no hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes the escaping of a query part: "%41" is 4 * 16 + 1 = 65, the letter A. A percent sign
// without two hex digits after it, as in "50%", is kept as it stands rather than refused.
std::string Decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Gathers the complaints in one line, parted by "; ". Parsing goes on after a refusal, and the
// refused option keeps the value it had.
void Refuse(PageOptions& o, const std::string& why) {
    if (!o.error.empty()) {
        o.error += "; ";
    }
    o.error += why;
}

}  // namespace

// Goes through the pairs from left to right, cutting each off the front of q, and fills a
// PageOptions that starts with its defaults.
PageOptions ParsePageOptions(const std::string& query) {
    PageOptions o;
    std::string_view q(query);
    if (!q.empty() && q.front() == '?') {
        q.remove_prefix(1);
    }
    while (!q.empty()) {
        const size_t amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const size_t eq = pair.find('=');
        // The split at & and = comes before decoding, so an escaped "%26" or "%3D" inside a value
        // does not cut it short.
        const std::string key = Decode(pair.substr(0, eq));
        // A key without = has an empty value, which autoplay, lang and taps refuse like any other
        // wrong one.
        const std::string value = eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1));
        if (key == "autoplay") {
            if (value == "one" || value == "two" || value == "online") {
                o.autoplay = value;
            } else {
                Refuse(o, "autoplay takes one, two or online, not \"" + value + "\"");
            }
        } else if (key == "timescale") {
            float k = 0;
            // Parsed into a local first, so a number out of range never reaches the options; a NaN
            // fails the comparisons too.
            if (Engine::ParseFloat(value, k) && k > 0 && k <= 100) {
                o.timeScale = k;
            } else {
                Refuse(o, "timescale takes a number above 0 and at most 100, not \"" + value + "\"");
            }
        } else if (key == "lang") {
            bool ok = !value.empty() && value.size() <= 16;
            for (char c : value) {
                // Once false, ok stays false, so one character out of place refuses the whole
                // code.
                ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_');
            }
            if (ok) {
                o.lang = value;
            } else {
                Refuse(o, "lang takes a language code such as en or pt-BR, not \"" + value + "\"");
            }
        } else if (key == "taps") {
            if (value == "page") {
                o.pageTaps = true;
            } else if (value != "direct") {
                Refuse(o, "taps takes page or direct, not \"" + value + "\"");
            }
        } else if (key == "step") {
            float st = 0;
            // Zero is accepted here, unlike for timescale.
            if (Engine::ParseFloat(value, st) && st >= 0 && st <= 1) {
                o.fixedStep = st;
            } else {
                Refuse(o, "step takes game seconds per frame from 0 to 1, not \"" + value + "\"");
            }
        } else if (key == "dpr") {
            float d = 0;
            if (Engine::ParseFloat(value, d) && d >= 0.5f && d <= 4) {
                o.maxPixelRatio = d;
            } else {
                Refuse(o, "dpr takes a number from 0.5 to 4, not \"" + value + "\"");
            }
        }
        // Other keys belong to whoever links to the page (analytics, a referrer): left alone.
    }
    return o;
}

}  // namespace Platform::Web

namespace Platform::Web {

// Puts `origin` in place of the scheme, host and port of `url` and keeps the rest. A url with
// "/x?y" after its host gives the origin followed by "/x?y"; one with only "?y" gives the origin
// and "/?y".
std::string OnOrigin(const std::string& url, const std::string& origin) {
    auto schemeEnd = [](const std::string& s) -> size_t {
        for (const char* scheme : {"https://", "http://"}) {
            if (s.rfind(scheme, 0) == 0) {
                return std::string_view(scheme).size();
            }
        }
        return std::string::npos;
    };
    const size_t hostStart = schemeEnd(url);
    const size_t originHost = schemeEnd(origin);
    // The url comes back unchanged when either text lacks a lower-case http or https scheme, or
    // when the origin has no host or has anything from a slash onwards, even a lone closing slash.
    if (hostStart == std::string::npos || originHost == std::string::npos || originHost == origin.size() ||
        origin.find_first_of("/?#", originHost) != std::string::npos) {
        return url;
    }
    const size_t rest = url.find_first_of("/?#", hostStart);
    std::string out = origin;
    if (rest == std::string::npos) {
        return out + "/";
    }
    if (url[rest] != '/') {
        out += '/';
    }
    return out + url.substr(rest);
}

}  // namespace Platform::Web
