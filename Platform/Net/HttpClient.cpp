/*
 * Carries one HTTP request over a connection of its own, entirely on the I/O thread. SendHttp
 * posts a job that makes an HttpCall, which then goes from resolving to connecting, the TLS
 * handshake if the address is secure, writing and reading. Each pending step holds a shared
 * pointer to the call, and nothing else keeps it alive. It ends in OnRead or in Fail, and either
 * one hands the result to the callback.
 */
#include "Platform/Net/HttpClient.h"

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include "Platform/Net/Tls.h"

namespace Platform::Net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// One request and its answer on a connection of its own, plain or over TLS by the address's scheme.

class HttpCall : public std::enable_shared_from_this<HttpCall> {
  public:
    HttpCall(NetIo& io, ServiceAddress to, HttpRequest request,
             std::function<void(std::string, HttpResponse)> done)
        : resolver_(io.Context()),
          stream_(io.Context()),
          to_(std::move(to)),
          io_(io),
          request_(std::move(request)),
          done_(std::move(done)) {}

    void Start() {
        // One fixed moment for the whole call, not a fresh allowance for each step: with a timeout
        // of 10 s, a connection made after 3 s leaves 7 s for the rest.
        deadline_ = std::chrono::steady_clock::now() + request_.timeout;
        req_.method(http::string_to_verb(request_.method));
        req_.target(request_.target);
        req_.version(11);
        req_.set(http::field::host, to_.Text());
        req_.set(http::field::user_agent, "double-six");
        if (!request_.bearer.empty()) {
            req_.set(http::field::authorization, "Bearer " + request_.bearer);
        }
        if (!request_.body.empty()) {
            req_.set(http::field::content_type, "application/json");
            req_.body() = request_.body;
        }
        // The connection serves this one request, so the server is told to close it afterwards.
        req_.keep_alive(false);
        // Derives the length header from the body and method, so it must follow both.
        req_.prepare_payload();
        resolver_.async_resolve(
            to_.host, std::to_string(to_.port),
            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                self->OnResolve(ec, std::move(r));
            });
    }

  private:
    void OnResolve(beast::error_code ec, tcp::resolver::results_type results) {
        if (ec) {
            return Fail("Cannot resolve destination host " + to_.Text() + ": " + ec.message());
        }
        // Time spent resolving has already counted against the deadline.
        stream_.expires_at(deadline_);
        stream_.async_connect(
            results,
            [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) { self->OnConnect(ec); });
    }

    void OnConnect(beast::error_code ec) {
        if (ec) {
            return Fail("Cannot connect to destination host " + to_.Text() + ": " + Reason(ec));
        }
        // Small writes go out without waiting to be merged. An error lands in ec instead of being
        // thrown, and the call goes on without the option.
        stream_.socket().set_option(tcp::no_delay(true), ec);
        if (!to_.secure) {
            return Write();
        }
        tls_ = std::make_unique<beast::ssl_stream<beast::tcp_stream&>>(stream_, io_.Tls());
        std::string why;
        // Must precede the handshake, in which the server's certificate is checked against this
        // host.
        if (!PrepareTlsPeer(tls_->native_handle(), to_.host, &why)) {
            return Fail("Cannot connect to destination host " + to_.Text() + " over TLS: " + why);
        }
        stream_.expires_at(deadline_);
        tls_->async_handshake(
            net::ssl::stream_base::client, [self = shared_from_this()](beast::error_code ec) {
                if (ec) {
                    // A timeout gets the same wording as in the other steps; other errors are
                    // explained from the state of the TLS session.
                    const std::string why =
                        ec == beast::error::timeout
                            ? self->Reason(ec)
                            : TlsHandshakeFailure(ec, self->tls_->native_handle(), self->to_.host);
                    return self->Fail("Cannot connect to destination host " + self->to_.Text() +
                                      " over TLS: " + why);
                }
                self->Write();
            });
    }

    // The request is a member because the asynchronous write refers to it until it completes; the
    // captured self keeps it alive that long.
    void Write() {
        stream_.expires_at(deadline_);
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); };
        if (tls_) {
            http::async_write(*tls_, req_, std::move(done));
        } else {
            http::async_write(stream_, req_, std::move(done));
        }
    }

    void OnWrite(beast::error_code ec) {
        if (ec) {
            return Fail(Lost(ec));
        }
        // A body over 4 MiB (4194304 bytes) makes the read fail, and the caller gets an error text
        // instead of a response. The expiry set in Write still holds for the read.
        parser_.body_limit(4 * 1024 * 1024);
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); };
        if (tls_) {
            http::async_read(*tls_, buffer_, parser_, std::move(done));
        } else {
            http::async_read(stream_, buffer_, parser_, std::move(done));
        }
    }

    void OnRead(beast::error_code ec) {
        if (ec) {
            return Fail(Lost(ec));
        }
        HttpResponse r;
        // An error status such as 404 is still a response here, delivered with an empty error
        // text.
        r.status = static_cast<int>(parser_.get().result_int());
        r.body = std::move(parser_.get().body());
        beast::error_code ignored;
        // The answer is complete by now, so a failing shutdown, perhaps because the server closed
        // first, changes nothing.
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        // Moved into a local so that whatever the callback captured is released on return, not
        // when the call object goes.
        auto done = std::move(done_);
        done({}, std::move(r));
    }

    std::string Reason(beast::error_code ec) const {
        if (ec == beast::error::timeout) {
            // Keeps four characters of the seconds: 10000 ms reads "10.0 s" and 2500 ms reads
            // "2.50 s".
            return "no answer within " + std::to_string(request_.timeout.count() / 1000.0).substr(0, 4) +
                   " s";
        }
        return ec.message();
    }

    // A connection that ends or stalls before the answer is as unreachable as one never made.
    std::string Lost(beast::error_code ec) const {
        return "The connection to destination host " + to_.Text() + " failed during " + request_.method +
               " " + request_.target + ": " + Reason(ec);
    }

    // Callers return straight after this, so no further step starts. Every text passed in contains
    // "destination host", which the session logic looks for; keep that in new ones.
    void Fail(std::string text) {
        beast::error_code ignored;
        stream_.close();
        auto done = std::move(done_);
        done(std::move(text), {});
    }

    tcp::resolver resolver_;
    // Declared before tls_, which refers to it and so has to be destroyed first.
    beast::tcp_stream stream_;
    // Over https: TLS on top of stream_, which keeps the deadline.
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream&>> tls_;
    ServiceAddress to_;
    NetIo& io_;
    HttpRequest request_;
    std::function<void(std::string, HttpResponse)> done_;
    std::chrono::steady_clock::time_point deadline_;
    http::request<http::string_body> req_;
    http::response_parser<http::string_body> parser_;
    beast::flat_buffer buffer_;
};

}  // namespace

void SendHttp(NetIo& io, const ServiceAddress& to, HttpRequest request,
              std::function<void(std::string, HttpResponse)> done) {
    // The address is copied and the request moved in, so the caller's own may go at once, but io
    // is held by reference and must outlive the call. The HttpCall has to be owned by a shared
    // pointer before Start, which uses shared_from_this.
    io.Post([&io, to, request = std::move(request), done = std::move(done)]() mutable {
        std::make_shared<HttpCall>(io, to, std::move(request), std::move(done))->Start();
    });
}

}  // namespace Platform::Net
