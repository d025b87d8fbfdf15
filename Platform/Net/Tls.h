// TLS for the desktop's network clients (https and wss): the peer's certificate chain verified
// against the trust NetIo holds and its name against the host the client asked for, and failures
// told in one line a player or an operator can act on.
#pragma once

#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

typedef struct ssl_st SSL;

namespace Platform::Net {

// Makes a client context that verifies peers against the system's store and, when `caFile` is not
// empty, that PEM file's certificates too; throws std::invalid_argument when the file cannot be read.
boost::asio::ssl::context MakeTlsClientContext(const std::string& caFile);

// Names the server to reach on a new connection before its handshake: the name it is asked for
// (SNI, for host names) and the name or address its certificate must be valid for. Returns false
// with the reason when the connection cannot be set up.
bool PrepareTlsPeer(SSL* ssl, const std::string& host, std::string* reason);

// The reason a TLS handshake failed, for "... to destination host H:P failed: REASON": a certificate
// that is not trusted or not valid for the host (with OpenSSL's own words), or a peer that does not
// speak TLS there (a plain http port).
std::string TlsHandshakeFailure(const boost::system::error_code& ec, SSL* ssl, const std::string& host);

}  // namespace Platform::Net
