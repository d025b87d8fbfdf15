// The address and error texts of the services' HTTP interface; no sockets here, so the browser
// build shares them.
#include <charconv>

#include <nlohmann/json.hpp>

#include "Platform/Net/HttpClient.h"

namespace Platform::Net {

// Writes *out only on success; on failure only *reason is set.
bool ParseServiceAddress(const std::string& url, ServiceAddress* out, std::string* reason) {
    std::string_view s = url;
    ServiceAddress a;
    if (s.starts_with("http://")) {
        s.remove_prefix(7);
    } else if (s.starts_with("https://")) {
        s.remove_prefix(8);
        a.secure = true;
        // Only the default: an explicit port further down replaces it.
        a.port = 443;
    } else if (s.find("://") != std::string_view::npos) {
        *reason = "the services address must be http://HOST[:PORT] or https://HOST[:PORT]: " + url;
        return false;
    }
    // Trailing slashes are dropped first, or "HOST:8080/" would fail the port check.
    while (!s.empty() && s.back() == '/') {
        s.remove_suffix(1);
    }
    auto colon = s.rfind(':');
    std::string_view host = s;
    if (colon != std::string_view::npos) {
        host = s.substr(0, colon);
        auto portText = s.substr(colon + 1);
        unsigned port = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The whole text must be a number from 1 to 65535: "80a" stops before the end, an empty
        // port or "-1" does not parse, and 70000 is too large.
        if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) {
            *reason = "the services address has no valid port: " + url;
            return false;
        }
        a.port = static_cast<unsigned short>(port);
    }
    // A path is refused too: "HOST/x" fails here, while "HOST:80/x" has already failed as a port.
    if (host.empty() || host.find('/') != std::string_view::npos) {
        *reason = "the services address has no host: " + url;
        return false;
    }
    a.host = std::string(host);
    *out = a;
    return true;
}

std::string ServiceErrorText(const HttpResponse& response) {
    // Parsing without exceptions: a body that is not JSON gives a value that is no object, so an
    // HTML page with status 502 yields "the services answered HTTP 502".
    auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_object() && body.contains("detail") && body["detail"].is_string()) {
        return body["detail"].get<std::string>();
    }
    return "the services answered HTTP " + std::to_string(response.status);
}

}  // namespace Platform::Net
