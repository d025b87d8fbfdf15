#include "HttpSession.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Origins.h"
#include "RelaySession.h"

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

// HTTP connection with keep-alive; hands itself over to a RelaySession on an upgrade to /relay.

class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot)
        : remote_(Remote(socket)),
          stream_(std::move(socket)),
          watchdog_(stream_.get_executor()),
          storeTimer_(stream_.get_executor()),
          shared_(shared),
          slot_(std::move(slot)) {}

    ~HttpSession() override { shared_.registry.Remove(registration_); }

    void Start() {
        registration_ = shared_.registry.Add(shared_from_this());
        deadline_ = std::chrono::steady_clock::now() + shared_.settings.requestTimeout;
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            self->Watch();
            self->DoRead();
        });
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
    void Watch() {
        watchdog_.expires_at(deadline_);
        watchdog_.async_wait([weak = weak_from_this()](error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->handedOver_) {
                return;
            }
            if (std::chrono::steady_clock::now() >= self->deadline_) {
                self->CloseStream();  // the pending read or write ends with operation_aborted
                return;
            }
            self->Watch();
        });
    }

    void DoRead() {
        if (shared_.stopping) {
            return CloseStream();
        }
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(shared_.settings.maxBodyBytes);
        deadline_ = std::chrono::steady_clock::now() + shared_.settings.requestTimeout;
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::OnRead, shared_from_this()));
    }

    void OnRead(error_code ec, std::size_t) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset) {
            return CloseStream();
        }
        started_ = std::chrono::steady_clock::now();
        if (ec == http::error::body_limit) {
            return Reply(Api::Error(413, "Payload Too Large",
                                    "the request body is larger than " +
                                        std::to_string(shared_.settings.maxBodyBytes) + " bytes"),
                         "-", "-", false);
        }
        if (ec) {
            return Reply(Api::Error(400, "Bad Request", "the request is not valid HTTP/1.1: " + ec.message()),
                         "-", "-", false);
        }
        auto request = parser_->release();
        std::string path(request.target().substr(0, request.target().find('?')));
        if (websocket::is_upgrade(request)) {
            if (path != "/relay") {
                return Reply(Api::Error(404, "Not Found", "the WebSocket endpoint is /relay"),
                             std::string(request.method_string()), path, false);
            }
            // A browser names the page that opens the socket; pages of other sites may not use the
            // relay. Programs send no Origin and are let in: the allocation key is their proof.
            std::vector<std::string> origins;
            for (auto [at, end] = request.equal_range(http::field::origin); at != end; ++at) {
                origins.emplace_back(at->value());
            }
            if (auto refusal =
                    OriginRefusal(origins, std::string(request[http::field::host]), shared_.settings)) {
                LogLine("relay refused " + remote_ + ": " + *refusal);
                return Reply(Api::Error(403, "Forbidden", *refusal), std::string(request.method_string()),
                             path, false);
            }
            handedOver_ = true;
            if (shared_.settings.requestLog) {
                LogLine("http " + remote_ + " GET /relay 101");
            }
            StartRelaySession(std::move(stream_), shared_, std::move(slot_), std::move(request));
            return;
        }
        ApiRequest r{std::string(request.method_string()),
                     std::string(request.target()),
                     std::string(request[http::field::authorization]),
                     std::move(request.body()),
                     std::string(request[http::field::content_type]),
                     Client(ForwardedFor(request)),
                     std::string(request[http::field::if_none_match]),
                     std::string(request[http::field::accept_encoding])};
        bool keepAlive = request.keep_alive();
        if (shared_.storeWork && Api::NeedsStore(r.target)) {
            return CallStore(std::move(r), std::move(path), keepAlive);
        }
        ApiResponse answer = shared_.api->Handle(r);
        Reply(answer, r.method, path, keepAlive && !shared_.stopping);
    }

    // One request that needs the store, between the store's threads and this session.
    struct StoreCall {
        std::atomic<bool> settled{false};
        std::string method, path;
        bool keepAlive = false;
        bool metrics = false;
    };

    // The request is handled on the store's threads, never on this one: it is answered when they
    // are done, or 503 once the store deadline has passed (/metrics from the last values instead),
    // whichever comes first. This session reads nothing more meanwhile.
    void CallStore(ApiRequest request, std::string path, bool keepAlive) {
        auto call = std::make_shared<StoreCall>();
        call->method = request.method;
        call->metrics = path == "/metrics";
        call->path = std::move(path);
        call->keepAlive = keepAlive;
        storeTimer_.expires_after(shared_.settings.storeDeadline);
        storeTimer_.async_wait([self = shared_from_this(), call](error_code ec) {
            if (!ec && !call->settled.load()) {
                self->Settle(*call, self->Busy(*call, "the state store did not answer in time; try again"));
            }
        });
        shared_.metrics.storeWaiting.fetch_add(1, std::memory_order_relaxed);
        bool queued =
            shared_.storeWork->Post([self = shared_from_this(), call, request = std::move(request)] {
                self->shared_.metrics.storeWaiting.fetch_sub(1, std::memory_order_relaxed);
                if (call->settled.load()) {
                    return;  // answered already: the deadline passed while it waited
                }
                ApiResponse answer = self->shared_.api->Handle(request);
                net::post(self->stream_.get_executor(), [self, call, answer = std::move(answer)]() mutable {
                    self->Settle(*call, std::move(answer));
                });
            });
        if (!queued) {
            shared_.metrics.storeWaiting.fetch_sub(1, std::memory_order_relaxed);
            Settle(*call, Busy(*call, "the state store is too busy; try again"));
        }
    }

    ApiResponse Busy(const StoreCall& call, const std::string& why) {
        shared_.metrics.storeTimeouts.fetch_add(1, std::memory_order_relaxed);
        shared_.metrics.requests.fetch_add(1, std::memory_order_relaxed);
        if (call.metrics) {
            return shared_.api->StaleMetrics();
        }
        shared_.metrics.serverErrors.fetch_add(1, std::memory_order_relaxed);
        return Api::Error(503, "Service Unavailable", why);
    }

    void Settle(StoreCall& call, ApiResponse answer) {
        if (call.settled.exchange(true)) {
            return;
        }
        storeTimer_.cancel();
        Reply(std::move(answer), call.method, call.path, call.keepAlive && !shared_.stopping);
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

    // The answer's head is written here rather than by Beast's serializer: lobby refreshes are a
    // good share of the server's requests, and the field list and serializer cost more than the
    // few lines below. One write sends head and body together.
    void Reply(ApiResponse answer, const std::string& method, const std::string& path, bool keepAlive) {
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
        net::async_write(stream_, buffers,
                         [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
                             self->Written(ec, keepAlive);
                         });
    }

    // After the head and body, or one piece of a file from disk: the next piece, the next request
    // or the end.
    void Written(error_code ec, bool keepAlive) {
        if (!ec && piece_.Open()) {
            // A client that keeps reading keeps its connection, however long the file takes.
            deadline_ = std::chrono::steady_clock::now() + shared_.settings.requestTimeout;
            std::size_t n = piece_.Next();
            if (n > 0) {
                net::async_write(stream_, net::buffer(piece_.bytes.data(), n),
                                 [self = shared_from_this(), keepAlive](error_code e, std::size_t) {
                                     self->Written(e, keepAlive);
                                 });
                return;
            }
            if (!piece_.Done()) {
                ec = net::error::broken_pipe;  // the file shrank: the length promised cannot be kept
            }
            piece_.Close();
        }
        if (ec || !keepAlive) {
            piece_.Close();
            error_code ignored;
            stream_.shutdown(tcp::socket::shutdown_send, ignored);
            CloseStream();
            return;
        }
        replyFile_.reset();
        DoRead();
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
    net::steady_timer storeTimer_;  // the store deadline of the request being answered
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
};

}  // namespace

void StartHttpSession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot) {
    std::make_shared<HttpSession>(std::move(socket), shared, std::move(slot))->Start();
}

}  // namespace ds::services
