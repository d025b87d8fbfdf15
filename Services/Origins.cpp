/*
 * Decides whether a web page of a given origin may open the relay, and builds the relay's address
 * for clients. OriginRefusal is the way in for a request: it judges the header lines and passes a
 * single origin on to OriginAllowed. That in turn brings both sides of each comparison into one
 * form with NormalOrigin, so that case and a written default port make no difference. Nothing is
 * kept between calls.
 */
#include "Origins.h"

#include <algorithm>
#include <cctype>

namespace ds::services {

std::optional<std::string> NormalOrigin(const std::string& text) {
    std::string s = text;
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string scheme;
    for (const char* sc : {"http", "https"}) {
        if (s.rfind(std::string(sc) + "://", 0) == 0) {
            scheme = sc;
        }
    }
    if (scheme.empty()) {
        return std::nullopt;
    }
    std::string authority = s.substr(scheme.size() + 3);
    if (authority.empty() || authority.size() > 255) {
        return std::nullopt;
    }
    for (char c : authority) {
        // Host names, IPv4 and bracketed IPv6 addresses, and a port: nothing else (no path, no user).
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' ||
              c == ']')) {
            return std::nullopt;
        }
    }
    const std::string defaultPort = scheme == "https" ? ":443" : ":80";
    auto close = authority.rfind(']');
    auto colon = authority.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) {
            return std::nullopt;
        }
        if (authority.substr(colon) == defaultPort) {
            authority.resize(colon);
        }
    }
    if (authority.empty() || authority[0] == ':') {
        return std::nullopt;
    }
    return scheme + "://" + authority;
}

bool OriginAllowed(const std::string& origin, const std::string& host, const Settings& settings) {
    auto given = NormalOrigin(origin);
    if (!given) {
        return false;  // "null" (sandboxed frames, files) and anything malformed
    }
    if (!settings.allowedOrigins.empty()) {
        // A malformed entry normalizes to none and so matches no origin, as given holds a value
        // here.
        for (const auto& o : settings.allowedOrigins) {
            if (o == "*" || NormalOrigin(o) == given) {
                return true;
            }
        }
        return false;
    }
    // Host names no scheme, so both are tried, each dropping its own default port.
    if (!host.empty() &&
        (NormalOrigin("http://" + host) == given || NormalOrigin("https://" + host) == given)) {
        return true;
    }
    if (!settings.publicHost.empty()) {
        std::string scheme = settings.publicTls ? "https://" : "http://";
        std::string address = settings.publicPort != 0 ? HostAndPort(settings.publicHost, settings.publicPort)
                                                       : settings.publicHost;
        return NormalOrigin(scheme + address) == given;
    }
    return false;
}

std::optional<std::string> OriginRefusal(const std::vector<std::string>& origins, const std::string& host,
                                         const Settings& settings) {
    if (origins.empty()) {
        return std::nullopt;
    }
    // A browser sends one: two are a forgery or a broken proxy, and either might be the one
    // believed further on.
    if (origins.size() > 1) {
        return std::string("a request may carry one Origin, not ") + std::to_string(origins.size());
    }
    if (origins[0].find_first_not_of(" \t") == std::string::npos) {
        return std::string("an empty Origin names no page that may open the relay");
    }
    if (OriginAllowed(origins[0], host, settings)) {
        return std::nullopt;
    }
    // The origin is the sender's text: it is cut to 200 bytes and anything but printable ASCII
    // becomes '?', which keeps the message short and on one line.
    std::string shown;
    for (char c : origins[0].substr(0, 200)) {
        shown += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return "pages of the origin " + shown + " may not open the relay";
}

std::string RelayUrl(const std::string& host, int port, bool secure, const std::string& path) {
    const int defaultPort = secure ? 443 : 80;
    // Port 0 means none to show. HostAndPort is skipped on this branch, so an IPv6 host, known by
    // its colon, gets its brackets here.
    std::string address = port == defaultPort || port == 0
                              ? (host.find(':') != std::string::npos ? "[" + host + "]" : host)
                              : HostAndPort(host, port);
    return (secure ? "wss://" : "ws://") + address + path;
}

}  // namespace ds::services
