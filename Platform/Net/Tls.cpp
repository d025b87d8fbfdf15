/*
 * Sets up OpenSSL for outgoing connections and turns its failures into short sentences. A context
 * is made first and carries the protocol limits and the trust; each connection made from it is
 * then given its expected host, which must happen before the handshake. If the handshake fails,
 * the error code and the same connection object are read together, since the code says that
 * verification failed and the connection says why. Nothing is kept here between calls; OpenSSL's
 * own error queue is the only shared state.
 */
#include "Platform/Net/Tls.h"

#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace Platform::Net {

namespace ssl = boost::asio::ssl;

namespace {

// ERR_get_error removes the oldest entry each time, so the loop empties the thread's queue and
// `text` ends up holding the newest one.
std::string OpenSslErrors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text = buf;  // the last one names the cause most closely
    }
    return text.empty() ? std::string("no reason given") : text;
}

}  // namespace

ssl::context MakeTlsClientContext(const std::string& caFile) {
    ssl::context c(ssl::context::tls_client);
    c.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    c.set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    // The overload with an error code does not throw, and `ec` is left unread on purpose.
    c.set_default_verify_paths(ec);  // a system without a store still trusts the extra file
    if (!caFile.empty()) {
        // Entries left by earlier OpenSSL calls on this thread would otherwise be reported as the
        // reason this file failed.
        ERR_clear_error();
        if (SSL_CTX_load_verify_locations(c.native_handle(), caFile.c_str(), nullptr) != 1) {
            throw std::invalid_argument("cannot read the CA file " + caFile +
                                        " (certificates in PEM form): " + OpenSslErrors());
        }
    }
    return c;
}

bool PrepareTlsPeer(SSL* ssl, const std::string& host, std::string* reason) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!ec) {
        // An address is checked against the certificate's IP entries; SNI takes names only.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, address.to_string().c_str()) != 1) {
            *reason = "cannot check the certificate against the address " + host;
            return false;
        }
        return true;
    }
    // The SNI name travels in the client's first handshake message, so setting it later would have
    // no effect on this handshake.
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
        *reason = "cannot check the certificate against the name " + host;
        return false;
    }
    return true;
}

std::string TlsHandshakeFailure(const boost::system::error_code& ec, SSL* ssl, const std::string& host) {
    if (ec == boost::asio::error::eof || ec == ssl::error::stream_truncated ||
        ec == boost::asio::error::connection_reset) {
        return "the connection ended during the TLS handshake (does this port speak TLS, or is it a "
               "plain http port?)";
    }
    // Only a value of the SSL category is a packed OpenSSL error; ERR_GET_REASON on a plain system
    // error number would give a meaningless reason.
    if (ec.category() != boost::asio::error::get_ssl_category()) {
        return "the TLS handshake failed: " + ec.message();
    }
    const int why = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
    if (why == SSL_R_WRONG_VERSION_NUMBER || why == SSL_R_PACKET_LENGTH_TOO_LONG ||
        why == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return "the server does not speak TLS there (a plain http port?)";
    }
    if (why != SSL_R_CERTIFICATE_VERIFY_FAILED) {
        return "the TLS handshake failed: " + ec.message();
    }
    // The verification result is stored in the connection, so `ssl` must be the one whose
    // handshake failed and must still be alive.
    const long result = SSL_get_verify_result(ssl);
    const std::string words = X509_verify_cert_error_string(result);
    switch (result) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "its certificate is not valid for " + host + " (" + words + ")";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "its certificate is not trusted (" + words +
                   "; a private CA is trusted with --ca-file or DS_CA_FILE)";
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "its certificate is out of date (" + words + ")";
        default:
            return "its certificate was refused (" + words + ")";
    }
}

}  // namespace Platform::Net
