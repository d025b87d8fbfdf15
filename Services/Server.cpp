// The one translation unit of the server that includes Beast and Asio.
#include "Server.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <malloc.h>

#include "AllocationService.h"
#include "Api.h"
#include "Crypto.h"
#include "LobbyService.h"
#include "Metrics.h"
#include "Origins.h"
#include "RateLimiter.h"
#include "RelayHub.h"

namespace ds::services {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

namespace {

std::int64_t UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Something the shutdown closes.
class Closable {
  public:
    virtual ~Closable() = default;
    virtual void Shutdown() = 0;
};

class Registry {
  public:
    std::uint64_t Add(const std::shared_ptr<Closable>& c) {
        std::lock_guard lock(mutex_);
        std::uint64_t id = next_++;
        items_[id] = c;
        return id;
    }
    void Remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        items_.erase(id);
    }
    std::size_t Size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    void ShutdownAll() {
        std::vector<std::shared_ptr<Closable>> all;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, weak] : items_) {
                if (auto c = weak.lock()) {
                    all.push_back(c);
                }
            }
        }
        for (auto& c : all) {
            c->Shutdown();
        }
    }

  private:
    std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::unordered_map<std::uint64_t, std::weak_ptr<Closable>> items_;
};

// Open connections by source address, for the cap on each.
class AddressSlots {
  public:
    bool Acquire(const std::string& address, std::size_t most) {
        std::lock_guard lock(mutex_);
        auto& n = counts_[address];
        if (most != 0 && n >= most) {
            if (n == 0) {
                counts_.erase(address);
            }
            return false;
        }
        ++n;
        return true;
    }
    void Release(const std::string& address) {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(address);
        if (it != counts_.end() && --it->second == 0) {
            counts_.erase(it);
        }
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> counts_;
};

// One connection's place in its address's count, handed on from HTTP to the relay on an upgrade.
class AddressSlot {
  public:
    // Counted under bucket: the address, or an IPv6 address's network.
    AddressSlot(AddressSlots& slots, std::string address, std::string bucket)
        : slots_(slots), address_(std::move(address)), bucket_(std::move(bucket)) {}
    ~AddressSlot() { slots_.Release(bucket_); }
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;
    const std::string& Address() const { return address_; }

  private:
    AddressSlots& slots_;
    std::string address_, bucket_;
};

struct Shared {
    Settings settings;
    std::unique_ptr<Store> store;
    std::unique_ptr<TokenSigner> signer;
    Metrics metrics;
    std::unique_ptr<LobbyService> lobbies;
    std::unique_ptr<AllocationService> allocations;
    std::unique_ptr<RelayHub> hub;
    std::unique_ptr<RateLimiter> limiter;
    std::unique_ptr<Api> api;
    Registry registry;
    AddressSlots slots;
    std::atomic<bool> stopping{false};
    // One server thread: every handler runs on it, so connections need no strands and a frame
    // for another connection is queued on it at once instead of being posted to it.
    bool oneThread = false;
};

std::string Remote(const tcp::socket& socket) {
    error_code ec;
    auto ep = socket.remote_endpoint(ec);
    return ec ? std::string("-") : ep.address().to_string() + ":" + std::to_string(ep.port());
}

// The peer's address without the port, in canonical form.
std::string PeerAddress(const tcp::socket& socket) {
    error_code ec;
    auto ep = socket.remote_endpoint(ec);
    return ec ? std::string("-") : ClientAddress(ep.address().to_string(), {}, {});
}

// Frames waiting to be written, one after another in one buffer: queueing and writing them
// allocates nothing once the buffers have grown to the traffic.
class FrameQueue {
  public:
    bool Empty() const { return sizes_.empty(); }
    void Push(std::string_view head, std::string_view body) {
        bytes_.append(head);
        bytes_.append(body);
        sizes_.push_back(head.size() + body.size());
    }
    std::string_view Front() const { return std::string_view(bytes_).substr(first_, sizes_.front()); }
    void Pop() {
        first_ += sizes_.front();
        sizes_.pop_front();
        if (sizes_.empty()) {
            bytes_.clear();
            first_ = 0;
        } else if (first_ >= kCompactAt && first_ * 2 >= bytes_.size()) {
            // A queue that never runs empty must not keep what was written.
            bytes_.erase(0, first_);
            first_ = 0;
        }
    }

  private:
    static constexpr std::size_t kCompactAt = 64 * 1024;
    std::string bytes_;
    std::size_t first_ = 0;
    std::deque<std::size_t> sizes_;
};

// ---------------------------------------------------------------------------------------------
// Relay connection: Hello, Bind, then Data both ways. Everything of one session runs on its strand.

class RelaySession final : public RelayPeer,
                           public Closable,
                           public std::enable_shared_from_this<RelaySession> {
  public:
    RelaySession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot)
        : remote_(Remote(socket)),
          ws_(std::move(socket)),
          bindTimer_(ws_.get_executor()),
          idleTimer_(ws_.get_executor()),
          shared_(shared),
          slot_(std::move(slot)) {}

    void Run(http::request<http::string_body> request) {
        registration_ = shared_.registry.Add(shared_from_this());
        shared_.metrics.relayConnections.fetch_add(1);
        // Until the Bind only the bind timer runs; from the Bind on, silence is a lost connection
        // (WatchIdle). Beast's own idle timeout stays off: it would set its timer again for every
        // frame read.
        ws_.set_option(
            websocket::stream_base::timeout{std::chrono::seconds(10), websocket::stream_base::none(), false});
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "double-six-services"); }));
        // Frames over --max-frame are read out and dropped here, so that the close that refuses
        // them is seen by the client; only far larger ones are left to Beast, which cuts them off.
        ws_.read_message_max(shared_.settings.maxFrameBytes + kMaxDrainBytes);
        // A client's close frame ends its binding as it arrives, whether or not its socket closes
        // soon after: a normal close (1000, 1001) is leaving; any other code, or none, says the
        // client gave up on this link only (a browser, which cannot drop a socket without a close,
        // closes a link it judges dead with 4000), so its side keeps its place for the resume.
        // The answer to a close the relay began (it echoes the relay's code) is leaving too.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) {
                Release(!closing_ && !IsLeavingClose(ws_.reason().code),
                        "closed " + std::to_string(ws_.reason().code));
            }
        });
        ws_.binary(true);
        ws_.async_accept(request, beast::bind_front_handler(&RelaySession::OnAccept, shared_from_this()));
    }

    ~RelaySession() override {
        shared_.registry.Remove(registration_);
        shared_.metrics.relayConnections.fetch_sub(1);
    }

    void Send(std::string_view head, std::string_view body) override {
        if (shared_.oneThread) {
            return Enqueue(head, body);
        }
        // Frames from other threads gather in the inbox; one posted drain takes all that arrived
        // meanwhile, so a busy peer costs one hand-over per batch instead of one per frame.
        std::lock_guard lock(inboxMutex_);
        inbox_.Push(head, body);
        if (!drainPosted_) {
            drainPosted_ = true;
            net::post(ws_.get_executor(), [self = shared_from_this()] { self->Drain(); });
        }
    }

    void Close(std::uint16_t code, std::string text) override {
        net::post(ws_.get_executor(), [self = shared_from_this(), code, text = std::move(text)] {
            self->BeginClose(code, text);
        });
    }

    void Shutdown() override {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            self->closeCode_ = websocket::close_code::going_away;
            self->BeginClose(0, "the server is shutting down");
        });
    }

  private:
    void Drain() {
        {
            std::lock_guard lock(inboxMutex_);
            std::swap(drained_, inbox_);
            drainPosted_ = false;
        }
        while (!drained_.Empty()) {
            Enqueue(drained_.Front(), {});
            drained_.Pop();
        }
    }

    void OnAccept(error_code ec) {
        if (ec) {
            return Finish(ec);
        }
        accepted_ = true;
        nonce_ = RandomBytes(kNonceSize);
        Enqueue(EncodeHello(nonce_));
        bindTimer_.expires_after(shared_.settings.relayBindTimeout);
        bindTimer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec && !self->binding_) {
                self->BeginClose(static_cast<std::uint16_t>(RelayError::BindTimeout),
                                 "no bind frame arrived in time");
            }
        });
        DoRead();
    }

    // Ends a bound connection that has brought no frame for the idle timeout. The timer is set
    // once per timeout, not per frame: when it expires it looks at when the last frame came.
    void WatchIdle() {
        idleTimer_.expires_at(lastFrame_ + shared_.settings.relayIdleTimeout);
        idleTimer_.async_wait([weak = weak_from_this()](error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->finished_ || self->closing_) {
                return;
            }
            if (std::chrono::steady_clock::now() - self->lastFrame_ >=
                self->shared_.settings.relayIdleTimeout) {
                self->idled_ = true;
                self->CloseSocket();
                return;
            }
            self->WatchIdle();
        });
    }

    void DoRead() {
        // At most one byte more than a frame may have, so that a bigger one is noticed early.
        std::size_t room =
            shared_.settings.maxFrameBytes + 1 - std::min(buffer_.size(), shared_.settings.maxFrameBytes);
        ws_.async_read_some(buffer_, room,
                            beast::bind_front_handler(&RelaySession::OnRead, shared_from_this()));
    }

    void OnRead(error_code ec, std::size_t) {
        lastFrame_ = std::chrono::steady_clock::now();
        if (ec) {
            if (ec == websocket::error::message_too_big) {
                shared_.metrics.relayFramesRefused.fetch_add(1);
            }
            return Finish(ec);
        }
        if (!draining_ && buffer_.size() > shared_.settings.maxFrameBytes) {
            shared_.metrics.relayFramesRefused.fetch_add(1);
            draining_ = true;
        }
        if (draining_ || closing_) {
            buffer_.consume(buffer_.size());
            if (draining_ && ws_.is_message_done() && !closing_) {
                closeCode_ = websocket::close_code::too_big;
                BeginClose(0, "the frame is larger than " + std::to_string(shared_.settings.maxFrameBytes) +
                                  " bytes");
            }
            return DoRead();
        }
        if (!ws_.is_message_done()) {
            return DoRead();
        }
        auto data = buffer_.cdata();
        if (!ws_.got_binary()) {
            Refuse(RelayError::MalformedFrame, "relay frames are binary messages", true);
        } else {
            Handle(static_cast<const std::uint8_t*>(data.data()), data.size());
        }
        buffer_.consume(buffer_.size());
        DoRead();
    }

    void Handle(const std::uint8_t* data, std::size_t size) {
        std::string reason;
        auto frame = DecodeClientFrame(data, size, &reason);
        if (!frame) {
            return Refuse(RelayError::MalformedFrame, reason, true);
        }
        switch (frame->type) {
            case FrameType::Bind:
                if (binding_) {
                    return Refuse(RelayError::AlreadyBound, "this connection is already bound", true);
                }
                try {
                    binding_ = shared_.hub->Bind(shared_from_this(), frame->bind, nonce_);
                    bindTimer_.cancel();
                    // The client's heartbeat keeps the connection; a link that stops carrying
                    // bytes without closing (a stall) ends it after this long, and the side's
                    // place is kept for its return.
                    WatchIdle();
                    LogLine("relay bind " + remote_ + " allocation=" + binding_->allocationId +
                            " connection=" + std::to_string(binding_->connection));
                } catch (const RelayRefusal& r) {
                    shared_.metrics.relayBindsRefused.fetch_add(1);
                    if (r.code == RelayError::StoreUnavailable) {
                        shared_.metrics.storeErrors.fetch_add(1);
                    }
                    LogLine("relay bind refused " + remote_ + ": " + r.text);
                    return Refuse(r.code, r.text, true);
                } catch (const std::exception& e) {
                    shared_.metrics.relayBindsRefused.fetch_add(1);
                    LogLine("relay bind failed " + remote_ + ": " + e.what());
                    return Refuse(RelayError::StoreUnavailable, "the bind failed; try again", true);
                }
                return;
            case FrameType::Data:
                if (!binding_) {
                    return Refuse(RelayError::NotBound, "bind the connection before sending data", true);
                }
                if (!shared_.hub->Forward(*binding_, frame->data.connection, frame->data.payload)) {
                    Refuse(RelayError::UnknownConnection,
                           "connection " + std::to_string(frame->data.connection) +
                               " is not connected to this allocation",
                           false);
                }
                return;
            case FrameType::Ping:
                Enqueue(EncodePing(FrameType::Pong, frame->ping));
                return;
            default:
                return Refuse(RelayError::MalformedFrame, "unexpected frame type", true);
        }
    }

    void Refuse(RelayError code, const std::string& text, bool fatal) {
        shared_.metrics.relayFramesRefused.fetch_add(1);
        if (fatal) {
            BeginClose(static_cast<std::uint16_t>(code), text);
        } else {
            Enqueue(EncodeError(code, text));
        }
    }

    // Queues a frame (head and body, written as one message) for the client.
    void Enqueue(std::string_view head, std::string_view body = {}) {
        if (closing_ || !accepted_) {
            return;
        }
        queuedBytes_ += head.size() + body.size();
        // A peer that does not read must not make the relay hold its traffic without bound.
        if (queuedBytes_ > kMaxQueuedBytes) {
            LogLine("relay " + remote_ + " dropped: it reads too slowly");
            closing_ = true;
            CloseSocket();
            return;
        }
        if (writing_) {
            return queue_.Push(head, body);
        }
        current_.assign(head);
        current_.append(body);
        DoWrite();
    }

    void DoWrite() {
        writing_ = true;
        ws_.async_write(net::buffer(current_),
                        beast::bind_front_handler(&RelaySession::OnWrite, shared_from_this()));
    }

    void OnWrite(error_code ec, std::size_t) {
        writing_ = false;
        if (ec) {
            return Finish(ec);
        }
        queuedBytes_ -= current_.size();
        if (!queue_.Empty()) {
            current_.assign(queue_.Front());
            queue_.Pop();
            return DoWrite();
        }
        if (closing_ && !closeSent_) {
            DoClose();
        }
    }

    void BeginClose(std::uint16_t code, const std::string& text) {
        if (closing_) {
            return;
        }
        if (code != 0) {
            Enqueue(EncodeError(static_cast<RelayError>(code), text));
            closeCode_ = websocket::close_code::policy_error;
        }
        closing_ = true;
        closeText_ = text.substr(0, 120);
        if (!accepted_) {
            CloseSocket();
            return;
        }
        if (!writing_) {
            DoClose();
        }
    }

    void DoClose() {
        closeSent_ = true;
        bindTimer_.cancel();
        idleTimer_.cancel();
        ws_.async_close(websocket::close_reason(closeCode_, closeText_),
                        [self = shared_from_this()](error_code) { self->CloseSocket(); });
    }

    void CloseSocket() {
        error_code ignored;
        ws_.next_layer().close(ignored);
    }

    void Finish(error_code ec) {
        if (finished_) {
            return;
        }
        finished_ = true;
        bindTimer_.cancel();
        idleTimer_.cancel();
        if (idled_) {
            ec = beast::error::timeout;
        }
        if (binding_) {
            // A close frame from the client was handled as it arrived (leaving or lost by its
            // code), and every close the relay began itself is leaving; a connection that ends any
            // other way (reset, end of stream, silence) was lost, and its side keeps its place for
            // the resume window.
            bool closedByClient = ec == websocket::error::closed;
            // A frame the relay refuses (too big, not WebSocket) ends the connection as leaving too.
            bool protocolFault =
                !closedByClient &&
                &ec.category() == &websocket::make_error_code(websocket::error::closed).category();
            bool leaving = closing_ || (closedByClient && IsLeavingClose(ws_.reason().code)) || protocolFault;
            Release(!leaving, closedByClient ? "closed " + std::to_string(ws_.reason().code) : ec.message());
        }
        CloseSocket();
    }

    static bool IsLeavingClose(std::uint16_t code) {
        return code == websocket::close_code::normal || code == websocket::close_code::going_away;
    }

    // The binding ends: the peer is told (at once when leaving, after the resume window when
    // lost) and the allocation released. Runs once per binding.
    void Release(bool lost, const std::string& why) {
        if (!binding_) {
            return;
        }
        shared_.hub->Unbind(*binding_, lost);
        LogLine("relay close " + remote_ + " allocation=" + binding_->allocationId +
                " connection=" + std::to_string(binding_->connection) +
                (why.empty() ? "" : " (" + why + ")") + (lost ? ", kept for its return" : ""));
        binding_.reset();
    }

    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxDrainBytes = 1024 * 1024;

    std::string remote_;
    // A plain socket under the WebSocket: the timeouts are the relay's own (the bind and idle
    // timers, Beast's handshake timeout), and beast::tcp_stream's would cost on every read and write.
    websocket::stream<tcp::socket> ws_;
    net::steady_timer bindTimer_;
    net::steady_timer idleTimer_;
    std::chrono::steady_clock::time_point lastFrame_;
    bool idled_ = false;
    Shared& shared_;
    std::shared_ptr<AddressSlot> slot_;
    std::uint64_t registration_ = 0;
    beast::flat_buffer buffer_;
    bool draining_ = false;  // reading out a frame that is too big, before closing with 1009
    Bytes nonce_;
    std::optional<RelayBinding> binding_;
    std::string current_;  // the frame being written; its buffer is used again for the next
    FrameQueue queue_;     // the frames after it
    std::mutex inboxMutex_;
    FrameQueue inbox_;  // frames from other threads, for the next drain
    FrameQueue drained_;
    bool drainPosted_ = false;
    std::size_t queuedBytes_ = 0;
    bool accepted_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool closeSent_ = false;
    bool finished_ = false;
    websocket::close_code closeCode_ = websocket::close_code::normal;
    std::string closeText_;
};

// ---------------------------------------------------------------------------------------------
// HTTP connection with keep-alive; hands itself over to a RelaySession on an upgrade to /relay.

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
            std::make_shared<RelaySession>(std::move(stream_), shared_, std::move(slot_))
                ->Run(std::move(request));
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
        ApiResponse answer = shared_.api->Handle(r);
        Reply(answer, r.method, path, request.keep_alive() && !shared_.stopping);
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
            Field("Content-Length", std::to_string(bytes.size()));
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
        net::async_write(stream_, buffers,
                         [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
                             if (ec || !keepAlive) {
                                 error_code ignored;
                                 self->stream_.shutdown(tcp::socket::shutdown_send, ignored);
                                 self->CloseStream();
                                 return;
                             }
                             self->replyFile_.reset();
                             self->DoRead();
                         });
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
    std::string peerClient_;  // the peer's address as the limits name it, once worked out
    std::chrono::steady_clock::time_point started_;
    bool handedOver_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Server::Impl {
    Shared shared;
    Bytes secret;
    net::io_context ioc;
    // Acceptor, signals and timers share one strand, so that the shutdown never races an accept.
    net::strand<net::io_context::executor_type> strand{ioc.get_executor()};
    tcp::acceptor acceptor{strand};
    net::signal_set signals{strand, SIGINT, SIGTERM};
    // The sweep reads every lobby: on its own strand, so that it never holds up an accept.
    net::strand<net::io_context::executor_type> sweepStrand{ioc.get_executor()};
    net::steady_timer sweeper{sweepStrand};
    // Lease renewals wait on the store too: a strand of their own.
    net::strand<net::io_context::executor_type> leaseStrand{ioc.get_executor()};
    net::steady_timer leaseTimer{leaseStrand};
    bool leaseFailing = false;
    net::steady_timer deadline{strand};
    std::atomic<bool> stopRequested{false};

    explicit Impl(Settings s, Bytes key)
        : secret(std::move(key)),
          // One thread: every socket operation starts and ends on it, so the reactor's locks per
          // socket are left out (posting from other threads, as Stop does, stays safe).
          ioc(Threads(s) == 1 ? BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT) {
        shared.oneThread = Threads(s) == 1;
        shared.settings = std::move(s);
    }

    static int Threads(const Settings& s) {
        return s.threads > 0 ? s.threads
                             : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    }

    void Accept() {
        auto executor = shared.oneThread ? net::any_io_executor(ioc.get_executor())
                                         : net::any_io_executor(net::make_strand(ioc));
        acceptor.async_accept(executor, [this](error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted || !acceptor.is_open()) {
                return;
            }
            if (!ec) {
                error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                std::string address = PeerAddress(socket);
                const Settings& s = shared.settings;
                bool proxy = std::find(s.trustedProxies.begin(), s.trustedProxies.end(), address) !=
                             s.trustedProxies.end();
                if (shared.registry.Size() >= s.maxConnections) {
                    socket.close(ignored);
                } else if (std::string bucket = AddressBucket(address, s.ipv6PrefixBits);
                           !shared.slots.Acquire(bucket, proxy ? 0 : s.maxConnectionsPerAddress)) {
                    shared.metrics.rateLimited[static_cast<std::size_t>(RateLimitKind::Connections)]
                        .fetch_add(1);
                    socket.close(ignored);
                } else {
                    auto slot = std::make_shared<AddressSlot>(shared.slots, address, std::move(bucket));
                    std::make_shared<HttpSession>(std::move(socket), shared, std::move(slot))->Start();
                }
            }
            Accept();
        });
    }

    void Sweep() {
        auto interval = std::min<Millis>(Millis(1000), shared.settings.lobbyTimeout / 4);
        sweeper.expires_after(interval);
        sweeper.async_wait([this](error_code ec) {
            if (ec || shared.stopping) {
                return;
            }
            try {
                shared.store->Purge();
                shared.lobbies->Sweep();
            } catch (const std::exception& e) {
                LogLine(std::string("sweep failed: ") + e.what());
            }
            GiveBackMemory();
            Sweep();
        });
    }

    // Bursts (every match setting up again after a store outage, thousands of sign-ins) leave
    // freed memory that the allocator keeps; handing it back every few seconds keeps the
    // process's resident memory with its live state, not with its busiest moment. Takes a
    // millisecond or two.
    void GiveBackMemory() {
#if defined(__GLIBC__)
        auto now = std::chrono::steady_clock::now();
        if (now >= nextTrim) {
            malloc_trim(0);
            nextTrim = now + std::chrono::seconds(10);
        }
#endif
    }
    std::chrono::steady_clock::time_point nextTrim = std::chrono::steady_clock::now();

    void RenewLeases() {
        leaseTimer.expires_after(std::max<Millis>(Millis(100), shared.hub->Lease() / 3));
        leaseTimer.async_wait([this](error_code ec) {
            if (ec || shared.stopping) {
                return;
            }
            try {
                shared.hub->Refresh();
                if (leaseFailing) {
                    LogLine("relay leases are renewed again");
                }
                leaseFailing = false;
            } catch (const std::exception& e) {
                shared.metrics.storeErrors.fetch_add(1);
                if (!leaseFailing) {
                    LogLine(std::string("relay leases cannot be renewed: ") + e.what());
                }
                leaseFailing = true;
            }
            RenewLeases();
        });
    }

    void BeginStop() {
        if (stopRequested.exchange(true)) {
            return;
        }
        shared.stopping = true;
        LogLine("shutting down");
        error_code ignored;
        acceptor.close(ignored);
        // No joiner is sent here any more, even before the connections have closed.
        shared.hub->ReleaseAll();
        net::post(sweepStrand, [this] { sweeper.cancel(); });
        net::post(leaseStrand, [this] { leaseTimer.cancel(); });
        signals.cancel();
        shared.registry.ShutdownAll();
        // Connections get a moment to close cleanly; whatever is left then is cut.
        WaitForConnections(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    }

    void WaitForConnections(std::chrono::steady_clock::time_point until) {
        if (shared.registry.Size() == 0 || std::chrono::steady_clock::now() >= until) {
            ioc.stop();
            return;
        }
        deadline.expires_after(std::chrono::milliseconds(20));
        deadline.async_wait([this, until](error_code) { WaitForConnections(until); });
    }
};

Server::Server(Settings settings, Bytes tokenSecret)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(tokenSecret))) {}

Server::~Server() = default;

int Server::Start() {
    Shared& sh = impl_->shared;
    Settings& s = sh.settings;
    if (s.redisHost) {
        int pool = std::max(4, (s.threads > 0 ? s.threads : 8) * 2);
        sh.store = MakeRedisStore(*s.redisHost, s.redisPort, pool, Millis(2000));
    } else {
        sh.store = MakeMemoryStore();
    }
    if (!s.webRoot.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(s.webRoot, ec)) {
            throw std::runtime_error("the web root " + s.webRoot + " is not a directory");
        }
    }
    sh.signer = std::make_unique<TokenSigner>(impl_->secret);
    std::fill(impl_->secret.begin(), impl_->secret.end(), 0);

    tcp::endpoint endpoint(net::ip::make_address(s.bindAddress), static_cast<unsigned short>(s.port));
    auto& acceptor = impl_->acceptor;
    try {
        acceptor.open(endpoint.protocol());
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        // Say which address: "Address already in use" alone does not tell what to change.
        throw std::runtime_error("cannot listen on " + HostAndPort(s.bindAddress, s.port) + ": " +
                                 e.code().message());
    }
    int port = acceptor.local_endpoint().port();

    RelayAddress self;
    self.host = !s.publicHost.empty()         ? s.publicHost
                : IsAnyAddress(s.bindAddress) ? std::string("127.0.0.1")
                                              : s.bindAddress;
    self.port = s.publicPort != 0 ? s.publicPort : port;
    self.secure = s.publicTls;
    self.instance = NewUuid();
    sh.lobbies = std::make_unique<LobbyService>(*sh.store, s.lobbyTimeout);
    sh.allocations = std::make_unique<AllocationService>(*sh.store, self, s.region, s.allocationTimeout);
    net::io_context& ioc = impl_->ioc;
    sh.hub = std::make_unique<RelayHub>(*sh.store, self.instance, sh.metrics, s.allocationLease,
                                        s.relayResumeWindow, [&ioc](Millis delay, std::function<void()> job) {
                                            auto timer = std::make_shared<net::steady_timer>(ioc, delay);
                                            timer->async_wait([timer, job = std::move(job)](error_code ec) {
                                                if (!ec) {
                                                    job();
                                                }
                                            });
                                        });
    sh.limiter = std::make_unique<RateLimiter>(*sh.store, sh.metrics);
    sh.api = std::make_unique<Api>(s, *sh.store, *sh.signer, sh.metrics, *sh.lobbies, *sh.allocations,
                                   *sh.limiter, UnixSeconds);
    return port;
}

void Server::Run() {
    Impl& impl = *impl_;
    impl.signals.async_wait([&impl](error_code ec, int) {
        if (!ec) {
            impl.BeginStop();
        }
    });
    net::post(impl.strand, [&impl] { impl.Accept(); });
    net::post(impl.sweepStrand, [&impl] { impl.Sweep(); });
    net::post(impl.leaseStrand, [&impl] { impl.RenewLeases(); });
    int threads = Impl::Threads(impl.shared.settings);
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) {
        pool.emplace_back([&impl] { impl.ioc.run(); });
    }
    impl.ioc.run();
    for (auto& t : pool) {
        t.join();
    }
}

void Server::Stop() {
    net::post(impl_->strand, [impl = impl_.get()] { impl->BeginStop(); });
}

}  // namespace ds::services
