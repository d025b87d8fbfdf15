// The relay transport in the browser: the same protocol as the desktop's (docs/relay.md) over the
// browser's WebSocket, binary frames only, with the same numbering and acknowledgement below the
// networking layer, the same heartbeat, the same reconnection with backoff and the same resume.
// The browser's event loop runs it; there is no I/O thread.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <emscripten.h>
#include <emscripten/em_js.h>
#include <emscripten/eventloop.h>
#include <emscripten/websocket.h>

#include "Engine/Log.h"
#include "Platform/Net/RelayTransport.h"
#include "Platform/Web/RelayUrl.h"
#include "Protocol/RelayFrames.h"
#include "Protocol/ReliableChannel.h"

// clang-format off
EM_JS(int, ds_js_page_is_secure, (), {
    return location.protocol === "https:" ? 1 : 0;
});
// clang-format on

namespace Platform::Net {

using namespace Protocol;

using Clock = std::chrono::steady_clock;

namespace {

// A one-shot timer of the browser's event loop; cancelled when it goes.
class WebTimer {
  public:
    WebTimer() = default;
    WebTimer(const WebTimer&) = delete;
    WebTimer& operator=(const WebTimer&) = delete;
    ~WebTimer() { Cancel(); }

    void After(std::chrono::milliseconds ms, std::function<void()> fn) {
        Cancel();
        pending_ = new Pending{std::move(fn), this};
        id_ = emscripten_set_timeout(&Fire, static_cast<double>(ms.count()), pending_);
    }
    void Cancel() {
        if (pending_) {
            emscripten_clear_timeout(id_);
            delete pending_;
            pending_ = nullptr;
        }
    }

  private:
    struct Pending {
        std::function<void()> fn;
        WebTimer* owner;
    };
    static void Fire(void* p) {
        auto* pending = static_cast<Pending*>(p);
        pending->owner->pending_ = nullptr;
        auto fn = std::move(pending->fn);
        delete pending;
        fn();
    }
    Pending* pending_ = nullptr;
    long id_ = 0;
};

}  // namespace

struct RelayTransport::MainSide {
    RelayTransportListener* listener = nullptr;
};

class RelayTransport::Impl : public Drainable, public std::enable_shared_from_this<Impl> {
  public:
    enum class State { Idle, Connecting, Binding, Bound, Waiting, Closing, Closed };

    // One WebSocket. The browser may still report on one that was given up; such reports find a
    // generation that is no longer current and do nothing.
    struct Conn {
        std::weak_ptr<Impl> owner;
        std::uint64_t generation = 0;
        EMSCRIPTEN_WEBSOCKET_T socket = 0;
        bool open = false;
        bool closeSent = false;
    };

    Impl(NetIo& io, RelayTransportSettings s, std::weak_ptr<MainSide> main)
        : io_(io), settings_(s), main_(std::move(main)) {}

    void Start(RelayEndpoint endpoint) {
        endpoint_ = std::move(endpoint);
        io_.Register(shared_from_this());
        Connect();
    }

    void Send(std::string body) {
        if (state_ == State::Closing || state_ == State::Closed) {
            return;
        }
        if (!channel_.Queue(std::move(body))) {
            return Fail("the other device acknowledged none of the last " +
                        std::to_string(channel_.Unacknowledged()) + " messages");
        }
        Pump(false);
    }

    void Drain(std::function<void()> done) override {
        drained_.push_back(std::move(done));
        if (state_ == State::Closed) {
            return Finished();
        }
        if (state_ == State::Closing) {
            return;
        }
        retryTimer_.Cancel();
        attemptTimer_.Cancel();
        if (state_ != State::Bound || !peerPresent_ || channel_.Unacknowledged() == 0) {
            return CloseNow();
        }
        state_ = State::Closing;
        auto weak = weak_from_this();
        drainTimer_.After(settings_.drainBound, [weak] {
            if (auto self = weak.lock(); self && self->state_ == State::Closing) {
                self->CloseNow();
            }
        });
    }

    RelayTransportStats Stats() const {
        RelayTransportStats s = stats_;
        s.sent = channel_.Sent();
        s.received = channel_.Received();
        s.unacknowledged = static_cast<std::uint32_t>(channel_.Unacknowledged());
        s.bound = state_ == State::Bound;
        return s;
    }

    void DropForTest() {
        if (conn_ && conn_->open) {
            Lost("dropped by the test");
        }
    }

  private:
    template <class F>
    void ToMain(F f) {
        io_.ToMain([main = main_, f = std::move(f)]() mutable {
            if (auto m = main.lock(); m && m->listener) {
                f(*m->listener);
            }
        });
    }

    void Log(const std::string& line) { Engine::Log::Warning("relay: " + line); }

    // The allocation's address for browsers: through the TLS front when the page came over https.
    std::string Url() const {
        std::string warning;
        std::string url = Platform::Web::RelayUrlForPage(endpoint_, ds_js_page_is_secure() != 0, &warning);
        if (!warning.empty() && !warnedUrl_) {
            warnedUrl_ = true;
            Engine::Log::Warning("relay: " + warning);
        }
        return url;
    }

    // ---- the browser's reports about a socket ----

    static Impl* Current(void* data, std::shared_ptr<Impl>* keep) {
        auto* conn = static_cast<Conn*>(data);
        *keep = conn->owner.lock();
        if (!*keep || !(*keep)->conn_ || (*keep)->conn_.get() != conn ||
            conn->generation != (*keep)->generation_) {
            return nullptr;
        }
        return keep->get();
    }

    static EM_BOOL OnOpen(int, const EmscriptenWebSocketOpenEvent*, void* data) {
        std::shared_ptr<Impl> keep;
        if (Impl* self = Current(data, &keep)) {
            self->conn_->open = true;
            self->state_ = State::Binding;
            self->lastHeard_ = Clock::now();
        }
        return EM_TRUE;
    }

    static EM_BOOL OnMessage(int, const EmscriptenWebSocketMessageEvent* e, void* data) {
        std::shared_ptr<Impl> keep;
        if (Impl* self = Current(data, &keep)) {
            self->lastHeard_ = Clock::now();
            if (e->isText) {
                ++self->stats_.framesRefused;
                self->Log("refused a text message from the relay");
            } else {
                self->OnFrame(e->data, e->numBytes);
            }
        }
        return EM_TRUE;
    }

    static EM_BOOL OnClose(int, const EmscriptenWebSocketCloseEvent* e, void* data) {
        std::shared_ptr<Impl> keep;
        if (Impl* self = Current(data, &keep)) {
            self->OnClosed(e->wasClean != 0, e->code, e->reason);
        }
        auto* conn = static_cast<Conn*>(data);
        emscripten_websocket_delete(conn->socket);
        delete conn;  // the browser reports nothing after the close
        return EM_TRUE;
    }

    static EM_BOOL OnError(int, const EmscriptenWebSocketErrorEvent*, void*) {
        // The close that always follows says what happened.
        return EM_TRUE;
    }

    // ---- connecting and binding ----

    void Connect() {
        ++generation_;
        state_ = State::Connecting;
        ++stats_.connections;
        auto* conn = new Conn{weak_from_this(), generation_, 0, false, false};
        const std::string url = Url();
        EmscriptenWebSocketCreateAttributes attrs;
        emscripten_websocket_init_create_attributes(&attrs);
        attrs.url = url.c_str();
        attrs.protocols = nullptr;  // the relay offers no subprotocol
        attrs.createOnMainThread = EM_TRUE;
        const EMSCRIPTEN_WEBSOCKET_T socket = emscripten_websocket_new(&attrs);
        if (socket <= 0) {
            delete conn;
            return Lost("cannot open a WebSocket to destination host " + url);
        }
        conn->socket = socket;
        conn_.reset(conn, [](Conn*) {});  // the close report frees it
        emscripten_websocket_set_onopen_callback(socket, conn, &Impl::OnOpen);
        emscripten_websocket_set_onmessage_callback(socket, conn, &Impl::OnMessage);
        emscripten_websocket_set_onclose_callback(socket, conn, &Impl::OnClose);
        emscripten_websocket_set_onerror_callback(socket, conn, &Impl::OnError);
        const auto gen = generation_;
        auto weak = weak_from_this();
        attemptTimer_.After(settings_.connectTimeout, [weak, gen] {
            auto self = weak.lock();
            if (self && gen == self->generation_ &&
                (self->state_ == State::Connecting || self->state_ == State::Binding)) {
                self->Lost("the relay did not answer within " +
                           std::to_string(self->settings_.connectTimeout.count()) + " ms");
            }
        });
    }

    void OnClosed(bool clean, unsigned short code, const char* reason) {
        if (state_ == State::Closing) {
            return CloseDone();
        }
        if (clean && code != 1006) {
            // The relay closed the connection on purpose: the host left (normal), the relay stops
            // (going away) or it refused something (with an Error frame before). Connecting again
            // cures none of these.
            const std::string why = errorText_.empty() ? std::string(reason ? reason : "") : errorText_;
            if (code == 1000 && hostGone_) {
                return Close();
            }
            // Replaced by another connection of this allocation (a stale attempt of this device that
            // the network delivered late), or too slow to bind: connecting again is the cure.
            if (errorCode_ == 3 || errorCode_ == 9) {
                return Lost("the relay ended this connection: " + why);
            }
            return Fail("the relay closed the connection (" + std::to_string(code) +
                        (why.empty() ? std::string() : ": " + why) + ")");
        }
        Lost(conn_ && conn_->open ? "the connection to the relay was lost"
                                  : "cannot connect to the relay at destination host " + Url());
    }

    void OnFrame(const uint8_t* data, uint32_t size) {
        std::string reason;
        auto frame = DecodeServerFrame(data, size, &reason);
        if (!frame) {
            ++stats_.framesRefused;
            Log("refused a frame from the relay: " + reason);
            return;
        }
        switch (frame->type) {
            case FrameType::Hello:
                if (state_ != State::Binding || helloSeen_) {
                    ++stats_.framesRefused;
                    return Log("refused a second Hello");
                }
                helloSeen_ = true;
                Write(EncodeBind(endpoint_.allocationId, endpoint_.connectionData,
                                 BindProof(endpoint_.key, frame->payload, endpoint_.allocationId,
                                           endpoint_.connectionData)));
                return;
            case FrameType::Bound:
                return OnBound(frame->connection);
            case FrameType::PeerConnected:
                return OnPeerConnected(frame->connection);
            case FrameType::PeerBack:
                return OnPeerBack(frame->connection);
            case FrameType::PeerAway:
                if (peerPresent_ && frame->connection == peerId_) {
                    peerPresent_ = false;
                    peerAwayNotified_ = true;
                    channel_.LinkDown();
                    ToMain([id = frame->connection](RelayTransportListener& l) { l.OnRelayPeerAway(id); });
                }
                return;
            case FrameType::PeerDisconnected:
                return OnPeerDisconnected(frame->connection);
            case FrameType::Data:
                return OnData(frame->connection, frame->payload);
            case FrameType::Error:
                return OnError(frame->errorCode, frame->payload);
            case FrameType::Pong:
                return;
            default:
                ++stats_.framesRefused;
                return Log("refused a frame of type " + std::to_string(static_cast<int>(frame->type)));
        }
    }

    void OnBound(std::uint32_t self) {
        if (state_ != State::Binding) {
            ++stats_.framesRefused;
            return Log("refused a Bound outside the handshake");
        }
        attemptTimer_.Cancel();
        state_ = State::Bound;
        if (everBound_ && self != selfId_) {
            return Fail("the relay gave this connection another identifier on its return");
        }
        selfId_ = self;
        StartHeartbeat();
        if (!everBound_) {
            everBound_ = true;
            ToMain([self](RelayTransportListener& l) { l.OnRelayBound(self); });
        } else {
            ++stats_.resumes;
            dropStarted_.reset();
            ToMain([](RelayTransportListener& l) { l.OnRelayReconnected(); });
        }
    }

    void OnPeerConnected(std::uint32_t peer) {
        if (state_ != State::Bound && state_ != State::Closing) {
            ++stats_.framesRefused;
            return Log("refused a peer notice before Bound");
        }
        const bool again = peerEver_ && peer == peerId_;
        if (peerEver_ && peer != peerId_) {
            channel_ = ReliableChannel();  // a new device in place of one that left
        }
        peerId_ = peer;
        peerPresent_ = true;
        Write(EncodeData(peerId_, channel_.LinkUp()));
        if (!again) {
            peerEver_ = true;
            ToMain([peer](RelayTransportListener& l) { l.OnRelayPeerConnected(peer); });
        } else if (peerAwayNotified_) {
            peerAwayNotified_ = false;
            ToMain([peer](RelayTransportListener& l) { l.OnRelayPeerBack(peer); });
        }
    }

    void OnPeerBack(std::uint32_t peer) {
        if (!peerEver_ || peer != peerId_) {
            ++stats_.framesRefused;
            return Log("refused a return notice of connection " + std::to_string(peer));
        }
        peerPresent_ = true;
        Write(EncodeData(peerId_, channel_.LinkUp()));
        if (peerAwayNotified_) {
            peerAwayNotified_ = false;
            ToMain([peer](RelayTransportListener& l) { l.OnRelayPeerBack(peer); });
        }
    }

    void OnPeerDisconnected(std::uint32_t peer) {
        if (!peerEver_ || peer != peerId_) {
            return;
        }
        peerPresent_ = false;
        channel_ = ReliableChannel();
        peerEver_ = false;
        if (!endpoint_.isHost) {
            hostGone_ = true;
        }
        ToMain([peer](RelayTransportListener& l) { l.OnRelayPeerDisconnected(peer); });
        if (state_ == State::Closing) {
            CloseNow();
        }
    }

    void OnData(std::uint32_t from, const std::string& payload) {
        if (!peerEver_ || from != peerId_) {
            ++stats_.framesRefused;
            return Log("refused data from connection " + std::to_string(from));
        }
        auto in = channel_.OnFrame(payload);
        if (!in.refused.empty()) {
            ++stats_.framesRefused;
            Log("refused a frame from the other device: " + in.refused);
        }
        for (auto& m : in.messages) {
            ToMain([from, m = std::move(m)](RelayTransportListener& l) mutable {
                l.OnRelayMessage(from, std::move(m));
            });
        }
        Pump(in.ackDue);
        if (state_ == State::Closing && channel_.Unacknowledged() == 0) {
            CloseNow();
        }
    }

    void OnError(std::uint16_t code, const std::string& text) {
        Log("error " + std::to_string(code) + " from the relay: " + text);
        if (code == 8) {
            return;  // data to a connection that has just gone; the notice follows
        }
        errorText_ = text;
        errorCode_ = code;
    }

    // ---- sending ----

    void Pump(bool ackDue) {
        if ((state_ != State::Bound && state_ != State::Closing) || !peerPresent_) {
            return;
        }
        auto frames = channel_.TakeOutgoing();
        for (auto& f : frames) {
            Write(EncodeData(peerId_, f));
        }
        if (ackDue && frames.empty()) {
            Write(EncodeData(peerId_, channel_.AckFrame()));
        }
    }

    void Write(const std::string& frame) {
        if (!conn_ || !conn_->open || conn_->closeSent) {
            return;
        }
        // The browser queues what it cannot send yet; a closed socket refuses, and its close
        // report follows.
        emscripten_websocket_send_binary(conn_->socket, const_cast<char*>(frame.data()),
                                         static_cast<uint32_t>(frame.size()));
    }

    // ---- heartbeat ----

    void StartHeartbeat() {
        const auto gen = generation_;
        auto weak = weak_from_this();
        heartbeatTimer_.After(settings_.heartbeat, [weak, gen] {
            auto self = weak.lock();
            if (!self || gen != self->generation_ ||
                (self->state_ != State::Bound && self->state_ != State::Closing)) {
                return;
            }
            if (Clock::now() - self->lastHeard_ > self->settings_.deadAfter) {
                return self->Lost("nothing heard from the relay for " +
                                  std::to_string(self->settings_.deadAfter.count()) + " ms");
            }
            self->Write(EncodePing("hb"));
            self->StartHeartbeat();
        });
    }

    // ---- losing and getting back ----

    void Abandon() {
        ++generation_;
        heartbeatTimer_.Cancel();
        attemptTimer_.Cancel();
        if (conn_) {
            // Not a leaving: the relay keeps this side's place for the resume. A browser cannot
            // drop a connection without a close, so the close says it is only a reconnection.
            emscripten_websocket_close(conn_->socket, 4000, "reconnecting");
            conn_.reset();
        }
        helloSeen_ = false;
        errorText_.clear();
        errorCode_ = 0;
    }

    void Lost(const std::string& why) {
        if (state_ == State::Closing) {
            Abandon();
            return CloseDone();
        }
        if (state_ == State::Closed) {
            return;
        }
        Log(why);
        const bool wasBound = state_ == State::Bound;
        Abandon();
        peerPresent_ = false;
        channel_.LinkDown();
        const auto now = Clock::now();
        if (!dropStarted_) {
            dropStarted_ = now;
            retryDelay_ = settings_.firstRetry;
            if (everBound_ && wasBound) {
                ToMain([](RelayTransportListener& l) { l.OnRelayReconnecting(); });
            }
        }
        const auto limit = everBound_ ? settings_.giveUpAfter
                                      : std::min(settings_.giveUpAfter, 2 * settings_.connectTimeout);
        if (now - *dropStarted_ + retryDelay_ > limit) {
            return Fail(everBound_
                            ? "the connection to the relay was lost and could not be made again: " + why
                            : why);
        }
        state_ = State::Waiting;
        auto weak = weak_from_this();
        retryTimer_.After(retryDelay_, [weak] {
            if (auto self = weak.lock(); self && self->state_ == State::Waiting) {
                self->Connect();
            }
        });
        retryDelay_ = std::min(retryDelay_ * 2, settings_.maxRetry);
    }

    void Fail(const std::string& text) {
        if (state_ == State::Closed) {
            return;
        }
        Log(text);
        Abandon();
        state_ = State::Closed;
        retryTimer_.Cancel();
        ToMain([text](RelayTransportListener& l) { l.OnRelayFailed(text); });
        Finished();
    }

    // ---- closing ----

    void CloseNow() {
        drainTimer_.Cancel();
        retryTimer_.Cancel();
        if (!conn_ || !conn_->open) {
            Abandon();
            return CloseDone();
        }
        if (conn_->closeSent) {
            return;
        }
        state_ = State::Closing;
        conn_->closeSent = true;
        // Leaving: a normal close, after what the browser still has queued.
        emscripten_websocket_close(conn_->socket, 1000, "leaving");
        auto weak = weak_from_this();
        drainTimer_.After(std::chrono::milliseconds(1000), [weak] {
            if (auto self = weak.lock(); self && self->state_ == State::Closing) {
                self->conn_.reset();
                self->CloseDone();
            }
        });
    }

    void Close() {
        conn_.reset();
        ++generation_;
        state_ = State::Closed;
        Finished();
    }

    void CloseDone() {
        conn_.reset();
        ++generation_;
        heartbeatTimer_.Cancel();
        attemptTimer_.Cancel();
        drainTimer_.Cancel();
        state_ = State::Closed;
        Finished();
    }

    void Finished() {
        heartbeatTimer_.Cancel();
        auto done = std::move(drained_);
        drained_.clear();
        for (auto& d : done) {
            d();
        }
    }

    NetIo& io_;
    RelayTransportSettings settings_;
    std::weak_ptr<MainSide> main_;
    RelayEndpoint endpoint_;
    WebTimer attemptTimer_, heartbeatTimer_, retryTimer_, drainTimer_;
    std::shared_ptr<Conn> conn_;
    std::uint64_t generation_ = 0;
    State state_ = State::Idle;
    ReliableChannel channel_;
    RelayTransportStats stats_;
    Clock::time_point lastHeard_{};
    std::optional<Clock::time_point> dropStarted_;
    std::chrono::milliseconds retryDelay_{250};
    std::uint32_t selfId_ = 0;
    std::uint32_t peerId_ = 0;
    bool everBound_ = false;
    bool peerEver_ = false;
    bool peerPresent_ = false;
    bool peerAwayNotified_ = false;
    bool helloSeen_ = false;
    bool hostGone_ = false;
    std::string errorText_;
    std::uint16_t errorCode_ = 0;
    mutable bool warnedUrl_ = false;
    std::vector<std::function<void()>> drained_;

    friend class RelayTransport;
};

RelayTransport::RelayTransport(NetIo& io, RelayTransportSettings settings)
    : io_(io), main_(std::make_shared<MainSide>()) {
    impl_ = std::make_shared<Impl>(io, settings, main_);
}

RelayTransport::~RelayTransport() {
    Shutdown();
}

void RelayTransport::SetListener(RelayTransportListener* listener) {
    main_->listener = listener;
}

void RelayTransport::Start(RelayEndpoint endpoint) {
    if (started_ || shut_) {
        return;
    }
    started_ = true;
    io_.Post([impl = impl_, endpoint = std::move(endpoint)]() mutable { impl->Start(std::move(endpoint)); });
}

void RelayTransport::Send(std::string body) {
    if (!started_ || shut_) {
        return;
    }
    io_.Post([impl = impl_, body = std::move(body)]() mutable { impl->Send(std::move(body)); });
}

void RelayTransport::Shutdown() {
    if (shut_) {
        return;
    }
    shut_ = true;
    main_->listener = nullptr;
    if (started_) {
        io_.Post([impl = impl_] { impl->Drain([] {}); });
    }
}

RelayTransportStats RelayTransport::Stats() const {
    return impl_->Stats();
}

void RelayTransport::DropConnectionForTest() {
    impl_->DropForTest();
}

}  // namespace Platform::Net
