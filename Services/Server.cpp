// The process: the listener, the timers of the sweep and the lease renewals, the thread pool and
// the clean shutdown. The sessions are HttpSession and RelaySession.
#include "Server.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <malloc.h>

#include "Crypto.h"
#include "HttpSession.h"
#include "ServerNet.h"
#include "ServerState.h"

namespace ds::services {

namespace {

std::int64_t UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// One server thread's event loop. Its shutdown is reachable, so that the server can destroy the
// handlers of every loop before it destroys any loop: a connection's objects may belong to two.
class Loop : public net::io_context {
  public:
    explicit Loop(int concurrencyHint) : net::io_context(concurrencyHint) {}
    using net::io_context::shutdown;
};

struct Server::Impl {
    Shared shared;
    Bytes secret;
    // An event loop per server thread. Connections are spread across them as they are accepted; a
    // relayed match is served on one of them (see RelaySession), so that a frame from one side is
    // queued and written for the other on the thread that read it.
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
    std::atomic<std::size_t> nextLoop{0};
    // Acceptor, signals and the shutdown's deadline on the first loop, so that the shutdown never
    // races an accept.
    tcp::acceptor acceptor{*loops[0]};
    net::signal_set signals{*loops[0], SIGINT, SIGTERM};
    // The sweep reads every lobby, lease renewals and the instance's record write to the store:
    // their timers are on loops of their own where there are enough, and with a shared store the
    // work itself runs on the store's threads.
    net::steady_timer sweeper{LoopFor(1)};
    bool leaseFailing = false;
    net::steady_timer leaseTimer{LoopFor(2)};
    bool announceFailing = false;
    net::steady_timer announceTimer{LoopFor(3)};
    net::steady_timer deadline{*loops[0]};
    std::atomic<bool> stopRequested{false};
    // With the embedded store and more than one loop: one thread for the sweep, the trim and the
    // lease renewals, which one after another never need more.
    std::unique_ptr<StoreExecutor> chores;

    explicit Impl(Settings s, Bytes key) : secret(std::move(key)), loops(MakeLoops(Threads(s))) {
        shared.oneThread = loops.size() == 1;
        shared.settings = std::move(s);
        for (auto& loop : loops) {
            keepRunning.push_back(net::make_work_guard(*loop));
        }
    }

    static std::vector<std::unique_ptr<Loop>> MakeLoops(int threads) {
        std::vector<std::unique_ptr<Loop>> made;
        for (int i = 0; i < threads; ++i) {
            // Each loop is run by one thread. With one thread in all, every socket operation starts
            // and ends on it, so the reactor's locks per socket are left out (posting from other
            // threads, as Stop does, stays safe). With more, sockets are registered by the
            // accepting thread and handed from loop to loop, so those locks stay.
            made.push_back(std::make_unique<Loop>(threads == 1 ? BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO : 1));
        }
        return made;
    }

    Loop& LoopFor(std::size_t i) { return *loops[i % loops.size()]; }
    // The loop the next connection or job goes to, in turn.
    Loop& NextLoop() { return LoopFor(nextLoop.fetch_add(1, std::memory_order_relaxed)); }

    ~Impl() {
        // Jobs post their answers to the loops: they end before the loops do.
        if (chores) {
            chores->Stop();
        }
        if (shared.storeWork) {
            shared.storeWork->Stop();
        }
        // What the loops still hold (handlers, and with them connections whose timers may be on
        // another loop) goes before any loop does.
        for (auto& loop : loops) {
            loop->shutdown();
        }
        shared.hub.reset();
    }

    static int Threads(const Settings& s) {
        return s.threads > 0 ? s.threads
                             : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    }

    void Accept() {
        acceptor.async_accept(
            net::any_io_executor(NextLoop().get_executor()), [this](error_code ec, tcp::socket socket) {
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
                        StartHttpSession(std::move(socket), shared, std::move(slot));
                    }
                }
                Accept();
            });
    }

    // Runs a job that reads or writes the whole store on the store's threads (with the embedded
    // store, on the thread of the chores), then `next` on the timer's loop; a job the queue refuses
    // is skipped this time. Never on a loop: with thousands of matches the sweep, the trim and the
    // lease renewals take tens of milliseconds, and every match served by that loop would wait.
    void OffSockets(net::steady_timer& timer, std::function<void()> job, std::function<void()> next) {
        StoreExecutor* work = shared.storeWork ? shared.storeWork.get() : chores.get();
        if (!work) {
            job();
            return next();
        }
        auto done = [executor = timer.get_executor(), next] { net::post(executor, next); };
        if (!work->Post([job = std::move(job), done] {
                job();
                done();
            })) {
            done();
        }
    }

    void Sweep() {
        auto interval = std::min<Millis>(Millis(1000), shared.settings.lobbyTimeout / 4);
        sweeper.expires_after(interval);
        sweeper.async_wait([this](error_code ec) {
            if (ec || shared.stopping) {
                return;
            }
            OffSockets(
                sweeper,
                [this] {
                    try {
                        shared.store->Purge();
                        shared.lobbies->Sweep();
                    } catch (const std::exception& e) {
                        LogLine(std::string("sweep failed: ") + e.what());
                    }
                    GiveBackMemory();
                },
                [this] { Sweep(); });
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
            OffSockets(
                leaseTimer,
                [this] {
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
                },
                [this] { RenewLeases(); });
        });
    }

    // With a shared store, the instance's own record says to the others that it is alive.
    void Announce() {
        announceTimer.expires_after(RelayHub::kAnnounceLife / 3);
        announceTimer.async_wait([this](error_code ec) {
            if (ec || shared.stopping) {
                return;
            }
            OffSockets(
                announceTimer,
                [this] {
                    try {
                        shared.hub->Announce();
                        announceFailing = false;
                    } catch (const std::exception& e) {
                        if (!announceFailing) {
                            LogLine(std::string("this instance's record cannot be renewed: ") + e.what());
                        }
                        announceFailing = true;
                    }
                },
                [this] { Announce(); });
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
        if (!shared.storeWork || !shared.storeWork->Post([this] { shared.hub->ReleaseAll(); })) {
            shared.hub->ReleaseAll();
        }
        for (auto* timer : {&sweeper, &leaseTimer, &announceTimer}) {
            net::post(timer->get_executor(), [timer] { timer->cancel(); });
        }
        signals.cancel();
        shared.registry.ShutdownAll();
        // Connections get a moment to close cleanly; whatever is left then is cut.
        WaitForConnections(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    }

    void WaitForConnections(std::chrono::steady_clock::time_point until) {
        if (shared.registry.Size() == 0 || std::chrono::steady_clock::now() >= until) {
            for (auto& loop : loops) {
                loop->stop();
            }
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
    int pool = std::max(4, (s.threads > 0 ? s.threads : 8) * 2);
    if (s.redisHost) {
        sh.store = MakeRedisStore(*s.redisHost, s.redisPort, pool, Millis(2000));
    } else if (!s.redisCluster.empty()) {
        // A call that meets a lost primary or a moving slot is tried again for as long as its
        // request waits for the store; past that it fails and the request is answered 503.
        sh.store = MakeRedisClusterStore(s.redisCluster, pool, Millis(2000),
                                         std::max<Millis>(Millis(500), s.storeDeadline));
    } else {
        sh.store = MakeMemoryStore();
    }
    if (sh.store->WaitsOnNetwork()) {
        // One thread per pooled connection: a stalled store holds them all, and nothing else.
        sh.storeWork = std::make_unique<StoreExecutor>(pool, s.storeQueue);
    } else if (impl_->loops.size() > 1) {
        impl_->chores = std::make_unique<StoreExecutor>(1, 4);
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
    sh.lobbies = std::make_unique<LobbyService>(*sh.store, s.lobbyTimeout,
                                                LobbyCaps{s.lobbiesHeldPerPlayer, s.lobbiesHeldPerAddress});
    sh.allocations = std::make_unique<AllocationService>(*sh.store, self, s.region, s.allocationTimeout);
    Impl& impl = *impl_;
    auto schedule = [&impl](Millis delay, std::function<void()> job) {
        auto timer = std::make_shared<net::steady_timer>(impl.NextLoop(), delay);
        timer->async_wait([timer, job = std::move(job)](error_code ec) {
            if (!ec) {
                job();
            }
        });
    };
    auto background = [&sh](std::function<void()> job) {
        if (!sh.storeWork) {
            return job();
        }
        if (!sh.storeWork->Post(std::move(job))) {
            LogLine("relay: the store is too busy; a left allocation is left to expire with its lease");
        }
    };
    sh.hub = std::make_unique<RelayHub>(*sh.store, self, sh.metrics, s.allocationLease, s.relayResumeWindow,
                                        schedule, background);
    if (sh.storeWork) {
        try {
            sh.hub->Announce();
        } catch (const std::exception& e) {
            LogLine(std::string("this instance's record cannot be written: ") + e.what());
        }
    }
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
    net::post(impl.acceptor.get_executor(), [&impl] { impl.Accept(); });
    net::post(impl.sweeper.get_executor(), [&impl] { impl.Sweep(); });
    net::post(impl.leaseTimer.get_executor(), [&impl] { impl.RenewLeases(); });
    if (impl.shared.storeWork) {
        net::post(impl.announceTimer.get_executor(), [&impl] { impl.Announce(); });
    }
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < impl.loops.size(); ++i) {
        pool.emplace_back([loop = impl.loops[i].get()] { loop->run(); });
    }
    impl.loops[0]->run();
    for (auto& t : pool) {
        t.join();
    }
    if (impl.chores) {
        impl.chores->Stop();
    }
    if (impl.shared.storeWork) {
        impl.shared.storeWork->Stop();
    }
}

void Server::Stop() {
    net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->BeginStop(); });
}

}  // namespace ds::services
