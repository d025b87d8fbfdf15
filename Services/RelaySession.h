#pragma once

#include <memory>

#include <boost/beast/http.hpp>

#include "ServerNet.h"
#include "ServerState.h"

namespace ds::services {

// Takes over a connection whose HTTP request asks for the WebSocket upgrade to /relay: answers
// the upgrade and serves the relay protocol on it until it closes.
void StartRelaySession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot,
                       http::request<http::string_body> request);

}  // namespace ds::services
