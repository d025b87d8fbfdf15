// The address the browser's relay transport opens. Plain C++, so the desktop tests check it too.
#pragma once

#include <string>

#include "Platform/Net/RelayTransport.h"

namespace Platform::Web {

// The allocation's relayServer.url as it stands, or, from services that give none, ws:// or
// wss:// (by the secure flag) to host, port and path. A page served over https may open only
// wss://: a plain address is then taken as wss:// to the same host and port (the TLS front is
// most likely there), and `warning` says that the services should name their TLS front.
std::string RelayUrlForPage(const Platform::Net::RelayEndpoint& endpoint, bool pageIsHttps,
                            std::string* warning);

}  // namespace Platform::Web
