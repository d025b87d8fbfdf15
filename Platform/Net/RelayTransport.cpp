#include "Platform/Net/RelayTransport.h"

#include <deque>
#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "Engine/Log.h"
#include "Protocol/RelayFrames.h"
#include "Protocol/ReliableChannel.h"

namespace Platform::Net {

using namespace Protocol;

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

struct RelayTransport::MainSide {
    RelayTransportListener* listener = nullptr;
};

namespace {

// One WebSocket. A dropped connection is abandoned, not reused: its late completions find a
// generation that is no longer current and do nothing.
struct Conn {
    explicit Conn(net::io_context& ioc) : ws(ioc) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::deque<std::string> queue;
    bool writing = false;
    bool open = false;  // handshake done
    bool closeSent = false;
};

}  // namespace

class RelayTransport::Impl : public Drainable, public std::enable_shared_from_this<Impl> {
  public:
    enum class State { Idle, Connecting, Binding, Bound, Waiting, Closing, Closed };

    Impl(NetIo& io, RelayTransportSettings s, std::weak_ptr<MainSide> main)
        : io_(io),
          settings_(s),
          main_(std::move(main)),
          resolver_(io.Context()),
          attemptTimer_(io.Context()),
          heartbeatTimer_(io.Context()),
          retryTimer_(io.Context()),
          drainTimer_(io.Context()) {}

    // ---- calls from the main thread, run on the I/O thread ----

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
        retryTimer_.cancel();
        attemptTimer_.cancel();
        if (state_ != State::Bound || !peerPresent_ || channel_.Unacknowledged() == 0) {
            return CloseNow();
        }
        state_ = State::Closing;
        // What is queued goes out (it is already written or about to be); the close waits for the
        // other side's acknowledgement of it, within the bound.
        drainTimer_.expires_after(settings_.drainBound);
        drainTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->state_ == State::Closing) {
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

    // Lines name the allocation by its first bytes, so that two devices in one log can be told apart.
    void Log(const std::string& line) {
        static const char* d = "0123456789abcdef";
        std::string tag;
        for (std::size_t i = 0; i < 4 && i < endpoint_.allocationId.size(); ++i) {
            tag.push_back(d[endpoint_.allocationId[i] >> 4]);
            tag.push_back(d[endpoint_.allocationId[i] & 15]);
        }
        Engine::Log::Warning("relay " + tag + ": " + line);
    }

    // ---- connecting and binding ----

    void Connect() {
        ++generation_;
        state_ = State::Connecting;
        conn_ = std::make_shared<Conn>(io_.Context());
        ++stats_.connections;
        auto gen = generation_;
        attemptTimer_.expires_after(settings_.connectTimeout);
        attemptTimer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
            if (!ec && gen == self->generation_ &&
                (self->state_ == State::Connecting || self->state_ == State::Binding)) {
                self->Lost("the relay did not answer within " +
                           std::to_string(self->settings_.connectTimeout.count()) + " ms");
            }
        });
        resolver_.async_resolve(
            endpoint_.host, std::to_string(endpoint_.port),
            [self = shared_from_this(), gen](beast::error_code ec, tcp::resolver::results_type r) {
                if (gen != self->generation_) {
                    return;
                }
                if (ec) {
                    return self->Lost("cannot resolve the relay's address " + self->endpoint_.host + ": " +
                                      ec.message());
                }
                self->OnResolved(std::move(r));
            });
    }

    void OnResolved(tcp::resolver::results_type results) {
        auto gen = generation_;
        auto conn = conn_;
        beast::get_lowest_layer(conn->ws).async_connect(
            results, [self = shared_from_this(), gen, conn](beast::error_code ec, const tcp::endpoint&) {
                if (gen != self->generation_) {
                    return;
                }
                if (ec) {
                    return self->Lost("cannot connect to the relay at destination host " + self->Where() +
                                      ": " + ec.message());
                }
                beast::error_code ignored;
                beast::get_lowest_layer(conn->ws).socket().set_option(tcp::no_delay(true), ignored);
                beast::get_lowest_layer(conn->ws).expires_never();
                websocket::stream_base::timeout t{};
                t.handshake_timeout = self->settings_.connectTimeout;
                t.idle_timeout = websocket::stream_base::none();
                t.keep_alive_pings = false;
                conn->ws.set_option(t);
                conn->ws.read_message_max(64 * 1024);
                conn->ws.binary(true);
                conn->ws.async_handshake(
                    self->endpoint_.host + ":" + std::to_string(self->endpoint_.port), self->endpoint_.path,
                    [self, gen, conn](beast::error_code ec) {
                        if (gen != self->generation_) {
                            return;
                        }
                        if (ec) {
                            return self->Lost("the relay's WebSocket handshake failed: " + ec.message());
                        }
                        conn->open = true;
                        self->state_ = State::Binding;
                        self->lastHeard_ = Clock::now();
                        self->Read();
                    });
            });
    }

    std::string Where() const { return endpoint_.host + ":" + std::to_string(endpoint_.port); }

    void Read() {
        auto gen = generation_;
        auto conn = conn_;
        conn->ws.async_read(
            conn->buffer, [self = shared_from_this(), gen, conn](beast::error_code ec, std::size_t) {
                if (gen != self->generation_) {
                    return;
                }
                if (ec) {
                    return self->OnReadError(ec, conn->ws.reason());
                }
                self->lastHeard_ = Clock::now();
                auto data = conn->buffer.cdata();
                bool binary = conn->ws.got_binary();
                std::string bytes(static_cast<const char*>(data.data()), data.size());
                conn->buffer.consume(conn->buffer.size());
                if (!binary) {
                    ++self->stats_.framesRefused;
                    self->Log("refused a text message from the relay");
                } else {
                    self->OnFrame(bytes);
                }
                if (gen == self->generation_ && self->conn_ && self->state_ != State::Closed) {
                    self->Read();
                }
            });
    }

    void OnReadError(beast::error_code ec, const websocket::close_reason& reason) {
        if (state_ == State::Closing) {
            return CloseDone();
        }
        if (ec == websocket::error::closed) {
            // The relay closed the connection on purpose: the host left (normal), the relay stops
            // (going away) or it refused something (policy, with an Error frame before). None of
            // these is cured by connecting again.
            std::string why = errorText_.empty() ? std::string(reason.reason) : errorText_;
            if (reason.code == websocket::close_code::normal && hostGone_) {
                return Close();
            }
            // Replaced by another connection of this allocation (a stale attempt of this device that
            // the network delivered late), or too slow to bind: connecting again is the cure.
            if (errorCode_ == 3 || errorCode_ == 9) {
                return Lost("the relay ended this connection: " + why);
            }
            return Fail("the relay closed the connection (" + std::to_string(reason.code) +
                        (why.empty() ? std::string() : ": " + why) + ")");
        }
        Lost("the connection to the relay was lost: " + ec.message());
    }

    void OnFrame(const std::string& bytes) {
        std::string reason;
        auto frame =
            DecodeServerFrame(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &reason);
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
                if (peerEver_ && frame->connection == peerId_) {
                    peerPresent_ = false;
                    channel_.LinkDown();
                    if (!peerAwayNotified_) {
                        peerAwayNotified_ = true;
                        ToMain(
                            [id = frame->connection](RelayTransportListener& l) { l.OnRelayPeerAway(id); });
                    }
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
        attemptTimer_.cancel();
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
        bool again = peerEver_ && peer == peerId_;
        if (peerEver_ && peer != peerId_) {
            // A new device in place of one that left: a new channel.
            channel_ = ReliableChannel();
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
        // Every other error ends the connection; the close that follows reports it.
    }

    // ---- sending ----

    void Pump(bool ackDue) {
        if (state_ != State::Bound && state_ != State::Closing) {
            return;
        }
        if (!peerPresent_) {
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

    void Write(std::string frame) {
        if (!conn_ || !conn_->open || conn_->closeSent) {
            return;
        }
        conn_->queue.push_back(std::move(frame));
        if (!conn_->writing) {
            WriteNext();
        }
    }

    void WriteNext() {
        auto conn = conn_;
        auto gen = generation_;
        conn->writing = true;
        conn->ws.async_write(net::buffer(conn->queue.front()),
                             [self = shared_from_this(), gen, conn](beast::error_code ec, std::size_t) {
                                 conn->writing = false;
                                 if (gen != self->generation_) {
                                     return;
                                 }
                                 if (ec) {
                                     if (self->state_ == State::Closing) {
                                         return self->CloseDone();
                                     }
                                     return self->Lost("writing to the relay failed: " + ec.message());
                                 }
                                 conn->queue.pop_front();
                                 if (!conn->queue.empty()) {
                                     self->WriteNext();
                                 } else if (self->closeWhenWritten_) {
                                     self->SendClose();
                                 }
                             });
    }

    // ---- heartbeat ----

    void StartHeartbeat() {
        auto gen = generation_;
        heartbeatTimer_.expires_after(settings_.heartbeat);
        heartbeatTimer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
            if (ec || gen != self->generation_ ||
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
        heartbeatTimer_.cancel();
        attemptTimer_.cancel();
        resolver_.cancel();
        if (conn_) {
            beast::error_code ignored;
            beast::get_lowest_layer(conn_->ws).socket().close(ignored);
            conn_.reset();
        }
        helloSeen_ = false;
        errorText_.clear();
        errorCode_ = 0;
        closeWhenWritten_ = false;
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
        bool wasBound = state_ == State::Bound;
        Abandon();
        peerPresent_ = false;
        channel_.LinkDown();
        auto now = Clock::now();
        if (!dropStarted_) {
            dropStarted_ = now;
            retryDelay_ = settings_.firstRetry;
            if (everBound_ && wasBound) {
                ToMain([](RelayTransportListener& l) { l.OnRelayReconnecting(); });
            }
        }
        // A first connection that cannot be made is not worth the whole window of a return.
        auto limit = everBound_ ? settings_.giveUpAfter
                                : std::min(settings_.giveUpAfter, 2 * settings_.connectTimeout);
        if (now - *dropStarted_ + retryDelay_ > limit) {
            return Fail(everBound_
                            ? "the connection to the relay was lost and could not be made again: " + why
                            : why);
        }
        state_ = State::Waiting;
        retryTimer_.expires_after(retryDelay_);
        retryDelay_ = std::min(retryDelay_ * 2, settings_.maxRetry);
        retryTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->state_ == State::Waiting) {
                self->Connect();
            }
        });
    }

    void Fail(const std::string& text) {
        if (state_ == State::Closed) {
            return;
        }
        Log(text);
        Abandon();
        state_ = State::Closed;
        retryTimer_.cancel();
        ToMain([text](RelayTransportListener& l) { l.OnRelayFailed(text); });
        Finished();
    }

    // ---- closing ----

    void CloseNow() {
        drainTimer_.cancel();
        retryTimer_.cancel();
        if (!conn_ || !conn_->open) {
            Abandon();
            return CloseDone();
        }
        if (conn_->closeSent || closeWhenWritten_) {
            return;  // already closing
        }
        state_ = State::Closing;
        if (conn_->writing || !conn_->queue.empty()) {
            closeWhenWritten_ = true;
        } else {
            SendClose();
        }
        // The close handshake is bounded too.
        drainTimer_.expires_after(std::chrono::milliseconds(1000));
        drainTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->state_ == State::Closing) {
                self->Abandon();
                self->CloseDone();
            }
        });
    }

    void SendClose() {
        closeWhenWritten_ = false;
        auto conn = conn_;
        auto gen = generation_;
        if (!conn || conn->closeSent) {
            return;
        }
        conn->closeSent = true;
        conn->ws.async_close(websocket::close_code::normal,
                             [self = shared_from_this(), gen, conn](beast::error_code) {
                                 if (gen == self->generation_ && self->state_ == State::Closing) {
                                     // The read loop sees the relay's answer to the close and ends; no need
                                     // to wait.
                                     self->Abandon();
                                     self->CloseDone();
                                 }
                             });
    }

    void Close() {
        Abandon();
        state_ = State::Closed;
        Finished();
    }

    void CloseDone() {
        Abandon();
        drainTimer_.cancel();
        state_ = State::Closed;
        Finished();
    }

    void Finished() {
        heartbeatTimer_.cancel();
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
    tcp::resolver resolver_;
    net::steady_timer attemptTimer_, heartbeatTimer_, retryTimer_, drainTimer_;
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
    bool closeWhenWritten_ = false;
    std::string errorText_;
    std::uint16_t errorCode_ = 0;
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
    auto promise = std::make_shared<std::promise<RelayTransportStats>>();
    auto future = promise->get_future();
    io_.Post([impl = impl_, promise] { promise->set_value(impl->Stats()); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        return {};
    }
    return future.get();
}

void RelayTransport::DropConnectionForTest() {
    io_.Post([impl = impl_] { impl->DropForTest(); });
}

}  // namespace Platform::Net
