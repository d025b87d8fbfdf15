#include "HttpSession.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>  // before Asio's coroutine headers, which use std::exchange
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Origins.h"
#include "RelaySession.h"
#include "StoreCall.h"

namespace ds::services {

namespace websocket = beast::websocket;

namespace {

// A file of the web root sent from disk, a piece at a time, so that a connection holds one piece
// of it whatever its size and however slowly its client reads.
struct FilePieces {
    static constexpr std::size_t kPiece = 64 * 1024;
    int fd = -1;
    std::uintmax_t left = 0;
    std::vector<char> bytes;

    ~FilePieces() { Close(); }
    // Opens the file when it is still the version named (size and modification time).
    void Open(const StaticStream& file) {
        Close();
        fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        std::error_code ec;
        if (fd < 0 || fstat(fd, &st) != 0 || static_cast<std::uintmax_t>(st.st_size) != file.size ||
            std::filesystem::last_write_time(file.path, ec) != file.mtime || ec) {
            Close();
            return;
        }
        left = file.size;
    }
    bool Open() const { return fd >= 0; }
    bool Done() const { return left == 0; }
    // Reads the next piece into bytes; its size, 0 at the end or when the file cannot be read.
    std::size_t Next() {
        if (left == 0) {
            return 0;
        }
        bytes.resize(kPiece);
        ssize_t n =
            ::read(fd, bytes.data(), static_cast<std::size_t>(std::min<std::uintmax_t>(kPiece, left)));
        if (n <= 0) {
            return 0;
        }
        left -= static_cast<std::uintmax_t>(n);
        return static_cast<std::size_t>(n);
    }
    void Close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        left = 0;
        std::vector<char>().swap(bytes);
    }
};

// HTTP connection with keep-alive, served by one coroutine: read a request, answer it, again;
// hands the connection over to a RelaySession on an upgrade to /relay.

class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot)
        : remote_(Remote(socket)),
          stream_(std::move(socket)),
          watchdog_(stream_.get_executor()),
          shared_(shared),
          slot_(std::move(slot)) {}

    ~HttpSession() override { shared_.registry.Remove(registration_); }

    void Start() {
        registration_ = shared_.registry.Add(shared_from_this());
        deadline_ = std::chrono::steady_clock::now() + shared_.settings.requestTimeout;
        net::co_spawn(stream_.get_executor(), Watch(shared_from_this()), net::detached);
        net::co_spawn(stream_.get_executor(), Run(shared_from_this()), net::detached);
    }

    void Shutdown() override {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if (!self->handedOver_) {
                self->CloseStream();
            }
        });
    }

  private:
    // Each request must be read and answered within the request timeout. One timer per
    // connection watches the deadline, set again only when it expires, instead of one per request.
    static net::awaitable<void> Watch(std::shared_ptr<HttpSession> self) {
        for (;;) {
            self->watchdog_.expires_at(self->deadline_);
            error_code ec;
            co_await self->watchdog_.async_wait(net::redirect_error(net::use_awaitable, ec));
            if (ec || self->done_) {
                co_return;
            }
            if (std::chrono::steady_clock::now() >= self->deadline_) {
                self->CloseStream();  // the pending read or write ends with operation_aborted
                co_return;
            }
        }
    }

    static net::awaitable<void> Run(std::shared_ptr<HttpSession> self) {
        // Not `while (co_await ...)`: GCC 12 miscompiles a co_await in a loop's condition.
        for (;;) {
            bool more = co_await self->Serve();
            if (!more) {
                break;
            }
        }
        self->done_ = true;
        self->watchdog_.cancel();
    }

    // Reads one request and answers it; false once the connection is done with (closed, or
    // handed over to the relay).
    net::awaitable<bool> Serve() {
        if (shared_.stopping) {
            CloseStream();
            co_return false;
        }
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(shared_.settings.maxBodyBytes);
        deadline_ = std::chrono::steady_clock::now() + shared_.settings.requestTimeout;
        error_code ec;
        co_await http::async_read(stream_, buffer_, *parser_, net::redirect_error(net::use_awaitable, ec));
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset) {
            CloseStream();
            co_return false;
        }
        started_ = std::chrono::steady_clock::now();
        ApiResponse answer;
        std::string method = "-", path = "-";
        bool keepAlive = false;
        if (ec == http::error::body_limit) {
            answer = Api::Error(413, "Payload Too Large",
                                "the request body is larger than " +
                                    std::to_string(shared_.settings.maxBodyBytes) + " bytes");
        } else if (ec) {
            answer = Api::Error(400, "Bad Request", "the request is not valid HTTP/1.1: " + ec.message());
        } else {
            auto request = parser_->release();
            method = std::string(request.method_string());
            path = std::string(request.target().substr(0, request.target().find('?')));
            if (websocket::is_upgrade(request)) {
                if (path != "/relay") {
                    answer = Api::Error(404, "Not Found", "the WebSocket endpoint is /relay");
                } else if (auto refusal = OriginRefusal(
                               Origins(request), std::string(request[http::field::host]), shared_.settings)) {
                    // A browser names the page that opens the socket; pages of other sites may not
                    // use the relay. Programs send no Origin and are let in: the allocation key is
                    // their proof.
                    LogLine("relay refused " + remote_ + ": " + *refusal);
                    answer = Api::Error(403, "Forbidden", *refusal);
                } else {
                    handedOver_ = true;
                    if (shared_.settings.requestLog) {
                        LogLine("http " + remote_ + " GET /relay 101");
                    }
                    StartRelaySession(std::move(stream_), shared_, std::move(slot_), std::move(request));
                    co_return false;
                }
            } else {
                ApiRequest r{method,
                             std::string(request.target()),
                             std::string(request[http::field::authorization]),
                             std::move(request.body()),
                             std::string(request[http::field::content_type]),
                             Client(ForwardedFor(request)),
                             std::string(request[http::field::if_none_match]),
                             std::string(request[http::field::accept_encoding])};
                if (shared_.storeWork && Api::NeedsStore(r.target)) {
                    auto call = CallStore(std::move(r), path == "/metrics");
                    answer = co_await std::move(call);
                } else {
                    answer = shared_.api->Handle(r);
                }
                keepAlive = request.keep_alive() && !shared_.stopping;
            }
        }
        // Named arguments only: GCC 12 destroys temporaries of a co_await expression twice.
        bool more = co_await Reply(answer, method, path, keepAlive);
        co_return more;
    }

    static std::vector<std::string> Origins(const http::request<http::string_body>& request) {
        std::vector<std::string> origins;
        for (auto [at, end] = request.equal_range(http::field::origin); at != end; ++at) {
            origins.emplace_back(at->value());
        }
        return origins;
    }

    // The request is handled on the store's threads, never on this one: it is answered when they
    // are done, or 503 once the store deadline has passed (/metrics from the last values instead),
    // whichever comes first. This session reads nothing more meanwhile.
    net::awaitable<ApiResponse> CallStore(ApiRequest request, bool metrics) {
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        std::function<ApiResponse()> job = [self = shared_from_this(), request = std::move(request)] {
            return self->shared_.api->Handle(request);
        };
        std::string why;
        auto call = OnStore<ApiResponse>(shared_, std::move(job), why);
        std::optional<ApiResponse> answer = co_await std::move(call);
        if (answer) {
            co_return std::move(*answer);
        }
        shared_.metrics.requests.fetch_add(1, std::memory_order_relaxed);
        if (metrics) {
            co_return shared_.api->StaleMetrics();
        }
        shared_.metrics.serverErrors.fetch_add(1, std::memory_order_relaxed);
        co_return Api::Error(503, "Service Unavailable", why);
    }

    // Every X-Forwarded-For line, joined in their order.
    static std::string ForwardedFor(const http::request<http::string_body>& request) {
        std::string joined;
        for (auto [at, end] = request.equal_range("X-Forwarded-For"); at != end; ++at) {
            joined += joined.empty() ? "" : ",";
            joined += at->value();
        }
        return joined;
    }

    // The address a request comes from: the peer's own, worked out once, unless a trusted proxy
    // names another.
    std::string Client(std::string_view forwardedFor) {
        if (!forwardedFor.empty()) {
            return ClientAddress(slot_->Address(), forwardedFor, shared_.settings.trustedProxies);
        }
        if (peerClient_.empty()) {
            peerClient_ = ClientAddress(slot_->Address(), {}, {});
        }
        return peerClient_;
    }

    // Writes the answer; false when the connection ends after it (an error, or no keep-alive).
    // The answer's head is written here rather than by Beast's serializer: lobby refreshes are a
    // good share of the server's requests, and the field list and serializer cost more than the
    // few lines below. One write sends head and body together.
    net::awaitable<bool> Reply(ApiResponse& answer, const std::string& method, const std::string& path,
                               bool keepAlive) {
        // A file sent from disk is opened first: a file replaced since its validator was worked
        // out would be sent under the wrong ETag.
        std::uintmax_t streamed = 0;
        if (answer.stream) {
            piece_.Open(*answer.stream);
            if (!piece_.Open()) {
                answer = Api::Error(503, "Service Unavailable", "the file is being replaced; try again");
            } else {
                streamed = answer.stream->size;
            }
        }
        // The bytes stay alive with the session until the write is done; a file's are shared.
        replyFile_ = std::move(answer.file);
        if (!replyFile_) {
            replyBody_ = std::move(answer.body);
        }
        const std::string& bytes = replyFile_ ? *replyFile_ : replyBody_;
        head_.clear();
        head_ += "HTTP/1.1 ";
        head_ += std::to_string(answer.status);
        head_ += ' ';
        head_ += http::obsolete_reason(static_cast<http::status>(answer.status));
        head_ += "\r\n";
        Field("Server", "double-six-services");
        Field("Cache-Control", answer.cacheControl.empty() ? "no-store" : answer.cacheControl);
        const bool bodiless = answer.status == 204 || answer.status == 304;
        if (!bodiless) {
            Field("Content-Type", answer.contentType);
        }
        Field("ETag", answer.etag);
        Field("Content-Encoding", answer.contentEncoding);
        Field("Vary", answer.vary);
        Field("Allow", answer.allow);
        if (answer.retryAfter > 0) {
            Field("Retry-After", std::to_string(answer.retryAfter));
        }
        if (answer.status == 401) {
            Field("WWW-Authenticate", "Bearer");
        }
        if (!keepAlive) {
            Field("Connection", "close");
        }
        // A 204 and a 304 carry no length (a 304's would have to be the 200's); HEAD gets the
        // length GET would send and no body, which would be read as the next answer.
        const bool sendBody = !bodiless && method != "HEAD";
        if (!bodiless) {
            Field("Content-Length", std::to_string(piece_.Open() ? streamed : bytes.size()));
        }
        head_ += "\r\n";
        if (shared_.settings.requestLog) {
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
                            .count();
            char took[32];
            std::snprintf(took, sizeof took, "%.2fms", ms);
            // Method, path and status only: tokens travel in headers and bodies, never logged.
            LogLine("http " + remote_ + " " + method + " " + path.substr(0, 200) + " " +
                    std::to_string(answer.status) + " " + took);
        }
        std::array<net::const_buffer, 2> buffers{net::buffer(head_),
                                                 sendBody ? net::buffer(bytes) : net::const_buffer()};
        if (!sendBody) {
            piece_.Close();
        }
        error_code ec;
        co_await net::async_write(stream_, buffers, net::redirect_error(net::use_awaitable, ec));
        // A big file from disk, a piece at a time; a client that keeps reading keeps its
        // connection, however long the file takes.
        while (!ec && piece_.Open()) {
            deadline_ = std::chrono::steady_clock::now() + shared_.settings.requestTimeout;
            std::size_t n = piece_.Next();
            if (n == 0) {
                if (!piece_.Done()) {
                    ec = net::error::broken_pipe;  // the file shrank: the length promised cannot be kept
                }
                break;
            }
            co_await net::async_write(stream_, net::buffer(piece_.bytes.data(), n),
                                      net::redirect_error(net::use_awaitable, ec));
        }
        piece_.Close();
        if (ec || !keepAlive) {
            error_code ignored;
            stream_.shutdown(tcp::socket::shutdown_send, ignored);
            CloseStream();
            co_return false;
        }
        replyFile_.reset();
        co_return true;
    }

    // One header line; a value that would break the head (a line end in it) is left out.
    void Field(std::string_view name, std::string_view value) {
        if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos) {
            return;
        }
        head_ += name;
        head_ += ": ";
        head_ += value;
        head_ += "\r\n";
    }

    void CloseStream() {
        error_code ignored;
        stream_.close(ignored);
    }

    std::string remote_;
    tcp::socket stream_;  // timed by the watchdog, not by beast::tcp_stream's timer per operation
    net::steady_timer watchdog_;
    std::chrono::steady_clock::time_point deadline_;
    Shared& shared_;
    std::shared_ptr<AddressSlot> slot_;
    std::uint64_t registration_ = 0;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string head_, replyBody_;  // the answer being written
    std::shared_ptr<const std::string> replyFile_;
    FilePieces piece_;        // a big file being sent from disk, one piece at a time
    std::string peerClient_;  // the peer's address as the limits name it, once worked out
    std::chrono::steady_clock::time_point started_;
    bool handedOver_ = false;
    bool done_ = false;  // the connection is closed or handed over: the watchdog ends
};

}  // namespace

void StartHttpSession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot) {
    std::make_shared<HttpSession>(std::move(socket), shared, std::move(slot))->Start();
}

}  // namespace ds::services
