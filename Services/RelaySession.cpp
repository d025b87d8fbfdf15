#include "RelaySession.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>  // before Asio's coroutine headers, which use std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/websocket.hpp>
#include <unistd.h>

#include "Crypto.h"
#include "FrameQueue.h"
#include "StoreCall.h"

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

// A server thread's event loop, as a connection's executor names it.
using LoopExecutor = net::io_context::executor_type;

// A match's place: the event loop of the side that bound first.
struct LoopLane final : RelayLane {
    explicit LoopLane(LoopExecutor l) : loop(std::move(l)) {}
    LoopExecutor loop;
};

// Relay connection: Hello, Bind, then Data both ways. The session is a coroutine that reads and
// handles frames, binds and closes; what it queues for the client is written by completion
// handlers one frame after another. Until the Bind it runs on the event loop its connection was
// accepted on; a later side of a match then moves, socket and all, to the loop of the side that
// bound first, so that a frame from one side is queued and written for the other on the thread
// that read it, as with one server thread.

class RelaySession final : public RelayPeer,
                           public Closable,
                           public std::enable_shared_from_this<RelaySession> {
  public:
    RelaySession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot)
        : remote_(Remote(socket)),
          serving_(socket.get_executor()),
          ws_(std::move(socket)),
          bindTimer_(serving_),
          idleTimer_(serving_),
          shared_(shared),
          slot_(std::move(slot)) {}

    void Start(http::request<http::string_body> request) {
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
        net::co_spawn(serving_, Run(shared_from_this(), std::move(request)), net::detached);
    }

    ~RelaySession() override {
        shared_.registry.Remove(registration_);
        shared_.metrics.relayConnections.fetch_sub(1);
    }

    void Send(std::string_view head, std::string_view body) override {
        // Called only once paired, from the hub: lane_ is set for good before that. A frame from
        // the other side of the match is read on this very thread and queued at once.
        if (shared_.oneThread || lane_->loop.running_in_this_thread()) {
            return Enqueue(head, body);
        }
        // Frames from other threads gather in the inbox; one posted drain takes all that arrived
        // meanwhile, so a busy sender costs one hand-over per batch instead of one per frame.
        std::lock_guard lock(inboxMutex_);
        inbox_.Push(head, body);
        inboxBytes_.fetch_add(head.size() + body.size(), std::memory_order_relaxed);
        if (!drainPosted_) {
            drainPosted_ = true;
            net::post(lane_->loop, [self = shared_from_this()] { self->Drain(); });
        }
    }

    void Close(std::uint16_t code, std::string text) override {
        OnSession([code, text = std::move(text)](RelaySession& self) { self.BeginClose(code, text); });
    }

    std::size_t Backlog() const override {
        return queuedBytes_.load(std::memory_order_relaxed) + inboxBytes_.load(std::memory_order_relaxed);
    }

    void Shutdown() override {
        OnSession([](RelaySession& self) {
            self.closeCode_ = websocket::close_code::going_away;
            self.BeginClose(0, "the server is shutting down");
        });
    }

  private:
    using Task = std::function<void(RelaySession&)>;

    // Runs `what` where the session is served, from any thread; the session may move to its
    // match's loop meanwhile, and then it follows. While the socket is on its way between loops,
    // `what` waits and runs once it has arrived.
    void OnSession(Task what) {
        net::any_io_executor where;
        {
            std::lock_guard lock(servingMutex_);
            if (moving_) {
                parked_.push_back(std::move(what));
                return;
            }
            where = serving_;
        }
        net::post(where, [self = shared_from_this(), where, what = std::move(what)]() mutable {
            bool here = false;
            {
                std::lock_guard lock(self->servingMutex_);
                if (self->moving_) {
                    self->parked_.push_back(std::move(what));
                    return;
                }
                here = self->serving_ == where;
            }
            if (!here) {
                return self->OnSession(std::move(what));
            }
            what(*self);
        });
    }

    // The connection's life: the upgrade, the Hello, frames until a Bind checks out, then the
    // match's loop.
    static net::awaitable<void> Run(std::shared_ptr<RelaySession> self,
                                    http::request<http::string_body> request) {
        error_code ec;
        co_await self->ws_.async_accept(request, net::redirect_error(net::use_awaitable, ec));
        if (ec) {
            self->Finish(ec);
            co_return;
        }
        self->accepted_ = true;
        self->nonce_ = RandomBytes(kNonceSize);
        self->Enqueue(EncodeHello(self->nonce_));
        net::co_spawn(self->serving_, WatchBind(self), net::detached);
        std::optional<RelayTicket> ticket = co_await self->ReadFrames();
        if (!ticket) {
            co_return;
        }
        std::shared_ptr<LoopLane> lane;
        const LoopExecutor here = *self->serving_.target<LoopExecutor>();
        if (!self->shared_.oneThread) {
            lane = std::static_pointer_cast<LoopLane>(
                self->shared_.hub->Lane(*ticket, std::make_shared<LoopLane>(here)));
        }
        self->lane_ = lane;
        if (!lane || lane->loop == here) {
            co_await self->Bound(*ticket);
            co_return;
        }
        // What is being written finishes here; the session goes on there.
        while (self->writing_) {
            co_await self->writesDone_.Wait();
        }
        if (self->finished_) {
            co_return;
        }
        if (self->closing_) {
            // Closing already (the server is stopping): it ends here, never paired.
            co_await self->ReadFrames();
            co_return;
        }
        // Nothing is being read or written: the socket leaves this loop and is registered with
        // the match's. The WebSocket stream keeps what it has read ahead of the Bind.
        ec = {};
        tcp::socket& socket = self->ws_.next_layer();
        auto protocol = socket.local_endpoint(ec).protocol();
        tcp::socket there(lane->loop);
        if (!ec) {
            {
                std::lock_guard lock(self->servingMutex_);
                self->moving_ = true;
            }
            auto fd = socket.release(ec);
            if (!ec) {
                there.assign(protocol, fd, ec);
                if (ec) {
                    ::close(fd);
                }
            }
        }
        if (ec) {
            {
                std::lock_guard lock(self->servingMutex_);
                self->moving_ = false;
            }
            self->RunParked();
            self->Finish(ec);
            co_return;
        }
        net::co_spawn(lane->loop, Moved(self, std::move(*ticket), std::move(there)), net::detached);
    }

    // On the match's loop: the socket is taken in, and the session goes on here.
    static net::awaitable<void> Moved(std::shared_ptr<RelaySession> self, RelayTicket ticket,
                                      tcp::socket socket) {
        static_cast<tcp::socket&>(self->ws_.next_layer()) = std::move(socket);
        self->idleTimer_ = net::steady_timer(self->lane_->loop);
        {
            std::lock_guard lock(self->servingMutex_);
            self->serving_ = self->lane_->loop;
            self->moving_ = false;
        }
        self->RunParked();
        co_await self->Bound(ticket);
    }

    // What was asked of the session while it moved, in the order it was asked.
    void RunParked() {
        std::vector<Task> parked;
        {
            std::lock_guard lock(servingMutex_);
            parked.swap(parked_);
        }
        for (auto& what : parked) {
            what(*this);
        }
    }

    // On the match's loop: pairs the connection and serves it until it ends.
    net::awaitable<void> Bound(const RelayTicket& ticket) {
        if (!closing_) {
            Pair(ticket);
        }
        co_await ReadFrames();
    }

    // Reads frames and handles them until the connection ends (nothing), or until a Bind of an
    // unbound connection checks out with the store (its ticket; pairing is the caller's).
    net::awaitable<std::optional<RelayTicket>> ReadFrames() {
        for (;;) {
            // At most one byte more than a frame may have, so that a bigger one is noticed early.
            std::size_t room =
                shared_.settings.maxFrameBytes + 1 - std::min(buffer_.size(), shared_.settings.maxFrameBytes);
            error_code ec;
            co_await ws_.async_read_some(buffer_, room, net::redirect_error(net::use_awaitable, ec));
            lastFrame_ = std::chrono::steady_clock::now();
            if (ec) {
                if (ec == websocket::error::message_too_big) {
                    shared_.metrics.relayFramesRefused.fetch_add(1);
                }
                Finish(ec);
                co_return std::nullopt;
            }
            if (!draining_ && buffer_.size() > shared_.settings.maxFrameBytes) {
                shared_.metrics.relayFramesRefused.fetch_add(1);
                draining_ = true;
            }
            if (draining_ || closing_) {
                buffer_.consume(buffer_.size());
                if (draining_ && ws_.is_message_done() && !closing_) {
                    closeCode_ = websocket::close_code::too_big;
                    BeginClose(0, "the frame is larger than " +
                                      std::to_string(shared_.settings.maxFrameBytes) + " bytes");
                }
                continue;
            }
            if (!ws_.is_message_done()) {
                continue;
            }
            auto data = buffer_.cdata();
            std::optional<BindFrame> bind;
            if (!ws_.got_binary()) {
                Refuse(RelayError::MalformedFrame, "relay frames are binary messages", true);
            } else if (IsData(data) && !TakeFrame()) {
                TooMuch("more than " +
                        std::to_string(static_cast<long long>(shared_.settings.relaySendLimit.count)) +
                        " frames in " +
                        std::to_string(static_cast<long long>(shared_.settings.relaySendLimit.seconds)) +
                        " s");
            } else {
                bind = Handle(static_cast<const std::uint8_t*>(data.data()), data.size());
            }
            buffer_.consume(buffer_.size());
            if (bind) {
                // This connection reads nothing more until the store has answered.
                std::optional<RelayTicket> ticket = co_await CheckBind(*bind);
                if (ticket && !closing_) {
                    co_return ticket;
                }
            }
        }
    }

    // Writes the frame in current_; the next follow from Written. The writes stay completion
    // handlers rather than a coroutine of their own: resuming one costs more than the write on the
    // one-thread path, where a frame is written from the handler that read it.
    void WriteCurrent() {
        writing_ = true;
        ws_.async_write(net::buffer(current_),
                        [self = shared_from_this()](error_code ec, std::size_t) { self->Written(ec); });
    }

    // After a write: the next frame, the close once the queue is empty, or nothing to do.
    void Written(error_code ec) {
        writing_ = false;
        if (ec) {
            Finish(ec);
        } else {
            queuedBytes_.fetch_sub(current_.size(), std::memory_order_relaxed);
            if (!queue_.Empty()) {
                current_.assign(queue_.Front());
                queue_.Pop();
                return WriteCurrent();
            }
            if (closing_ && !closeSent_) {
                return CloseHandshake();
            }
        }
        writesDone_.Wake();
    }

    void CloseHandshake() {
        closeSent_ = true;
        writing_ = true;
        bindTimer_.cancel();
        idleTimer_.cancel();
        auto done = [self = shared_from_this()](error_code) {
            self->writing_ = false;
            self->CloseSocket();
            self->writesDone_.Wake();
        };
        ws_.async_close(websocket::close_reason(closeCode_, closeText_), std::move(done));
    }

    void Drain() {
        if (finished_) {
            return;
        }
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

    static net::awaitable<void> WatchBind(std::shared_ptr<RelaySession> self) {
        self->bindTimer_.expires_after(self->shared_.settings.relayBindTimeout);
        error_code ec;
        co_await self->bindTimer_.async_wait(net::redirect_error(net::use_awaitable, ec));
        if (!ec && !self->bindSeen_) {
            self->BeginClose(static_cast<std::uint16_t>(RelayError::BindTimeout),
                             "no bind frame arrived in time");
        }
    }

    // Ends a bound connection that has brought no frame for the idle timeout. The timer is set
    // once per timeout, not per frame: when it expires it looks at when the last frame came.
    static net::awaitable<void> WatchIdle(std::shared_ptr<RelaySession> self) {
        const auto timeout = self->shared_.settings.relayIdleTimeout;
        for (;;) {
            self->idleTimer_.expires_at(self->lastFrame_ + timeout);
            error_code ec;
            co_await self->idleTimer_.async_wait(net::redirect_error(net::use_awaitable, ec));
            if (ec || self->finished_ || self->closing_) {
                co_return;
            }
            if (std::chrono::steady_clock::now() - self->lastFrame_ >= timeout) {
                self->idled_ = true;
                self->CloseSocket();
                co_return;
            }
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

    // Handles one whole frame; a Bind to check with the store is handed back.
    std::optional<BindFrame> Handle(const std::uint8_t* data, std::size_t size) {
        std::string reason;
        auto frame = DecodeClientFrame(data, size, &reason);
        if (!frame) {
            Refuse(RelayError::MalformedFrame, reason, true);
            return std::nullopt;
        }
        switch (frame->type) {
            case FrameType::Bind:
                if (binding_ || bindSeen_) {
                    Refuse(RelayError::AlreadyBound, "this connection is already bound", true);
                    return std::nullopt;
                }
                bindSeen_ = true;
                bindTimer_.cancel();
                return std::move(frame->bind);
            case FrameType::Data:
                if (!binding_) {
                    Refuse(RelayError::NotBound, "bind the connection before sending data", true);
                    return std::nullopt;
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
                return std::nullopt;
            case FrameType::Ping:
                Enqueue(EncodePong(frame->ping));
                return std::nullopt;
            default:
                Refuse(RelayError::MalformedFrame, "unexpected frame type", true);
                return std::nullopt;
        }
    }

    // The store's half of the Bind, on the store's threads; refused with Error 11 when the store
    // does not answer within its deadline. A refusal is sent here: nothing comes back.
    net::awaitable<std::optional<RelayTicket>> CheckBind(const BindFrame& bind) {
        struct Checked {
            std::optional<RelayTicket> ticket;
            std::optional<RelayRefusal> refusal;
        };
        // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
        std::function<Checked()> job = [hub = shared_.hub.get(), bind, nonce = nonce_] {
            Checked c;
            try {
                c.ticket = hub->Check(bind, nonce);
            } catch (const RelayRefusal& r) {
                c.refusal = r;
            }
            return c;
        };
        std::string why;
        auto call = OnStore<Checked>(shared_, std::move(job), why);
        std::optional<Checked> checked = co_await std::move(call);
        if (finished_ || closing_) {
            co_return std::nullopt;  // the connection ended while the store was asked: nothing is paired
        }
        if (!checked) {
            BindRefused(RelayRefusal{RelayError::StoreUnavailable, why});
            co_return std::nullopt;
        }
        if (checked->refusal) {
            BindRefused(*checked->refusal);
            co_return std::nullopt;
        }
        co_return std::move(checked->ticket);
    }

    void Pair(const RelayTicket& ticket) {
        try {
            binding_ = shared_.hub->Pair(shared_from_this(), ticket, lane_);
        } catch (const RelayRefusal& r) {
            return BindRefused(r);
        }
        // The client's heartbeat keeps the connection; a link that stops carrying bytes without
        // closing (a stall) ends it after this long, and the side's place is kept for its return.
        net::co_spawn(serving_, WatchIdle(shared_from_this()), net::detached);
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
        WriteCurrent();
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
            CloseHandshake();
        }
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
    // Where the session runs: the loop its connection was accepted on, then its match's. Changed
    // at most once, when the socket has arrived there; OnSession reads it from other threads.
    net::any_io_executor serving_;
    std::mutex servingMutex_;
    bool moving_ = false;             // the socket is between loops: OnSession parks what it is given
    std::vector<Task> parked_;        // under servingMutex_
    std::shared_ptr<LoopLane> lane_;  // set before the Pair, never changed after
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
    bool bindSeen_ = false;  // a Bind came: the bind timer is done, a second Bind is refused
    std::optional<RelayBinding> binding_;
    std::string current_;   // the frame being written; its buffer is used again for the next
    FrameQueue queue_;      // the frames after it
    bool writing_ = false;  // a write or the close is under way
    Wakeup writesDone_;     // the session, moving, waits here for it to finish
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
    bool closing_ = false;
    bool closeSent_ = false;
    bool finished_ = false;
    websocket::close_code closeCode_ = websocket::close_code::normal;
    std::string closeText_;
};

}  // namespace

void StartRelaySession(tcp::socket&& socket, Shared& shared, std::shared_ptr<AddressSlot> slot,
                       http::request<http::string_body> request) {
    std::make_shared<RelaySession>(std::move(socket), shared, std::move(slot))->Start(std::move(request));
}

}  // namespace ds::services
