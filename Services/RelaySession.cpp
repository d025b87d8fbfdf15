#include "RelaySession.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>

#include "Crypto.h"
#include "FrameQueue.h"

namespace ds::services {

namespace websocket = beast::websocket;

namespace {

// The socket under a relay WebSocket. Beast calls its teardown once the close handshake is over
// from the client's side (its close frame has arrived, or the link failed), before it waits for
// the TCP connection to end: the session hears of it there.
class RelaySocket : public tcp::socket {
  public:
    using tcp::socket::socket;
    explicit RelaySocket(tcp::socket&& socket) : tcp::socket(std::move(socket)) {}
    std::function<void()> onTeardown;
};

template <class Handler>
void async_teardown(beast::role_type role, RelaySocket& socket, Handler&& handler) {
    if (socket.onTeardown) {
        auto hook = std::move(socket.onTeardown);
        hook();
    }
    websocket::async_teardown(role, static_cast<tcp::socket&>(socket), std::forward<Handler>(handler));
}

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
        ws_.next_layer().onTeardown = [this] { CloseAnswered(); };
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
        inboxBytes_.fetch_add(head.size() + body.size(), std::memory_order_relaxed);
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

    std::size_t Backlog() const override {
        return queuedBytes_.load(std::memory_order_relaxed) + inboxBytes_.load(std::memory_order_relaxed);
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
            inboxBytes_.store(0, std::memory_order_relaxed);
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
        bool readOn = true;
        if (!ws_.got_binary()) {
            Refuse(RelayError::MalformedFrame, "relay frames are binary messages", true);
        } else if (IsData(data) && !TakeFrame()) {
            TooMuch("more than " +
                    std::to_string(static_cast<long long>(shared_.settings.relaySendLimit.count)) +
                    " frames in " +
                    std::to_string(static_cast<long long>(shared_.settings.relaySendLimit.seconds)) + " s");
        } else {
            readOn = Handle(static_cast<const std::uint8_t*>(data.data()), data.size());
        }
        buffer_.consume(buffer_.size());
        if (readOn) {
            DoRead();
        }
    }

    // Data frames count against --relay-send-limit: they are what reaches the other side. (Pings
    // are answered to the sender alone.)
    static bool IsData(const net::const_buffer& frame) {
        return frame.size() > 0 && static_cast<const std::uint8_t*>(frame.data())[0] ==
                                       static_cast<std::uint8_t>(FrameType::Data);
    }

    // The sender's own bucket for --relay-send-limit; false when it has run dry.
    bool TakeFrame() {
        const RateLimit& limit = shared_.settings.relaySendLimit;
        if (limit.Off()) {
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (!sendClockStarted_) {
            sendClockStarted_ = true;
            sendTokens_ = limit.count;
        } else {
            double seconds = std::chrono::duration<double>(now - sendClock_).count();
            sendTokens_ = std::min(limit.count, sendTokens_ + seconds * limit.count / limit.seconds);
        }
        sendClock_ = now;
        if (sendTokens_ < 1) {
            return false;
        }
        sendTokens_ -= 1;
        return true;
    }

    // A connection that sends more than any game does is closed as leaving, at once: the other
    // side hears that it left (as when a player quits) and is never dropped as a slow reader.
    void TooMuch(const std::string& what) {
        if (closing_) {
            return;
        }
        shared_.metrics.relaySendersClosed.fetch_add(1, std::memory_order_relaxed);
        LogLine("relay " + remote_ + " closed: it sent " + what);
        Release(false, "it sent too much");
        Refuse(RelayError::TooMuchSent, "this connection sent " + what, true);
    }

    // Handles one whole frame; false while a Bind waits for the store (reading goes on after it).
    bool Handle(const std::uint8_t* data, std::size_t size) {
        std::string reason;
        auto frame = DecodeClientFrame(data, size, &reason);
        if (!frame) {
            Refuse(RelayError::MalformedFrame, reason, true);
            return true;
        }
        switch (frame->type) {
            case FrameType::Bind:
                if (binding_) {
                    Refuse(RelayError::AlreadyBound, "this connection is already bound", true);
                    return true;
                }
                bindTimer_.cancel();
                if (!shared_.storeWork) {
                    std::optional<RelayTicket> ticket;
                    try {
                        ticket = shared_.hub->Check(frame->bind, nonce_);
                    } catch (const RelayRefusal& r) {
                        BindRefused(r);
                        return true;
                    }
                    Pair(*ticket);
                    return true;
                }
                CheckBind(frame->bind);
                return false;
            case FrameType::Data:
                if (!binding_) {
                    Refuse(RelayError::NotBound, "bind the connection before sending data", true);
                    return true;
                }
                switch (shared_.hub->Forward(*binding_, frame->data.connection, frame->data.payload,
                                             shared_.settings.relaySendQueue)) {
                    case ForwardResult::Sent:
                        break;
                    case ForwardResult::NoSuchConnection:
                        Refuse(RelayError::UnknownConnection,
                               "connection " + std::to_string(frame->data.connection) +
                                   " is not connected to this allocation",
                               false);
                        break;
                    case ForwardResult::ReceiverFull:
                        TooMuch("more than " + std::to_string(shared_.settings.relaySendQueue) +
                                " bytes that the other side has not read yet");
                        break;
                }
                return true;
            case FrameType::Ping:
                Enqueue(EncodePong(frame->ping));
                return true;
            default:
                Refuse(RelayError::MalformedFrame, "unexpected frame type", true);
                return true;
        }
    }

    // The store's half of the Bind runs on the store's threads; this connection reads nothing
    // more until it is done, or until the store deadline refuses the Bind with Error 11.
    void CheckBind(const BindFrame& bind) {
        auto settled = std::make_shared<std::atomic<bool>>(false);
        bindTimer_.expires_after(shared_.settings.storeDeadline);
        bindTimer_.async_wait([self = shared_from_this(), settled](error_code ec) {
            if (ec || settled->exchange(true)) {
                return;
            }
            self->shared_.metrics.storeTimeouts.fetch_add(1, std::memory_order_relaxed);
            self->BindDone(std::nullopt, RelayRefusal{RelayError::StoreUnavailable,
                                                      "the state store did not answer in time; try again"});
        });
        shared_.metrics.storeWaiting.fetch_add(1, std::memory_order_relaxed);
        bool queued = shared_.storeWork->Post([self = shared_from_this(), settled, bind, nonce = nonce_] {
            self->shared_.metrics.storeWaiting.fetch_sub(1, std::memory_order_relaxed);
            if (settled->load()) {
                return;
            }
            std::optional<RelayTicket> ticket;
            std::optional<RelayRefusal> refusal;
            try {
                ticket = self->shared_.hub->Check(bind, nonce);
            } catch (const RelayRefusal& r) {
                refusal = r;
            }
            net::post(self->ws_.get_executor(),
                      [self, settled, ticket = std::move(ticket), refusal = std::move(refusal)]() mutable {
                          if (settled->exchange(true)) {
                              return;
                          }
                          self->bindTimer_.cancel();
                          self->BindDone(std::move(ticket), std::move(refusal));
                      });
        });
        if (!queued) {
            shared_.metrics.storeWaiting.fetch_sub(1, std::memory_order_relaxed);
            shared_.metrics.storeTimeouts.fetch_add(1, std::memory_order_relaxed);
            settled->store(true);
            bindTimer_.cancel();
            BindDone(std::nullopt,
                     RelayRefusal{RelayError::StoreUnavailable, "the state store is too busy; try again"});
        }
    }

    void BindDone(std::optional<RelayTicket> ticket, std::optional<RelayRefusal> refusal) {
        if (finished_) {
            return;  // the connection ended while the store was asked: nothing is paired
        }
        if (!closing_) {
            if (ticket) {
                Pair(*ticket);
            } else if (refusal) {
                BindRefused(*refusal);
            }
        }
        DoRead();
    }

    void Pair(const RelayTicket& ticket) {
        try {
            binding_ = shared_.hub->Pair(shared_from_this(), ticket);
        } catch (const RelayRefusal& r) {
            return BindRefused(r);
        }
        // The client's heartbeat keeps the connection; a link that stops carrying bytes without
        // closing (a stall) ends it after this long, and the side's place is kept for its return.
        WatchIdle();
        LogLine("relay bind " + remote_ + " allocation=" + binding_->allocationId +
                " connection=" + std::to_string(binding_->connection));
    }

    void BindRefused(const RelayRefusal& r) {
        shared_.metrics.relayBindsRefused.fetch_add(1);
        if (r.code == RelayError::StoreUnavailable) {
            shared_.metrics.storeErrors.fetch_add(1);
        }
        LogLine("relay bind refused " + remote_ + ": " + r.text);
        Refuse(r.code, r.text, true);
    }

    // The client's side of the close handshake is over. A close the relay began is leaving: the
    // other side hears it now, not when the closed client's TCP connection ends.
    void CloseAnswered() {
        if (closing_) {
            Release(false, "closed by the relay");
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
        // A peer that does not read must not make the relay hold its traffic without bound.
        if (queuedBytes_.fetch_add(head.size() + body.size(), std::memory_order_relaxed) + head.size() +
                body.size() >
            kMaxQueuedBytes) {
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
        queuedBytes_.fetch_sub(current_.size(), std::memory_order_relaxed);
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
    websocket::stream<RelaySocket> ws_;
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
    std::atomic<std::size_t> queuedBytes_{0};  // read by senders on other threads (Backlog)
    std::atomic<std::size_t> inboxBytes_{0};
    double sendTokens_ = 0;  // the sender's bucket for --relay-send-limit
    std::chrono::steady_clock::time_point sendClock_;
    bool sendClockStarted_ = false;
    bool accepted_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool closeSent_ = false;
    bool finished_ = false;
    websocket::close_code closeCode_ = websocket::close_code::normal;
    std::string closeText_;
};

}  // namespace

void StartRelaySession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot,
                       http::request<http::string_body> request) {
    std::make_shared<RelaySession>(std::move(socket), shared, std::move(slot))->Run(std::move(request));
}

}  // namespace ds::services
