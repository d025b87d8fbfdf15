#pragma once

// The Asio and Beast names the server's sessions use, and the socket helpers they share.

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "RateLimiter.h"

namespace ds::services {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

// The peer's address and port, for the log.
inline std::string Remote(const tcp::socket& socket) {
    error_code ec;
    auto ep = socket.remote_endpoint(ec);
    return ec ? std::string("-") : ep.address().to_string() + ":" + std::to_string(ep.port());
}

// The peer's address without the port, in canonical form.
inline std::string PeerAddress(const tcp::socket& socket) {
    error_code ec;
    auto ep = socket.remote_endpoint(ec);
    return ec ? std::string("-") : ClientAddress(ep.address().to_string(), {}, {});
}

}  // namespace ds::services
