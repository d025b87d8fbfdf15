/*
 * Takes the endpoint's own url or builds one from its parts, then applies the https rule to the
 * result, so both kinds are treated alike.
 */
#include "Platform/Web/RelayUrl.h"

namespace Platform::Web {

std::string RelayUrlForPage(const Platform::Net::RelayEndpoint& endpoint, bool pageIsHttps,
                            std::string* warning) {
    std::string url = endpoint.url;
    if (url.empty()) {
        url = std::string(endpoint.isSecure ? "wss://" : "ws://") + endpoint.host + ":" +
              std::to_string(endpoint.port) + endpoint.path;
    }
    if (pageIsHttps && url.rfind("ws://", 0) == 0) {
        if (warning) {
            *warning = "the page came over https, which may open only wss://, but the relay's address is " +
                       url +
                       ": trying wss:// there (start the services with --public-tls or an https:// "
                       "--public-address naming the TLS front)";
        }
        url = "wss://" + url.substr(5);
    }
    return url;
}

}  // namespace Platform::Web
