#pragma once

#include <memory>

#include "ServerNet.h"
#include "ServerState.h"

namespace ds::services {

// Serves HTTP/1.1 with keep-alive on an accepted connection, each request through the Api; an
// upgrade to /relay hands the connection over to a relay session.
void StartHttpSession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot);

}  // namespace ds::services
