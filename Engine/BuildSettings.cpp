/*
 * Turns the settings JSON into a BuildSettings and takes service addresses apart. Load reads the
 * file and hands its text to Parse, which starts from the defaults and replaces an entry once its
 * value holds up, so one bad entry costs a warning and not the rest. Parse uses
 * ServicesAddress::Parse purely as a check and keeps the address as text. Load's callers share one
 * remembered result behind a mutex.
 */
#include "Engine/BuildSettings.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Engine/Log.h"

namespace Engine {

namespace {
// `out` must come in holding its default: a missing key leaves it silently, a wrong type leaves it
// with a warning that quotes it.
void ReadString(const nlohmann::json& j, const char* key, std::string& out, std::string_view where) {
    auto it = j.find(key);
    if (it == j.end()) {
        return;
    }
    if (!it->is_string()) {
        Log::Warning(std::string(where) + ": \"" + key + "\" must be a text; the default \"" + out +
                     "\" is used");
        return;
    }
    out = it->get<std::string>();
}
}  // namespace

BuildSettings BuildSettings::Parse(std::string_view json, std::string_view where) {
    BuildSettings s;
    // With exceptions turned off, a syntax error comes back as a discarded value.
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        Log::Warning(std::string(where) + " is not a JSON object; the default settings are used");
        return s;
    }
    ReadString(j, "version", s.version, where);
    ReadString(j, "servicesAddress", s.servicesAddress, where);
    ServicesAddress a;
    std::string why;
    if (!ServicesAddress::Parse(s.servicesAddress, a, &why)) {
        Log::Warning(std::string(where) + ": \"servicesAddress\" " + why + "; the default is used");
        // The bad text has already overwritten the field, so the default is taken from a fresh
        // object.
        s.servicesAddress = BuildSettings{}.servicesAddress;
    }
    if (j.contains("hostPauseSeconds")) {
        const nlohmann::json& v = j["hostPauseSeconds"];
        if (v.is_number() && v.get<double>() >= 0 && v.get<double>() <= 86400) {
            s.hostPauseSeconds = v.get<float>();
        } else {
            Log::Warning(std::string(where) +
                         ": \"hostPauseSeconds\" is not a number of seconds from 0 to 86400; " +
                         "the default is used");
        }
    }
    // This replaces the whole of s.ads, so it must come before the privacy page is filled in
    // below.
    s.ads = AdSettings::Parse(json, where);
    // The privacy page is the services' own unless the file names another.
    if (!j.contains("privacyPolicyUrl")) {
        std::string base = s.servicesAddress;
        while (!base.empty() && base.back() == '/') {
            base.pop_back();
        }
        s.ads.privacyPolicyUrl = base + "/privacypolicy.html";
    }
    return s;
}

BuildSettings BuildSettings::Load(const std::filesystem::path& file) {
    // The game reads the file more than once at start-up (its version and address, its advert
    // settings): the same file with the same content is read once, so that each warning shows once.
    static std::mutex lock;
    static std::string lastFile, lastText;
    static bool lastUnreadable = false;
    static BuildSettings last;
    const std::lock_guard<std::mutex> hold(lock);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (!lastUnreadable || file.string() != lastFile) {
            Log::Warning("the build's settings " + file.string() +
                         " cannot be read; the default settings are used");
        }
        lastFile = file.string();
        lastUnreadable = true;
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    // A failed read stores its own name in lastFile while lastText and last may still belong to
    // another file, so lastUnreadable forces a new parse.
    if (lastUnreadable || file.string() != lastFile || text.str() != lastText) {
        last = Parse(text.str(), file.string());
        lastFile = file.string();
        lastText = text.str();
        lastUnreadable = false;
    }
    return last;
}

// `out` is written only on success; `why` may be null.
bool ServicesAddress::Parse(std::string_view address, ServicesAddress& out, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why) {
            *why = reason;
        }
        return false;
    };
    ServicesAddress a;
    std::string_view rest = address;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
        a.port = 80;
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
        a.secure = true;
        a.port = 443;
    } else {
        return fail("must begin with http:// or https://");
    }
    rest = rest.substr(0, rest.find('/'));
    std::string_view host = rest;
    // An IPv6 host has colons of its own, so brackets mark its end: "[::1]:8080" gives host "::1"
    // and leaves ":8080".
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return fail("has an unclosed [ in its host");
        }
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return fail("has text after its host");
        }
    } else {
        // Either branch leaves `rest` empty or starting with the port's colon; without a colon,
        // substr(0, npos) takes everything as the host.
        size_t colon = rest.rfind(':');
        host = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    }
    if (host.empty()) {
        return fail("names no host");
    }
    if (!rest.empty()) {
        rest.remove_prefix(1);  // ':'
        // Five digits at most keep the sum below at 99999, so it cannot overflow.
        if (rest.empty() || rest.size() > 5) {
            return fail("has a malformed port");
        }
        unsigned port = 0;
        for (char c : rest) {
            if (c < '0' || c > '9') {
                return fail("has a malformed port");
            }
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535) {
            return fail("has a port outside 1 to 65535");
        }
        a.port = static_cast<uint16_t>(port);
    }
    a.host = std::string(host);
    out = a;
    return true;
}

// Compares text and resolves no names; "::1" matches because Parse strips the brackets.
bool ServicesAddress::IsLoopback() const {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace Engine
