#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Settings.h"

namespace ds::services {

// An origin in the form browsers send it, "scheme://host[:port]" with scheme and host in lower case
// and the scheme's default port left out; none for anything but an http or https origin.
std::optional<std::string> NormalOrigin(const std::string& text);

// Whether a page of this origin may open the relay. Allowed are the origins of --allowed-origins
// ("*" allows all), or, without that setting, the page's own origin as the request's Host names it
// (over http or https) and the instance's public address.
bool OriginAllowed(const std::string& origin, const std::string& host, const Settings& settings);

// Why a WebSocket upgrade that carries these Origin header lines may not open the relay, as the
// detail of its 403; none when it may. A program sends no Origin and is let in (the allocation key
// is its proof); an empty Origin, more than one, or one OriginAllowed refuses is not.
std::optional<std::string> OriginRefusal(const std::vector<std::string>& origins, const std::string& host,
                                         const Settings& settings);

// The relay's address as clients use it: "ws://HOST:PORT/relay", or wss behind a TLS front.
std::string RelayUrl(const std::string& host, int port, bool secure, const std::string& path = "/relay");

}  // namespace ds::services
