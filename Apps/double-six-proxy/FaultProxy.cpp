/*
 * Relays TCP connections from a loopback port to a target port and breaks or freezes them on
 * demand or at random. One thread runs the io_context; callers reach the state through Run, which
 * posts a function there and waits for it. A connection moves from reading its HTTP head, through
 * the first WebSocket frame on a relay link, to plain copying in both directions. That frame gives
 * the link its allocation, the key under which outages are kept with their end times, so a link
 * that reconnects too early meets the same outage again.
 */
#include "FaultProxy.h"

#include <array>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "Protocol/Bytes.h"

namespace FaultProxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

namespace {

// A client socket and its matching server socket. Pending handlers hold the shared_ptr while the
// proxy's map holds a weak one, so a Conn goes when its last handler does. Each direction has one
// read or write under way at a time, which lets it reuse a single buffer.
struct Conn : std::enable_shared_from_this<Conn> {
    explicit Conn(net::io_context& ioc) : client(ioc), server(ioc), upTimer(ioc), downTimer(ioc) {}
    tcp::socket client, server;
    net::steady_timer upTimer, downTimer;
    std::uint64_t id = 0;
    // Only a relay link passes through Bind; others go from Head straight to Pump.
    enum class Phase { Head, Bind, Pump } phase = Phase::Head;
    bool relay = false;
    bool bound = false;
    std::string allocation;
    std::string pending;  // client bytes held while the upgrade and the bind are read
    std::array<char, 16384> up{}, down{};
    Clock::time_point stalledUntil{};
    bool closed = false;
    int halfClosed = 0;
};

// The first WebSocket frame of `data` if it is whole: its unmasked payload, how many bytes it
// took and whether it is binary; none while it is incomplete.
struct WsFrame {
    std::string payload;
    std::size_t size = 0;
    bool binary = false;
};
// The low seven bits of the second byte are the length, or 126 or 127 when two or eight big-endian
// bytes follow. A masked 65-byte payload has 0xC1 there: pos stays 2, the mask adds 4, and the
// frame is whole at 71 bytes.
std::optional<WsFrame> ParseFrame(const std::string& data) {
    if (data.size() < 2) {
        return std::nullopt;
    }
    auto b = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t pos = 2;
    std::uint64_t len = b[1] & 0x7f;
    bool masked = (b[1] & 0x80) != 0;
    if (len == 126) {
        if (data.size() < 4) {
            return std::nullopt;
        }
        len = (std::uint64_t{b[2]} << 8) | b[3];
        pos = 4;
    } else if (len == 127) {
        if (data.size() < 10) {
            return std::nullopt;
        }
        len = 0;
        for (int i = 0; i < 8; ++i) {
            len = (len << 8) | b[2 + i];
        }
        pos = 10;
    }
    // The cap bounds how much is held back for one frame. The result is not binary, so Inspect
    // finds no bind in it and forwards everything pending.
    if (len > 1 << 20) {
        return WsFrame{{}, data.size(), false};  // not ours to judge: pass it on
    }
    std::size_t need = pos + (masked ? 4 : 0) + static_cast<std::size_t>(len);
    if (data.size() < need) {
        return std::nullopt;
    }
    WsFrame f;
    f.binary = (b[0] & 0x0f) == 2;
    f.size = need;
    const unsigned char* mask = masked ? b + pos : nullptr;
    std::size_t start = pos + (masked ? 4 : 0);
    f.payload.resize(static_cast<std::size_t>(len));
    for (std::size_t i = 0; i < len; ++i) {
        // Only this copy is unmasked; the bytes passed on to the server stay masked as the client
        // sent them.
        f.payload[i] = static_cast<char>(b[start + i] ^ (mask ? mask[i % 4] : 0));
    }
    return f;
}

}  // namespace

// No lock guards these fields: they rely on Run to bring callers onto the loop's thread. Handlers
// waiting in ioc hold the Impl that owns ioc, so it can't go until they have run.
struct Proxy::Impl : std::enable_shared_from_this<Impl> {
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer randomTimer{ioc};
    std::thread thread;
    std::uint16_t target = 0;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::weak_ptr<Conn>> conns;
    // An entry is not removed when its time passes; comparing it with the current time makes it
    // count for nothing.
    std::map<std::string, Clock::time_point> cutUntil, stallUntil;
    Clock::time_point allCutUntil{};
    Stats stats;
    bool randomOn = false;
    RandomDrops random;
    std::mt19937_64 rng;

    // Runs f on the loop's thread and returns its result. The references to f and p hold because
    // the caller stays blocked in get(). Calling this from a handler would wait forever, since the
    // loop could not reach the posted work.
    template <class F>
    auto Run(F f) {
        std::promise<decltype(f())> p;
        auto fut = p.get_future();
        net::post(ioc, [&] {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                p.set_value();
            } else {
                p.set_value(f());
            }
        });
        return fut.get();
    }

    void Accept() {
        auto c = std::make_shared<Conn>(ioc);
        acceptor.async_accept(c->client, [self = shared_from_this(), c](error_code ec) {
            if (ec) {
                // An aborted accept means the acceptor was closed, which ends the chain; after
                // other errors accepting goes on.
                if (ec != net::error::operation_aborted) {
                    self->Accept();
                }
                return;
            }
            self->Accept();
            self->OnAccepted(c);
        });
    }

    void OnAccepted(const std::shared_ptr<Conn>& c) {
        c->id = nextId++;
        ++stats.connections;
        // During a CutAll outage the client is accepted and reset at once, before the target is
        // contacted. It counts as a connection but not as a cut.
        if (Clock::now() < allCutUntil) {
            return Reset(c);
        }
        conns[c->id] = c;
        error_code ignored;
        c->client.set_option(tcp::no_delay(true), ignored);
        // The target is read here, so SetTarget affects later connections and leaves existing ones
        // alone.
        c->server.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), target),
                                [self = shared_from_this(), c](error_code ec) {
                                    if (ec) {
                                        return self->Reset(c);
                                    }
                                    error_code ignored2;
                                    c->server.set_option(tcp::no_delay(true), ignored2);
                                    // Reading starts only now, because what is read may be written
                                    // to the server at once; earlier client bytes wait in the
                                    // socket.
                                    self->ReadUp(c);
                                    self->ReadDown(c);
                                });
    }

    // Closes both ends with a reset, as a network that goes away does.
    void Reset(const std::shared_ptr<Conn>& c) {
        // Both directions can report a failure of the same link; the first one does the work. The
        // flag also tells handlers still queued to do nothing.
        if (c->closed) {
            return;
        }
        c->closed = true;
        error_code ignored;
        for (tcp::socket* s : {&c->client, &c->server}) {
            if (s->is_open()) {
                // With a linger time of zero, close drops unsent data and sends a reset in place
                // of an orderly end.
                s->set_option(net::socket_base::linger(true, 0), ignored);
                s->close(ignored);
            }
        }
        c->upTimer.cancel();
        c->downTimer.cancel();
        conns.erase(c->id);
    }

    // Like Reset but without the linger option, so the peers see an ordinary close.
    void Close(const std::shared_ptr<Conn>& c) {
        if (c->closed) {
            return;
        }
        c->closed = true;
        error_code ignored;
        c->client.close(ignored);
        c->server.close(ignored);
        c->upTimer.cancel();
        c->downTimer.cancel();
        conns.erase(c->id);
    }

    // One direction ended with an orderly end of stream: pass it on, and close once both have.
    void HalfClose(const std::shared_ptr<Conn>& c, tcp::socket& to) {
        error_code ignored;
        // Only sending is shut down, so the opposite direction can still deliver. The ended
        // direction starts no further read.
        to.shutdown(tcp::socket::shutdown_send, ignored);
        if (++c->halfClosed == 2) {
            Close(c);
        }
    }

    // Runs f now, or once the link's stall is over. Bytes already read are held, not dropped, and
    // as no new read starts meanwhile, the sender is slowed by TCP itself.
    template <class F>
    void AfterStall(const std::shared_ptr<Conn>& c, net::steady_timer& timer, F f) {
        if (Clock::now() >= c->stalledUntil) {
            return f();
        }
        timer.expires_at(c->stalledUntil);
        // The time is checked again on waking because the stall may have grown: with an end moved
        // from 5 s to 10 s, the timer wakes at 5 and waits once more. The error is ignored since
        // closed already marks a cancelled link.
        timer.async_wait([self = shared_from_this(), c, &timer, f](error_code) {
            if (!c->closed) {
                self->AfterStall(c, timer, f);
            }
        });
    }

    // One turn of the server-to-client loop: read, wait out a stall, write, read again. The next
    // read must wait for the write, as both use the down buffer.
    void ReadDown(const std::shared_ptr<Conn>& c) {
        c->server.async_read_some(
            net::buffer(c->down), [self = shared_from_this(), c](error_code ec, std::size_t n) {
                if (c->closed) {
                    return;
                }
                if (ec) {
                    return ec == net::error::eof ? self->HalfClose(c, c->client) : self->Reset(c);
                }
                self->AfterStall(c, c->downTimer, [self, c, n] {
                    net::async_write(c->client, net::buffer(c->down.data(), n),
                                     [self, c](error_code ec, std::size_t n) {
                                         if (c->closed) {
                                             return;
                                         }
                                         if (ec) {
                                             return self->Reset(c);
                                         }
                                         self->stats.bytesForwarded += n;
                                         self->ReadDown(c);
                                     });
                });
            });
    }

    // Until the link is in Pump, bytes gather in pending and Inspect decides whether to read more
    // or forward them. In Pump they are copied out and go straight on.
    void ReadUp(const std::shared_ptr<Conn>& c) {
        c->client.async_read_some(
            net::buffer(c->up), [self = shared_from_this(), c](error_code ec, std::size_t n) {
                if (c->closed) {
                    return;
                }
                if (ec) {
                    return ec == net::error::eof ? self->HalfClose(c, c->server) : self->Reset(c);
                }
                if (c->phase == Conn::Phase::Pump) {
                    return self->ForwardUp(c, std::string(c->up.data(), n));
                }
                c->pending.append(c->up.data(), n);
                self->Inspect(c);
            });
    }

    // Reads the upgrade and, for a relay link, its Bind, before anything of it goes on.
    void Inspect(const std::shared_ptr<Conn>& c) {
        if (c->phase == Conn::Phase::Head) {
            auto end = c->pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                // A head this long without its blank line is no longer inspected; the link is
                // copied as it is and gets no allocation.
                if (c->pending.size() > 64 * 1024) {
                    c->phase = Conn::Phase::Pump;
                    return ForwardUp(c, std::exchange(c->pending, {}));
                }
                return ReadUp(c);
            }
            c->relay = c->pending.rfind("GET /relay", 0) == 0;
            if (!c->relay) {
                c->phase = Conn::Phase::Pump;
                return ForwardUp(c, std::exchange(c->pending, {}));
            }
            ++stats.relayConnections;
            c->phase = Conn::Phase::Bind;
            // The head goes ahead of the frame because a WebSocket client normally waits for the
            // server's answer before it sends frames; holding both back would leave each side
            // waiting.
            std::string head = c->pending.substr(0, end + 4);
            c->pending.erase(0, end + 4);
            auto self = shared_from_this();
            net::async_write(
                c->server, net::buffer(*std::make_shared<std::string>(head)),
                [self, c, keep = std::make_shared<std::string>(head)](error_code ec, std::size_t) {
                    if (ec || c->closed) {
                        return self->Reset(c);
                    }
                    // Inspect, not ReadUp: the frame may have arrived together with the head and
                    // already be in pending. If it hasn't, Inspect goes on to read.
                    self->Inspect(c);
                });
            return;
        }
        auto frame = ParseFrame(c->pending);
        if (!frame) {
            return ReadUp(c);
        }
        // Only the first frame is looked at. If it doesn't match, the link stays unbound, and Live
        // leaves it out of cuts and stalls by allocation.
        c->phase = Conn::Phase::Pump;
        // The 65 bytes are the leading 2, 16 bytes that become the allocation as hex text, and 48
        // that are not read here.
        if (frame->binary && frame->payload.size() == 65 && frame->payload[0] == 2) {
            c->allocation =
                Protocol::HexEncode(reinterpret_cast<const unsigned char*>(frame->payload.data()) + 1, 16);
            c->bound = true;
            auto now = Clock::now();
            // A link that comes back during its outage is reset before its bind reaches the
            // server, and counts as another cut.
            if (auto it = cutUntil.find(c->allocation); it != cutUntil.end() && now < it->second) {
                ++stats.cuts;
                return Reset(c);
            }
            if (auto it = stallUntil.find(c->allocation); it != stallUntil.end() && now < it->second) {
                // Set before ForwardUp, so the bind itself is held until the stall ends.
                c->stalledUntil = it->second;
            }
        }
        ForwardUp(c, std::exchange(c->pending, {}));
    }

    // The shared string owns the bytes through both the stall and the write. Reading resumes only
    // after the write, which keeps the stream in order.
    void ForwardUp(const std::shared_ptr<Conn>& c, std::string bytes) {
        auto data = std::make_shared<std::string>(std::move(bytes));
        AfterStall(c, c->upTimer, [self = shared_from_this(), c, data] {
            net::async_write(c->server, net::buffer(*data), [self, c, data](error_code ec, std::size_t n) {
                if (c->closed) {
                    return;
                }
                if (ec) {
                    return self->Reset(c);
                }
                self->stats.bytesForwarded += n;
                self->ReadUp(c);
            });
        });
    }

    // Bound links with this allocation, or all bound links when it is empty. The returned list
    // lets callers reset links, which erases them from conns, without disturbing a loop over the
    // map.
    std::vector<std::shared_ptr<Conn>> Live(const std::string& allocation) {
        std::vector<std::shared_ptr<Conn>> out;
        for (auto& [id, w] : conns) {
            if (auto c = w.lock(); c && c->bound && (allocation.empty() || c->allocation == allocation)) {
                out.push_back(c);
            }
        }
        return out;
    }

    void DoCut(const std::string& allocation, Millis outage) {
        // Recorded even when no link is live, so the next one to bind with this allocation is
        // reset too.
        cutUntil[allocation] = Clock::now() + outage;
        for (auto& c : Live(allocation)) {
            ++stats.cuts;
            Reset(c);
        }
    }

    void DoStall(const std::string& allocation, Millis outage) {
        auto until = Clock::now() + outage;
        stallUntil[allocation] = until;
        // Counts once per call, however many links it holds up; cuts count once per link.
        ++stats.stalls;
        for (auto& c : Live(allocation)) {
            c->stalledUntil = until;
        }
    }

    // Arms the timer for one random fault; its handler calls this again, so the chain runs until
    // randomOn is cleared.
    void NextRandom() {
        if (!randomOn) {
            return;
        }
        // The max keeps the range valid when hi is below lo: 500 and 200 always give 500. The
        // timer's handler keeps a copy of this lambda, which captures only this, and self keeps
        // that alive.
        auto pick = [&](Millis lo, Millis hi) {
            return Millis(
                std::uniform_int_distribution<long long>(lo.count(), std::max(lo, hi).count())(rng));
        };
        // A new expiry cancels a wait still pending, so starting again while drops are on replaces
        // the old chain.
        randomTimer.expires_after(pick(random.minGap, random.maxGap));
        randomTimer.async_wait([self = shared_from_this(), pick](error_code ec) {
            // The flag is needed as well as the error: a handler already queued when the timer is
            // cancelled still arrives without one.
            if (ec || !self->randomOn) {
                return;
            }
            auto links = self->Live("");
            // A side in an outage, or just back from one, is left to come back and settle first.
            std::erase_if(links, [&](const std::shared_ptr<Conn>& c) {
                // Taking rest off the current time extends each outage by it: with an end at 10 s
                // and a rest of 3 s, a link is passed over at 12 s (9 < 10) and may be picked from
                // 13 s.
                auto now = Clock::now() - self->random.rest;
                auto cut = self->cutUntil.find(c->allocation);
                auto stall = self->stallUntil.find(c->allocation);
                return (cut != self->cutUntil.end() && now < cut->second) ||
                       (stall != self->stallUntil.end() && now < stall->second);
            });
            if (!links.empty()) {
                auto& c = links[std::uniform_int_distribution<std::size_t>(0, links.size() - 1)(self->rng)];
                Millis outage = pick(self->random.minOutage, self->random.maxOutage);
                // The draw is at least 0 and below 1, so a share of 0 always cuts and a share of 1
                // always stalls.
                if (std::uniform_real_distribution<double>(0, 1)(self->rng) < self->random.stallShare) {
                    self->DoStall(c->allocation, outage);
                } else {
                    self->DoCut(c->allocation, outage);
                }
            }
            // Goes on even when no link qualified this time.
            self->NextRandom();
        });
    }
};

// Sets up on the calling thread, which needs no Run as the loop has not started. A failed open,
// bind or listen throws before there is a thread to join.
Proxy::Proxy(std::uint16_t targetPort, std::uint16_t listenPort) : impl_(std::make_shared<Impl>()) {
    impl_->target = targetPort;
    tcp::endpoint at(net::ip::address_v4::loopback(), listenPort);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    // Must come before the thread starts: without a pending accept, run() would find no work and
    // return. It needs the shared_ptr to exist, so Impl could not do this in its own constructor.
    impl_->Accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

Proxy::~Proxy() {
    impl_->Run([&] {
        impl_->randomOn = false;
        impl_->randomTimer.cancel();
        error_code ignored;
        impl_->acceptor.close(ignored);
        // Loops over a copy because Close erases from conns.
        for (auto& [id, w] : std::map(impl_->conns)) {
            if (auto c = w.lock()) {
                impl_->Close(c);
            }
        }
    });
    // Everything is closed: the thread's last handlers finish with "aborted" and it ends. Should
    // one linger, the context is stopped after a moment.
    auto done = std::async(std::launch::async, [impl = impl_.get()] { impl->thread.join(); });
    // A join can't time out, so it runs in a task of its own, which can be waited on for two
    // seconds.
    if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        impl_->ioc.stop();
    }
    done.wait();
    // A handler left by the stop holds the Impl: run it, or the Impl and its io_context keep each
    // other alive.
    impl_->ioc.restart();
    impl_->ioc.poll();
}

std::uint16_t Proxy::Port() const {
    // With a listen port of 0 the system picks one, and this gives the port it picked.
    return impl_->acceptor.local_endpoint().port();
}

void Proxy::SetTarget(std::uint16_t targetPort) {
    impl_->Run([&] { impl_->target = targetPort; });
}

std::vector<RelayLink> Proxy::RelayLinks() const {
    return impl_->Run([&] {
        std::vector<RelayLink> out;
        for (auto& c : impl_->Live("")) {
            out.push_back({c->id, c->allocation});
        }
        return out;
    });
}

void Proxy::Cut(const std::string& allocation, Millis outage) {
    impl_->Run([&] { impl_->DoCut(allocation, outage); });
}

void Proxy::Stall(const std::string& allocation, Millis outage) {
    impl_->Run([&] { impl_->DoStall(allocation, outage); });
}

void Proxy::CutAll(Millis outage) {
    impl_->Run([&] {
        impl_->allCutUntil = Clock::now() + outage;
        // Takes in connections that are not relay links or not yet bound, unlike Cut. The copy is
        // needed because Reset erases from conns.
        for (auto& [id, w] : std::map(impl_->conns)) {
            if (auto c = w.lock()) {
                ++impl_->stats.cuts;
                impl_->Reset(c);
            }
        }
    });
}

void Proxy::StartRandomDrops(RandomDrops settings) {
    impl_->Run([&] {
        impl_->random = settings;
        // Seeding on each start makes the same seed give the same sequence of draws; which link a
        // draw hits still depends on those live at that moment.
        impl_->rng.seed(settings.seed);
        impl_->randomOn = true;
        impl_->NextRandom();
    });
}

void Proxy::StopRandomDrops() {
    // Stops new faults only; outages already begun run to their end.
    impl_->Run([&] {
        impl_->randomOn = false;
        impl_->randomTimer.cancel();
    });
}

Stats Proxy::GetStats() const {
    // Returns a copy taken between two handlers, so its counters belong to one moment.
    return impl_->Run([&] { return impl_->stats; });
}

}  // namespace FaultProxy
