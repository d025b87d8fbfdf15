/*
 * Drives the relay link over one Beast WebSocket at a time. The link asks for connections, writes,
 * closes and wake-ups, and hears back through its Opened, Frame, Timer and Closed calls. A
 * connection runs through resolving, TCP connect, TLS when the allocation is secure and the
 * WebSocket upgrade; then a read loop runs while writes leave one by one from a queue. Each of
 * these steps carries the generation it began in and stops once generation_ has moved on.
 * generation_ and conn_ have no lock, so Stats and the test hook post their work to the I/O
 * thread.
 */
#include "Platform/Net/RelayTransport.h"

#include <chrono>
#include <deque>
#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "Engine/Log.h"
#include "Platform/Net/RelayDriver.h"
#include "Platform/Net/Tls.h"

namespace Platform::Net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Protocol::Millis;
using Protocol::SocketEnd;

namespace {

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One WebSocket, plain (ws) or over TLS (wss) as the allocation says. A connection given up is not
// reused: its late completions find a generation that is no longer current and do nothing.
struct Conn {
    explicit Conn(net::io_context& ioc) : plain(std::make_unique<PlainSocket>(ioc)) {}
    Conn(net::io_context& ioc, net::ssl::context& tls) : tls(std::make_unique<TlsSocket>(ioc, tls)) {}
    // Calls `f` with the WebSocket, whichever kind it is.
    template <class F>
    decltype(auto) With(F&& f) {
        // The deduced return type keeps a reference a reference, which Read uses for the close
        // reason. Both calls must yield the same type.
        return tls ? f(*tls) : f(*plain);
    }
    beast::tcp_stream& Tcp() { return tls ? beast::get_lowest_layer(*tls) : beast::get_lowest_layer(*plain); }
    std::unique_ptr<PlainSocket> plain;
    std::unique_ptr<TlsSocket> tls;
    beast::flat_buffer buffer;
    // The front is the frame being written. It stays until its write completes, because the write
    // reads the string's own memory; push_back on a deque leaves that element in place.
    std::deque<std::string> queue;
    bool writing = false;
    bool open = false;  // handshake done
    bool closeSent = false;
    bool closeWhenWritten = false;
};

}  // namespace

// The Beast glue: sockets, one timer and the clock for the link, which decides everything else.
// Lives on the I/O thread; the listener's calls are posted to the main thread.
class RelayTransport::Impl : public RelayDriver, public std::enable_shared_from_this<Impl> {
  public:
    Impl(NetIo& io, RelayTransportSettings s, std::weak_ptr<RelayListenerSlot> main)
        : RelayDriver(io, s, std::move(main)), resolver_(io.Context()), timer_(io.Context()) {}

    // ---- the link's driver ----

    void Open() override {
        ++generation_;
        const auto gen = generation_;
        const auto& d = link_.Data();
        conn_ = d.isSecure ? std::make_shared<Conn>(io_.Context(), io_.Tls())
                           : std::make_shared<Conn>(io_.Context());
        resolver_.async_resolve(
            d.host, std::to_string(d.port),
            [self = shared_from_this(), gen](beast::error_code ec, tcp::resolver::results_type r) {
                if (gen != self->generation_) {
                    return;
                }
                if (ec) {
                    return self->Ended(gen, {false, 0, "cannot resolve the address: " + ec.message()});
                }
                self->OnResolved(std::move(r));
            });
    }

    void Write(std::string frame) override {
        // A frame that comes before the handshake is done or after the close is sent is dropped
        // without a report. While a close still waits for the queue, frames are taken and go out
        // ahead of it.
        if (!conn_ || !conn_->open || conn_->closeSent) {
            return;
        }
        conn_->queue.push_back(std::move(frame));
        if (!conn_->writing) {
            WriteNext();
        }
    }

    void Close() override {
        // Without a finished handshake there is no WebSocket to close, so the attempt is dropped
        // and reported at once as a normal end with code 1000.
        if (!conn_ || !conn_->open) {
            return Ended(generation_, {true, 1000, ""});
        }
        if (conn_->writing || !conn_->queue.empty()) {
            conn_->closeWhenWritten = true;
        } else {
            SendClose();
        }
    }

    void Abandon() override {
        // The generation changes before anything is cancelled, so the aborted operations complete
        // as stale and report nothing. Socket handlers hold the Conn, which lives until the last
        // of them is done. The link is not told from here; Ended does that.
        ++generation_;
        resolver_.cancel();
        if (conn_) {
            beast::error_code ignored;
            conn_->Tcp().socket().close(ignored);
            conn_.reset();
        }
    }

    void WakeAt(std::optional<Millis> at) override {
        if (!at) {
            timer_.cancel();
            return;
        }
        // Setting the expiry cancels a wait still pending, so a new time replaces the old one. The
        // value counts from the steady clock's epoch: 5000 means five seconds after it. The weak
        // pointer keeps a waiting timer from holding the driver alive.
        timer_.expires_at(Clock::time_point(*at));
        timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (auto self = weak.lock(); self && !ec) {
                self->link_.Timer(Now());
            }
        });
    }

    // Lines name the allocation by its first bytes, so that two devices in one log can be told apart.
    void Log(const std::string& line) override {
        const auto& id = link_.Data().allocationIdBytes;
        Engine::Log::Warning("relay " + Protocol::HexEncode(id.data(), std::min<std::size_t>(4, id.size())) +
                             ": " + line);
    }

  private:
    using RelayDriver::Ended;
    void StopTimer() override { timer_.cancel(); }

    // The connection of generation `gen` ended: the link hears it once.
    void Ended(std::uint64_t gen, SocketEnd end) {
        // A second report for the same connection stops here. With generation 7 current, a failed
        // read calls Ended(7), Abandon moves on to 8, and a failed write arriving later with 7 is
        // ignored. Abandon runs before link_.Closed, so a connection the link opens from within
        // that call is not torn down.
        if (gen != generation_) {
            return;
        }
        Abandon();
        link_.Closed(end, Now());
    }

    void OnResolved(tcp::resolver::results_type results) {
        const auto gen = generation_;
        auto conn = conn_;
        conn->Tcp().async_connect(
            results, [self = shared_from_this(), gen, conn](beast::error_code ec, const tcp::endpoint&) {
                if (gen != self->generation_) {
                    return;
                }
                if (ec) {
                    return self->Ended(gen, {false, 0, ec.message()});
                }
                beast::error_code ignored;
                conn->Tcp().socket().set_option(tcp::no_delay(true), ignored);
                // The link bounds the attempt and notices a dead link itself.
                conn->Tcp().expires_never();
                if (!conn->tls) {
                    return self->Upgrade(gen, conn);
                }
                const std::string& host = self->link_.Data().host;
                std::string why;
                // Runs on the TLS handle before the handshake starts; on failure the attempt ends
                // with the text left in why.
                if (!PrepareTlsPeer(conn->tls->next_layer().native_handle(), host, &why)) {
                    return self->Ended(gen, {false, 0, why});
                }
                conn->tls->next_layer().async_handshake(
                    net::ssl::stream_base::client, [self, gen, conn](beast::error_code ec) {
                        if (gen != self->generation_) {
                            return;
                        }
                        if (ec) {
                            return self->Ended(
                                gen, {false, 0,
                                      TlsHandshakeFailure(ec, conn->tls->next_layer().native_handle(),
                                                          self->link_.Data().host)});
                        }
                        self->Upgrade(gen, conn);
                    });
            });
    }

    // The WebSocket upgrade on a connection made (and over TLS, secured).
    void Upgrade(std::uint64_t gen, const std::shared_ptr<Conn>& conn) {
        const auto& d = link_.Data();
        conn->With([&](auto& ws) {
            // Beast's own timeouts and pings stay off, so silence on the connection is judged by
            // the link's timer alone.
            websocket::stream_base::timeout t{};
            t.handshake_timeout = websocket::stream_base::none();
            t.idle_timeout = websocket::stream_base::none();
            t.keep_alive_pings = false;
            ws.set_option(t);
            // A message above 65536 bytes fails the read and so ends the connection.
            ws.read_message_max(64 * 1024);
            ws.binary(true);
            ws.async_handshake(d.host + ":" + std::to_string(d.port), d.path.empty() ? "/relay" : d.path,
                               [self = shared_from_this(), gen, conn](beast::error_code ec) {
                                   if (gen != self->generation_) {
                                       return;
                                   }
                                   if (ec) {
                                       return self->Ended(
                                           gen,
                                           {false, 0, "the WebSocket handshake failed: " + ec.message()});
                                   }
                                   // Set before the link hears of it, since Write drops frames
                                   // while this is false and the link may write from within
                                   // Opened.
                                   conn->open = true;
                                   self->link_.Opened(Now());
                                   self->Read();
                               });
        });
    }

    void Read() {
        const auto gen = generation_;
        auto conn = conn_;
        conn->With([&](auto& ws) {
            ws.async_read(
                conn->buffer, [self = shared_from_this(), gen, conn](beast::error_code ec, std::size_t) {
                    if (gen != self->generation_) {
                        return;
                    }
                    // The other end closed the WebSocket: its code and text are copied before
                    // Ended lets go of the connection.
                    if (ec == websocket::error::closed) {
                        const auto& r =
                            conn->With([](auto& w) -> const websocket::close_reason& { return w.reason(); });
                        return self->Ended(gen,
                                           {true, static_cast<std::uint16_t>(r.code), std::string(r.reason)});
                    }
                    if (ec) {
                        return self->Ended(gen, {false, 0, ec.message()});
                    }
                    // A flat_buffer holds the message in one contiguous block, so a single pointer
                    // and size cover it. It is copied and consumed before the next read, which
                    // would otherwise append to it.
                    auto data = conn->buffer.cdata();
                    std::string bytes(static_cast<const char*>(data.data()), data.size());
                    conn->buffer.consume(conn->buffer.size());
                    const bool binary = conn->With([](auto& w) { return w.got_binary(); });
                    self->link_.Frame(bytes, binary, Now());
                    // Handling the frame may have ended or replaced the connection; a new one
                    // starts its own read loop.
                    if (gen == self->generation_) {
                        self->Read();
                    }
                });
        });
    }

    // Needs a frame in the queue and no write in progress, since Beast allows one write at a time
    // on a stream. Write starts the chain and each completion continues it until the queue is
    // empty.
    void WriteNext() {
        auto conn = conn_;
        const auto gen = generation_;
        conn->writing = true;
        conn->With([&](auto& ws) {
            ws.async_write(net::buffer(conn->queue.front()),
                           [self = shared_from_this(), gen, conn](beast::error_code ec, std::size_t) {
                               conn->writing = false;
                               // WriteNext and SendClose act on conn_, which is this connection
                               // only while the generation matches.
                               if (gen != self->generation_) {
                                   return;
                               }
                               if (ec) {
                                   return self->Ended(gen, {false, 0, "writing failed: " + ec.message()});
                               }
                               conn->queue.pop_front();
                               // With frames A and B queued and Close called while A is going out,
                               // A's completion starts B, and B's completion finds the queue empty
                               // and sends the close.
                               if (!conn->queue.empty()) {
                                   self->WriteNext();
                               } else if (conn->closeWhenWritten) {
                                   self->SendClose();
                               }
                           });
        });
    }

    void SendClose() {
        auto conn = conn_;
        const auto gen = generation_;
        conn->closeWhenWritten = false;
        if (conn->closeSent) {
            return;
        }
        conn->closeSent = true;
        conn->With([&](auto& ws) {
            // The pending read goes on meanwhile, which Beast permits alongside a close. The
            // result is not looked at: this path reports a normal close even when the closing
            // handshake fails.
            ws.async_close(websocket::close_code::normal,
                           [self = shared_from_this(), gen](beast::error_code) {
                               // The relay's answer to the close ends the read loop too; whichever comes
                               // first ends the connection.
                               self->Ended(gen, {true, 1000, ""});
                           });
        });
    }

    tcp::resolver resolver_;
    net::steady_timer timer_;
    std::shared_ptr<Conn> conn_;
    std::uint64_t generation_ = 0;
};

RelayTransport::RelayTransport(NetIo& io, RelayTransportSettings settings)
    : io_(io), main_(std::make_shared<RelayListenerSlot>()) {
    // Assigned in the body because impl_ is declared before main_: in the initializer list it
    // would be built while main_ was not yet constructed.
    impl_ = std::make_shared<Impl>(io, settings, main_);
}

RelayTransportStats RelayTransport::Stats() const {
    // Shared with the posted task, which may run after this call has stopped waiting and returned
    // default counters. Not to be called on the I/O thread: the wait would hold up the very task
    // it waits for.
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
