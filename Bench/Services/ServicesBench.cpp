// Runs many simulated online matches at once against double-six-services on loopback: sign-in,
// allocation, lobby create, query, join, heartbeats, refreshes, a game's worth of relayed
// messages, leaving. Then the same message pattern against a plain WebSocket echo server.
//
//   ds_services_bench [--matches 1000] [--messages 60] [--interval 50] [--threads 8] [--client-threads 8]
//                     [--server PATH] [--port P (use a running server)] [--echo-port P] [--serve-echo]
//
// With --soak SECONDS it runs a soak instead: two instances sharing a Redis of its own, every
// match playing game after game for that long, while Redis is restarted twice and one instance is
// killed and started again; it prints what each instance's matches lost and the survivor's memory.
//
//   ds_services_bench --soak 600 [--matches 1000] [--redis-server PATH] ...
// With --cluster as well the two instances share a Redis Cluster of six nodes (three primaries,
// three replicas) that the bench starts, one primary is killed mid-run (its replica takes over),
// and it prints each instance's CPU and each shard's commands per second.
//
// With --redis-pause SECONDS it measures the relay's round trips and the lobby queries of
// --pollers clients while the Redis it started is paused (SIGSTOP) for that long and let go on.
//
//   ds_services_bench --redis-pause 6 [--matches 500] [--pollers 32] [--threads 8] ...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>  // before Asio's coroutine headers, which use std::exchange
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Apps/command-line/CommandLine.h"
#include "Children.h"
#include "Crypto.h"
#include "Protocol/RelayFrames.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace ds::services;
using namespace ds::bench;
using namespace Protocol;

namespace {

struct Options {
    int matches = 1000;
    int messages = 60;
    int threads = 8;
    int clientThreads = 8;
    // Milliseconds between a match's messages (jittered by half either way): far quicker than people
    // play, slow enough that the clients are not the bottleneck. 0 sends back to back (saturation).
    int interval = 50;
    int port = 0;
    int echoPort = 0;
    std::string server = DS_SERVICES_BIN;
    bool serveEcho = false;
    int soak = 0;        // seconds; 0: the throughput run
    int redisPause = 0;  // seconds; 0: no stalled-store run
    int pollers = 32;
    std::string redisServer = "/usr/bin/redis-server";
    bool cluster = false;      // the soak on a Redis Cluster
    std::string clusterSeeds;  // its nodes, once started
    // CPUs the server and the echo server are held to, so that they get the same core and the
    // clients run elsewhere: "auto" (the last --threads of the CPUs this process may use, when
    // at least two are left for the clients), "none", or a list such as "14" or "12-13".
    std::string serverCpus = "auto";
    int rounds = 1;
};

// CPU seconds used so far by this process (the clients) and by the server measured.
struct Usage {
    Clock::time_point at;
    double clientSeconds = 0;
    double serverSeconds = -1;  // unknown: a server the bench did not start
};

Usage Measure(int serverPid) {
    Usage u;
    u.at = Clock::now();
    rusage self{};
    if (getrusage(RUSAGE_SELF, &self) == 0) {
        auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        u.clientSeconds = sec(self.ru_utime) + sec(self.ru_stime);
    }
    if (serverPid > 0) {
        if (FILE* f = std::fopen(("/proc/" + std::to_string(serverPid) + "/stat").c_str(), "r")) {
            char line[1024];
            if (std::fgets(line, sizeof line, f) != nullptr) {
                // After the command's closing parenthesis: state, then 10 fields, then utime, stime.
                if (const char* p = std::strrchr(line, ')')) {
                    unsigned long long utime = 0, stime = 0;
                    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                                    &stime) == 2) {
                        u.serverSeconds =
                            static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
                    }
                }
            }
            std::fclose(f);
        }
    }
    return u;
}

// Holds coroutines until every match has arrived; the last to arrive releases them all at once.
// No polling: with thousands of matches waiting, timers firing every few milliseconds would keep
// the client's threads busy and delay the matches still setting up.
class Barrier {
  public:
    // `released` runs once, on the thread of the last arrival, before anyone goes on.
    void Expect(int count, std::function<void()> released = {}) {
        expected_ = count;
        released_ = std::move(released);
    }

    // `each` runs at every arrival, on the arriving thread.
    void OnEachArrival(std::function<void()> each) { each_ = std::move(each); }

    // Counts a match that will not wait (one that failed).
    void Arrive() {
        if (each_) {
            each_();
        }
        std::vector<Waiter> wake;
        {
            std::lock_guard lock(mutex_);
            if (++arrived_ < expected_) {
                return;
            }
            if (released_) {
                released_();
                released_ = {};
            }
            open_ = true;
            wake.swap(waiters_);
        }
        for (auto& w : wake) {
            net::post(w.executor, [timer = w.timer] { timer->cancel(); });
        }
    }

    // Arrives and waits for the others. While waiting, `chore` is awaited whenever the time
    // `due` names has come (a lobby's host keeps sending heartbeats while it waits for its game).
    template <typename Chore>
    net::awaitable<void> Wait(std::function<Clock::time_point()> due, Chore chore) {
        auto ex = co_await net::this_coro::executor;
        auto timer = std::make_shared<net::steady_timer>(ex);
        {
            std::lock_guard lock(mutex_);
            waiters_.push_back({ex, timer});
        }
        Arrive();
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (open_) {
                    break;
                }
            }
            // The release's cancel is posted to this coroutine's own executor, so it cannot slip in
            // between the check above and the wait below.
            timer->expires_at(due ? due() : Clock::time_point::max());
            beast::error_code ec;
            co_await timer->async_wait(net::redirect_error(net::use_awaitable, ec));
            if (!ec && due) {
                co_await chore();
            }
        }
    }

    net::awaitable<void> Wait() {
        co_await Wait({}, []() -> net::awaitable<void> { co_return; });
    }

  private:
    struct Waiter {
        net::any_io_executor executor;
        std::shared_ptr<net::steady_timer> timer;
    };
    std::mutex mutex_;
    int expected_ = 0;
    int arrived_ = 0;
    bool open_ = false;
    std::function<void()> released_;
    std::function<void()> each_;
    std::vector<Waiter> waiters_;
};

struct Results {
    std::atomic<long> requests{0};
    std::atomic<long> failedRequests{0};
    std::atomic<long> messages{0};
    std::atomic<long> lost{0};
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};
    Barrier setUp;   // matches ready for their game (or failed): the game phase starts
    Barrier played;  // matches whose game is over (or failed): the game phase ends
    std::mutex mutex;
    std::vector<double> latencies;  // milliseconds
    Clock::time_point gameStart, gameEnd, lobbyEnd;
    Usage startUsage, endUsage;  // CPU time of both sides at the game phase's start and end
    long setupRequests = 0;      // lobby requests made before the first game message
    std::mutex timeMutex;
    std::string firstError;

    void Error(const std::string& e) {
        std::lock_guard lock(mutex);
        if (firstError.empty()) {
            firstError = e;
        }
    }
};

// ---- child processes ------------------------------------------------------------------------

// The CPUs this process may run on.
std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set)) {
                cpus.push_back(c);
            }
        }
    }
    return cpus;
}

// A list of CPUs such as "14", "12-13" or "0,2-3"; false when it is not one.
bool ParseCpus(const std::string& text, std::vector<int>& cpus) {
    cpus.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        int first = -1, last = -1;
        char dash = 0;
        int n = std::sscanf(item.c_str(), "%d%c%d", &first, &dash, &last);
        if (n == 1) {
            last = first;
        } else if (n != 3 || dash != '-') {
            return false;
        }
        if (first < 0 || last < first || last >= CPU_SETSIZE) {
            return false;
        }
        for (int c = first; c <= last; ++c) {
            cpus.push_back(c);
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return !cpus.empty();
}

std::string CpuList(const std::vector<int>& cpus) {
    std::string out;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) {
            ++j;
        }
        out += (out.empty() ? "" : ",") + std::to_string(cpus[i]) +
               (j > i ? "-" + std::to_string(cpus[j]) : std::string());
        i = j + 1;
    }
    return out;
}

// ---- echo server --------------------------------------------------------------------------

net::awaitable<void> EchoSession(tcp::socket socket) {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    try {
        co_await ws.async_accept(net::use_awaitable);
        ws.binary(true);
        beast::flat_buffer buffer;
        for (;;) {
            co_await ws.async_read(buffer, net::use_awaitable);
            co_await ws.async_write(buffer.data(), net::use_awaitable);
            buffer.consume(buffer.size());
        }
    } catch (const std::exception&) {
    }
}

net::awaitable<void> EchoListen(tcp::acceptor& acceptor) {
    for (;;) {
        tcp::socket socket =
            co_await acceptor.async_accept(net::make_strand(acceptor.get_executor()), net::use_awaitable);
        socket.set_option(tcp::no_delay(true));
        net::co_spawn(socket.get_executor(), EchoSession(std::move(socket)), net::detached);
    }
}

int ServeEcho(const Options& o) {
    net::io_context ioc(o.threads);
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    std::printf("echo listening on 127.0.0.1:%d\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    net::signal_set signals(ioc, SIGTERM, SIGINT);
    signals.async_wait([&](beast::error_code, int) { ioc.stop(); });
    net::co_spawn(ioc, EchoListen(acceptor), net::detached);
    std::vector<std::thread> pool;
    for (int i = 1; i < o.threads; ++i) {
        pool.emplace_back([&] { ioc.run(); });
    }
    ioc.run();
    for (auto& t : pool) {
        t.join();
    }
    return 0;
}

// ---- clients ------------------------------------------------------------------------------

// One keep-alive HTTP connection. A match's two players take turns on one (their calls never
// overlap), so that a match holds three sockets on either side and 5,000 matches fit in 20,000
// open files.
struct HttpConnection {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    bool open = false;

    explicit HttpConnection(net::any_io_executor ex) : stream(ex) {}
};

struct HttpClient {
    HttpConnection& connection;
    beast::tcp_stream& stream;
    beast::flat_buffer& buffer;
    std::string token;
    Results& results;

    HttpClient(HttpConnection& c, Results& r)
        : connection(c), stream(c.stream), buffer(c.buffer), results(r) {}

    net::awaitable<void> Connect(int port) {
        if (connection.open) {
            co_return;
        }
        connection.open = true;
        co_await stream.async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            net::use_awaitable);
        stream.socket().set_option(tcp::no_delay(true));
    }

    net::awaitable<json> Call(http::verb verb, const std::string& target, const std::string& body,
                              int expected) {
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (!token.empty()) {
            req.set(http::field::authorization, "Bearer " + token);
        }
        if (!body.empty()) {
            req.set(http::field::content_type, "application/json");
        }
        req.body() = body;
        req.keep_alive(true);
        req.prepare_payload();
        stream.expires_after(std::chrono::seconds(30));
        co_await http::async_write(stream, req, net::use_awaitable);
        http::response<http::string_body> res;
        co_await http::async_read(stream, buffer, res, net::use_awaitable);
        results.requests.fetch_add(1, std::memory_order_relaxed);
        if (res.result_int() != static_cast<unsigned>(expected)) {
            results.failedRequests.fetch_add(1);
            throw std::runtime_error(target + " answered " + std::to_string(res.result_int()) + ": " +
                                     res.body());
        }
        co_return res.body().empty() ? json() : json::parse(res.body());
    }

    // A call whose refusal is no failure (the store may be away): the status, or an exception when
    // the connection itself fails.
    net::awaitable<int> Status(http::verb verb, const std::string& target, const std::string& body) {
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::authorization, "Bearer " + token);
        if (!body.empty()) {
            req.set(http::field::content_type, "application/json");
        }
        req.body() = body;
        req.keep_alive(true);
        req.prepare_payload();
        stream.expires_after(std::chrono::seconds(30));
        co_await http::async_write(stream, req, net::use_awaitable);
        http::response<http::string_body> res;
        co_await http::async_read(stream, buffer, res, net::use_awaitable);
        results.requests.fetch_add(1, std::memory_order_relaxed);
        co_return static_cast<int>(res.result_int());
    }
};

struct WsClient {
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;

    explicit WsClient(net::any_io_executor ex) : ws(ex) {}

    net::awaitable<void> Open(const std::string& host, int port) {
        co_await beast::get_lowest_layer(ws).async_connect(
            tcp::endpoint(net::ip::make_address(host), static_cast<unsigned short>(port)),
            net::use_awaitable);
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(
            websocket::stream_base::timeout{std::chrono::seconds(30), std::chrono::seconds(60), false});
        co_await ws.async_handshake(host, "/relay", net::use_awaitable);
        ws.binary(true);
    }

    net::awaitable<ServerFrame> Read() {
        buffer.consume(buffer.size());
        co_await ws.async_read(buffer, net::use_awaitable);
        auto d = buffer.cdata();
        auto f = DecodeServerFrame(static_cast<const std::uint8_t*>(d.data()), d.size());
        if (!f) {
            throw std::runtime_error("undecodable relay frame");
        }
        if (f->type == FrameType::Error) {
            throw std::runtime_error("relay error: " + f->payload);
        }
        co_return *f;
    }

    net::awaitable<std::string> ReadRaw() {
        buffer.consume(buffer.size());
        co_await ws.async_read(buffer, net::use_awaitable);
        co_return beast::buffers_to_string(buffer.cdata());
    }

    net::awaitable<void> Write(const std::string& frame) {
        co_await ws.async_write(net::buffer(frame), net::use_awaitable);
    }

    net::awaitable<std::uint32_t> Bind(const json& alloc) {
        co_await Open(alloc["relayServer"]["host"], alloc["relayServer"]["port"]);
        ServerFrame hello = co_await Read();
        Bytes nonce(hello.payload.begin(), hello.payload.end());
        auto id = *Base64Decode(alloc["allocationIdBytes"].get<std::string>());
        auto key = *Base64Decode(alloc["key"].get<std::string>());
        auto data = *Base64Decode(alloc["connectionData"].get<std::string>());
        co_await Write(EncodeBind(id, data, Protocol::BindProof(key, nonce, id, data)));
        ServerFrame bound = co_await Read();
        if (bound.type != FrameType::Bound) {
            throw std::runtime_error("no Bound frame");
        }
        co_return bound.connection;
    }
};

// A game message: byte count then text, in the short (61) or long (509) variant.
std::string GameMessage(int i, Clock::time_point sent) {
    std::string text = std::to_string(i) + "," + std::to_string(sent.time_since_epoch().count());
    text.resize(i % 5 == 0 ? 509 : 61, ' ');
    std::string out(4, '\0');
    auto n = static_cast<std::uint32_t>(text.size());
    std::memcpy(out.data(), &n, 4);
    return out + text;
}

double SinceMs(const std::string& payload) {
    std::string text = payload.substr(4);
    auto comma = text.find(',');
    long long sent = std::stoll(text.substr(comma + 1));
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch() - Clock::duration(sent))
        .count();
}

// Bodies are built outside the coroutines (GCC 12 mishandles brace-initialised JSON inside them).
std::string CreateBody(const std::string& joinCode, const std::string& version) {
    json create = {{"name", "Match"},
                   {"maxPlayers", 2},
                   {"isPrivate", false},
                   {"data",
                    {{"j", {{"value", joinCode}, {"visibility", "member"}}},
                     {"v", {{"value", version}, {"visibility", "public"}, {"index", "S1"}}}}}};
    return create.dump();
}

std::string QueryBody(const std::string& version) {
    json query = {{"count", 1},
                  {"filters",
                   {{{"field", "availableSlots"}, {"op", "EQ"}, {"value", "1"}},
                    {{"field", "isLocked"}, {"op", "EQ"}, {"value", "0"}},
                    {{"field", "S1"}, {"op", "EQ"}, {"value", version}}}}};
    return query.dump();
}

std::string JoinBody(const std::string& joinCode) {
    return json{{"joinCode", joinCode}}.dump();
}

// The pause before a paced match's next message: the interval, jittered by up to half either way.
net::awaitable<void> Pace(const Options& o, std::uint64_t& seed) {
    if (o.interval <= 0) {
        co_return;
    }
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    auto jitter = static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(o.interval + 1));
    net::steady_timer t(co_await net::this_coro::executor);
    t.expires_after(std::chrono::milliseconds(o.interval / 2 + jitter));
    co_await t.async_wait(net::use_awaitable);
}

// A match or echo pair that failed: its missing messages count as lost, and the barriers it has
// not reached yet are passed for it so that the others do not wait for it.
void Failed(const char* what, const Options& o, Results& r, const std::vector<double>& latencies,
            bool counted, bool played) {
    r.failed.fetch_add(1);
    r.lost.fetch_add(o.messages - static_cast<long>(latencies.size()));
    r.Error(what);
    if (!counted) {
        r.setUp.Arrive();
    }
    if (!played) {
        r.played.Arrive();
    }
}

void Finished(Results& r, const std::vector<double>& latencies) {
    {
        std::lock_guard lock(r.mutex);
        r.latencies.insert(r.latencies.end(), latencies.begin(), latencies.end());
    }
    r.finished.fetch_add(1);
}

net::awaitable<void> Match(int index, const Options& o, int port, Results& r) {
    auto ex = co_await net::this_coro::executor;
    bool counted = false;
    bool played = false;
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(o.messages));
    try {
        HttpConnection httpConnection(ex);
        HttpClient hostHttp(httpConnection, r), guestHttp(httpConnection, r);
        co_await hostHttp.Connect(port);
        co_await guestHttp.Connect(port);
        auto signin = co_await hostHttp.Call(http::verb::post, "/v1/auth/anonymous", "", 200);
        hostHttp.token = signin["accessToken"];
        std::string hostId = signin["playerId"];
        signin = co_await guestHttp.Call(http::verb::post, "/v1/auth/anonymous", "", 200);
        guestHttp.token = signin["accessToken"];
        std::string guestId = signin["playerId"];

        std::string version = "bench-" + std::to_string(index);
        json alloc =
            co_await hostHttp.Call(http::verb::post, "/v1/allocations", R"({"maxConnections":2})", 201);
        json code = co_await hostHttp.Call(
            http::verb::get, "/v1/allocations/" + alloc["allocationId"].get<std::string>() + "/join-code", "",
            200);
        json lobby = co_await hostHttp.Call(http::verb::post, "/v1/lobbies",
                                            CreateBody(code["joinCode"], version), 201);
        std::string lobbyPath = "/v1/lobbies/" + lobby["id"].get<std::string>();
        co_await hostHttp.Call(http::verb::post, lobbyPath + "/heartbeat", "", 204);
        auto lastHeartbeat = Clock::now();
        WsClient host(ex), guest(ex);
        co_await host.Bind(alloc);

        json found = co_await guestHttp.Call(http::verb::post, "/v1/lobbies/query", QueryBody(version), 200);
        if (found["results"].size() != 1) {
            throw std::runtime_error("the query did not find the match's lobby");
        }
        json joined = co_await guestHttp.Call(http::verb::post, lobbyPath + "/join", "", 200);
        json guestAlloc = co_await guestHttp.Call(http::verb::post, "/v1/allocations/join",
                                                  JoinBody(joined["data"]["j"]["value"]), 200);
        std::uint32_t guestConnection = co_await guest.Bind(guestAlloc);
        ServerFrame connected = co_await host.Read();
        if (connected.type != FrameType::PeerConnected) {
            throw std::runtime_error("the host was not told of the joiner");
        }
        co_await guest.Read();  // the host is there
        co_await hostHttp.Call(http::verb::patch, lobbyPath, R"({"isLocked":true})", 200);
        co_await hostHttp.Call(http::verb::get, lobbyPath, "", 200);
        co_await guestHttp.Call(http::verb::get, lobbyPath, "", 200);

        {
            std::lock_guard lock(r.timeMutex);
            r.lobbyEnd = std::max(r.lobbyEnd, Clock::now());
        }
        counted = true;
        // As the game's client does, the host keeps its lobby alive with a heartbeat every 15 s,
        // also while the other matches are still setting up.
        constexpr auto kHeartbeat = std::chrono::seconds(15);
        co_await r.setUp.Wait([&] { return lastHeartbeat + kHeartbeat; },
                              [&]() -> net::awaitable<void> {
                                  co_await hostHttp.Call(http::verb::post, lobbyPath + "/heartbeat", "", 204);
                                  lastHeartbeat = Clock::now();
                              });

        std::uint64_t seed = static_cast<std::uint64_t>(index) + 1;
        auto phase = std::chrono::milliseconds((static_cast<std::uint64_t>(index) * 7919) % 2000);
        auto nextRefresh = Clock::now() + phase;
        // Within 15 s of the last one, spread over the matches.
        auto nextHeartbeat = std::min(lastHeartbeat + kHeartbeat, Clock::now() + phase * 7);
        for (int i = 0; i < o.messages; ++i) {
            co_await Pace(o, seed);
            bool fromHost = i % 2 == 0;
            WsClient& from = fromHost ? host : guest;
            WsClient& to = fromHost ? guest : host;
            co_await from.Write(EncodeData(fromHost ? guestConnection : 0, GameMessage(i, Clock::now())));
            ServerFrame f = co_await to.Read();
            if (f.type != FrameType::Data) {
                throw std::runtime_error("expected a data frame");
            }
            latencies.push_back(SinceMs(f.payload));
            r.messages.fetch_add(1, std::memory_order_relaxed);
            // As the game's client does: both sides refresh the lobby every 2 s and the host sends a
            // heartbeat every 15 s, each match at its own phase.
            auto now = Clock::now();
            if (now >= nextRefresh) {
                co_await hostHttp.Call(http::verb::get, lobbyPath, "", 200);
                co_await guestHttp.Call(http::verb::get, lobbyPath, "", 200);
                nextRefresh = now + std::chrono::seconds(2);
            }
            if (now >= nextHeartbeat) {
                co_await hostHttp.Call(http::verb::post, lobbyPath + "/heartbeat", "", 204);
                nextHeartbeat = now + kHeartbeat;
            }
        }
        // Leaving starts once every game is over, so that it is not measured with the games.
        played = true;
        co_await r.played.Wait();
        co_await guestHttp.Call(http::verb::delete_, lobbyPath + "/players/" + guestId, "", 204);
        co_await hostHttp.Call(http::verb::delete_, lobbyPath, "", 204);
        co_await guest.ws.async_close(websocket::close_code::normal, net::use_awaitable);
        ServerFrame left = co_await host.Read();
        if (left.type != FrameType::PeerDisconnected) {
            throw std::runtime_error("the host was not told that the joiner left");
        }
        co_await host.ws.async_close(websocket::close_code::normal, net::use_awaitable);
        (void)hostId;
    } catch (const std::exception& e) {
        Failed(e.what(), o, r, latencies, counted, played);
    }
    Finished(r, latencies);
}

net::awaitable<void> EchoPair(int index, const Options& o, int port, Results& r) {
    auto ex = co_await net::this_coro::executor;
    bool counted = false;
    bool played = false;
    std::vector<double> latencies;
    try {
        WsClient a(ex), b(ex);
        co_await a.Open("127.0.0.1", port);
        co_await b.Open("127.0.0.1", port);
        counted = true;
        co_await r.setUp.Wait();
        std::uint64_t seed = static_cast<std::uint64_t>(index) + 1;
        for (int i = 0; i < o.messages; ++i) {
            co_await Pace(o, seed);
            WsClient& c = i % 2 == 0 ? a : b;
            co_await c.Write(EncodeData(1, GameMessage(i, Clock::now())));
            std::string echoed = co_await c.ReadRaw();
            latencies.push_back(SinceMs(echoed.substr(5)));
            r.messages.fetch_add(1, std::memory_order_relaxed);
        }
        // Leaving starts once every game is over, so that it is not measured with the games.
        played = true;
        co_await r.played.Wait();
        co_await a.ws.async_close(websocket::close_code::normal, net::use_awaitable);
        co_await b.ws.async_close(websocket::close_code::normal, net::use_awaitable);
    } catch (const std::exception& e) {
        Failed(e.what(), o, r, latencies, counted, played);
    }
    Finished(r, latencies);
}

double Percentile(std::vector<double>& v, double p);

// ---- soak -----------------------------------------------------------------------------------

// One of the two instances of the soak. Its port is 0 while it is down; its epoch counts its kills.
struct SoakInstance {
    std::atomic<int> port{0};
    std::atomic<int> epoch{0};
    int pid = -1;
    std::atomic<long> games{0};
    std::atomic<long> messages{0};
    std::atomic<long> lost{0};          // sent and never received, outside the instance's kill
    std::atomic<long> failedGames{0};   // games that broke off, outside the kill
    std::atomic<long> killedGames{0};   // games that broke off because the instance was killed
    std::atomic<long> setupRetries{0};  // set-ups refused (the store away) and tried again
    std::atomic<long> refused{0};       // refreshes, heartbeats and leaving refused by the store
    Results http;                       // request counts
};

struct Soak {
    SoakInstance instances[2];
    Clock::time_point end;
    std::mutex mutex;
    std::string firstError;
    std::vector<double> latencies;

    void Error(const std::string& e) {
        std::lock_guard lock(mutex);
        if (firstError.empty()) {
            firstError = e;
        }
    }
};

int StartRedis(const Options& o, int port, const std::string& dir) {
    int pid = Spawn({o.redisServer, "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                     "--appendonly", "no", "--dir", dir});
    WaitForPort(port, 10000);
    return pid;
}

// A Redis of the bench's own on a free port, in a new folder, without persistence: its process,
// or -1 (said why) when it does not answer.
int StartOwnRedis(const Options& o, int& port, std::string& dir) {
    char dirTemplate[] = "/tmp/ds-bench-redis-XXXXXX";
    dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    port = FreePort();
    int pid = StartRedis(o, port, dir);
    if (!Answers(port)) {
        std::fprintf(stderr, "ds_services_bench: redis-server (%s) did not start\n", o.redisServer.c_str());
        Stop(pid);
        return -1;
    }
    return pid;
}

// Runs redis-cli (beside the redis-server) with the arguments and returns what it printed.
std::string RedisCli(const Options& o, const std::vector<std::string>& args) {
    const std::size_t slash = o.redisServer.rfind('/');
    std::vector<std::string> all{
        (slash == std::string::npos ? std::string() : o.redisServer.substr(0, slash + 1)) + "redis-cli"};
    all.insert(all.end(), args.begin(), args.end());
    return RunAndRead(all);
}

std::string NodeSays(const Options& o, int port, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-h", "127.0.0.1", "-p", std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    return RedisCli(o, all);
}

// Six cluster nodes on free loopback ports, made into a cluster with three primaries and their
// replicas; true once every node says ok and every replica has caught up.
bool StartCluster(const Options& o, const std::string& dir, std::vector<int>& ports, std::vector<int>& pids) {
    for (int i = 0; i < 6; ++i) {
        const int port = FreePort();
        // The cluster bus on a free port of its own (the port plus 10000 may be taken or too high).
        int bus = FreePort();
        while (bus == port) {
            bus = FreePort();
        }
        const std::string nodeDir = dir + "/" + std::to_string(port);
        mkdir(nodeDir.c_str(), 0700);
        int pid = Spawn({o.redisServer, "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                         "--appendonly", "no", "--dir", nodeDir, "--cluster-enabled", "yes",
                         "--cluster-config-file", nodeDir + "/nodes.conf", "--cluster-port",
                         std::to_string(bus), "--cluster-node-timeout", "2000"});
        ports.push_back(port);
        pids.push_back(pid);
    }
    for (int port : ports) {
        WaitForPort(port, 10000);
    }
    std::vector<std::string> create{"--cluster", "create"};
    for (int port : ports) {
        create.push_back("127.0.0.1:" + std::to_string(port));
    }
    create.insert(create.end(), {"--cluster-replicas", "1", "--cluster-yes"});
    RedisCli(o, create);
    for (int i = 0; i < 600; ++i) {
        int ok = 0, replicas = 0;
        for (int port : ports) {
            ok += NodeSays(o, port, {"CLUSTER", "INFO"}).find("cluster_state:ok") != std::string::npos;
            const std::string role = NodeSays(o, port, {"INFO", "replication"});
            replicas += role.find("role:slave") != std::string::npos &&
                        role.find("master_link_status:up") != std::string::npos;
        }
        if (ok == 6 && replicas == 3) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The node's commands processed so far (INFO stats), or -1 when it does not answer.
long CommandsProcessed(const Options& o, int port) {
    const std::string stats = NodeSays(o, port, {"INFO", "stats"});
    const std::string name = "total_commands_processed:";
    const std::size_t at = stats.find(name);
    return at == std::string::npos ? -1 : std::atol(stats.c_str() + at + name.size());
}

bool IsPrimary(const Options& o, int port) {
    return NodeSays(o, port, {"ROLE"}).rfind("master", 0) == 0;
}

std::vector<std::string> ServerArgs(const Options& o, int redisPort) {
    // Every player comes from one address: the limits for one source are off.
    // The benchmark's clients send no heartbeat: a paced side may be silent longer than the
    // relay's default idle timeout.
    return {o.server,
            "--port",
            "0",
            "--threads",
            std::to_string(o.threads),
            "--no-request-log",
            "--relay-idle-timeout",
            "600",
            o.cluster ? "--redis-cluster" : "--redis",
            o.cluster ? o.clusterSeeds : "127.0.0.1:" + std::to_string(redisPort),
            "--max-connections",
            std::to_string(std::max(20000, o.matches * 3 + 100)),
            "--limit-sign-ins",
            "off",
            "--limit-lobbies-per-address",
            "off",
            "--limit-joins-per-address",
            "off",
            "--limit-code-misses-per-address",
            "off",
            "--limit-allocations-per-address",
            "off",
            "--limit-queries-per-address",
            "off",
            "--limit-heartbeats-per-address",
            "off",
            "--max-connections-per-address",
            "0",
            "--max-lobbies-per-address",
            "0"};
}

long ResidentKiB(int pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::atol(line + 6);
        }
    }
    std::fclose(f);
    return kib;
}

net::awaitable<void> Pause(std::chrono::milliseconds d) {
    net::steady_timer t(co_await net::this_coro::executor);
    t.expires_after(d);
    co_await t.async_wait(net::use_awaitable);
}

// One match playing games on one instance until the soak ends; after a failure it waits a second
// and starts a new game, as players would.
net::awaitable<void> SoakMatch(int index, const Options& o, Soak& soak) {
    auto ex = co_await net::this_coro::executor;
    SoakInstance& in = soak.instances[index % 2];
    std::uint64_t seed = static_cast<std::uint64_t>(index) + 1;
    co_await Pause(std::chrono::milliseconds((index * 7919) % 2000));
    for (int game = 0; Clock::now() < soak.end; ++game) {
        int epoch = in.epoch.load();
        int port = in.port.load();
        if (port == 0) {
            co_await Pause(std::chrono::milliseconds(200));
            continue;
        }
        bool setUp = false;
        long sent = 0, received = 0;
        std::vector<double> latencies;
        bool broken = false;
        std::string what;
        try {
            HttpConnection httpConnection(ex);
            HttpClient hostHttp(httpConnection, in.http), guestHttp(httpConnection, in.http);
            co_await hostHttp.Connect(port);
            co_await guestHttp.Connect(port);
            auto signin = co_await hostHttp.Call(http::verb::post, "/v1/auth/anonymous", "", 200);
            hostHttp.token = signin["accessToken"];
            signin = co_await guestHttp.Call(http::verb::post, "/v1/auth/anonymous", "", 200);
            guestHttp.token = signin["accessToken"];
            std::string guestId = signin["playerId"];
            std::string version = "soak-" + std::to_string(index) + "-" + std::to_string(game);
            json alloc =
                co_await hostHttp.Call(http::verb::post, "/v1/allocations", R"({"maxConnections":2})", 201);
            json code = co_await hostHttp.Call(
                http::verb::get, "/v1/allocations/" + alloc["allocationId"].get<std::string>() + "/join-code",
                "", 200);
            json lobby = co_await hostHttp.Call(http::verb::post, "/v1/lobbies",
                                                CreateBody(code["joinCode"], version), 201);
            std::string lobbyPath = "/v1/lobbies/" + lobby["id"].get<std::string>();
            WsClient host(ex), guest(ex);
            co_await host.Bind(alloc);
            json joined = co_await guestHttp.Call(http::verb::post, lobbyPath + "/join", "", 200);
            json guestAlloc = co_await guestHttp.Call(http::verb::post, "/v1/allocations/join",
                                                      JoinBody(joined["data"]["j"]["value"]), 200);
            std::uint32_t guestConnection = co_await guest.Bind(guestAlloc);
            if ((co_await host.Read()).type != FrameType::PeerConnected ||
                (co_await guest.Read()).type != FrameType::PeerConnected) {
                throw std::runtime_error("no PeerConnected");
            }
            setUp = true;
            auto nextRefresh = Clock::now() + std::chrono::seconds(2);
            auto nextHeartbeat = Clock::now() + std::chrono::seconds(15);
            for (int i = 0; i < o.messages; ++i) {
                co_await Pace(o, seed);
                bool fromHost = i % 2 == 0;
                WsClient& from = fromHost ? host : guest;
                WsClient& to = fromHost ? guest : host;
                ++sent;
                co_await from.Write(EncodeData(fromHost ? guestConnection : 0, GameMessage(i, Clock::now())));
                ServerFrame f = co_await to.Read();
                if (f.type != FrameType::Data) {
                    throw std::runtime_error("expected a data frame");
                }
                ++received;
                latencies.push_back(SinceMs(f.payload));
                auto now = Clock::now();
                if (now >= nextRefresh) {
                    for (HttpClient* c : {&hostHttp, &guestHttp}) {
                        if (co_await c->Status(http::verb::get, lobbyPath, "") != 200) {
                            in.refused.fetch_add(1);
                        }
                    }
                    nextRefresh = now + std::chrono::seconds(2);
                }
                if (now >= nextHeartbeat) {
                    if (co_await hostHttp.Status(http::verb::post, lobbyPath + "/heartbeat", "") != 204) {
                        in.refused.fetch_add(1);
                    }
                    nextHeartbeat = now + std::chrono::seconds(15);
                }
            }
            if (co_await guestHttp.Status(http::verb::delete_, lobbyPath + "/players/" + guestId, "") !=
                204) {
                in.refused.fetch_add(1);
            }
            if (co_await hostHttp.Status(http::verb::delete_, lobbyPath, "") != 204) {
                in.refused.fetch_add(1);
            }
            co_await guest.ws.async_close(websocket::close_code::normal, net::use_awaitable);
            if ((co_await host.Read()).type != FrameType::PeerDisconnected) {
                throw std::runtime_error("the host was not told that the joiner left");
            }
            co_await host.ws.async_close(websocket::close_code::normal, net::use_awaitable);
            in.games.fetch_add(1);
        } catch (const std::exception& e) {
            broken = true;
            what = e.what();
        }
        in.messages.fetch_add(received);
        {
            std::lock_guard lock(soak.mutex);
            soak.latencies.insert(soak.latencies.end(), latencies.begin(), latencies.end());
        }
        if (broken) {
            if (in.epoch.load() != epoch) {
                in.killedGames.fetch_add(1);
            } else if (!setUp) {
                in.setupRetries.fetch_add(1);
            } else {
                in.failedGames.fetch_add(1);
                in.lost.fetch_add(sent - received);
                soak.Error(what);
            }
            co_await Pause(std::chrono::seconds(1));
        }
    }
}

int RunSoak(const Options& given) {
    Options o = given;
    if (std::getenv("DS_TOKEN_SECRET") == nullptr) {
        // Both instances must sign with the same secret; this run's own will do.
        setenv("DS_TOKEN_SECRET", HexEncode(RandomBytes(32)).c_str(), 1);
    }
    char dirTemplate[] = "/tmp/ds-soak-redis-XXXXXX";
    std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    int redisPort = 0;
    int redisPid = -1;
    std::vector<int> nodePorts, nodePids;
    if (o.cluster) {
        if (!StartCluster(o, dir, nodePorts, nodePids)) {
            std::fprintf(stderr, "ds_services_bench: the Redis Cluster (%s and redis-cli) did not come up\n",
                         o.redisServer.c_str());
            for (int pid : nodePids) {
                Stop(pid);
            }
            return 1;
        }
        for (int port : nodePorts) {
            o.clusterSeeds +=
                (o.clusterSeeds.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(port);
        }
    } else {
        redisPort = FreePort();
        redisPid = StartRedis(o, redisPort, dir);
        if (!Answers(redisPort)) {
            std::fprintf(stderr, "ds_services_bench: redis-server (%s) did not start\n",
                         o.redisServer.c_str());
            Stop(redisPid);
            return 1;
        }
    }
    Soak soak;
    auto args = ServerArgs(o, redisPort);
    for (auto& in : soak.instances) {
        int port = 0;
        in.pid = Spawn(args, &port);
        in.port = port;
        if (port == 0) {
            std::fprintf(stderr, "ds_services_bench: the server did not start\n");
            return 1;
        }
    }
    auto begin = Clock::now();
    auto length = std::chrono::seconds(o.soak);
    soak.end = begin + length;
    auto at = [&](double fraction) {
        return begin + std::chrono::duration_cast<Clock::duration>(length * fraction);
    };
    // Outages last 2 s and the instance is down for 5 s, less in a short run.
    auto outage = std::min<Clock::duration>(std::chrono::seconds(2), length / 20);
    auto downtime = std::min<Clock::duration>(std::chrono::seconds(5), length / 10);
    auto warm = std::min<Clock::duration>(std::chrono::seconds(60), length / 10);

    std::atomic<bool> unexpectedExit{false};
    long rssWarm = -1, rssEnd = -1, rssPeak = 0;
    // The cluster run's load: commands per node and CPU per instance, from warm-up to the end.
    Clock::time_point shardStart, shardEnd;
    std::vector<long> shardCommands, shardCommandsEnd;
    std::vector<bool> shardPrimary;
    int killedNode = -1;
    double cpuStart[2] = {0, 0}, cpuEnd[2] = {0, 0};
    std::vector<std::string> events;
    std::thread director([&] {
        SoakInstance& a = soak.instances[0];
        SoakInstance& b = soak.instances[1];
        auto mark = [&](const std::string& what) {
            events.push_back(
                what + " at " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count()) +
                " s");
        };
        auto wait = [&](Clock::time_point until) {
            while (Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                int status = 0;
                for (auto* in : {&a, &b}) {
                    if (in->pid > 0 && waitpid(in->pid, &status, WNOHANG) == in->pid) {
                        Reaped(in->pid);
                        unexpectedExit = true;
                        in->pid = -1;
                    }
                }
                rssPeak = std::max(rssPeak, ResidentKiB(a.pid));
            }
        };
        auto restartRedis = [&] {
            Stop(redisPid);
            mark("Redis stopped");
            wait(Clock::now() + outage);
            redisPid = StartRedis(o, redisPort, dir);
            mark("Redis started again, empty");
        };
        wait(begin + warm);
        rssWarm = ResidentKiB(a.pid);
        if (o.cluster) {
            // One primary dies; its replica takes over within the node timeout and an election.
            shardStart = Clock::now();
            for (int port : nodePorts) {
                shardCommands.push_back(CommandsProcessed(o, port));
            }
            cpuStart[0] = Measure(a.pid).serverSeconds;
            cpuStart[1] = Measure(b.pid).serverSeconds;
            wait(at(0.4));
            for (std::size_t i = 0; i < nodePorts.size(); ++i) {
                if (IsPrimary(o, nodePorts[i])) {
                    kill(nodePids[i], SIGKILL);
                    waitpid(nodePids[i], nullptr, 0);
                    Reaped(nodePids[i]);
                    killedNode = static_cast<int>(i);
                    mark("the Redis primary on port " + std::to_string(nodePorts[i]) + " killed");
                    break;
                }
            }
            wait(Clock::now() + std::chrono::milliseconds(200));
            wait(soak.end - std::chrono::milliseconds(300));
            shardEnd = Clock::now();
            for (std::size_t i = 0; i < nodePorts.size(); ++i) {
                shardCommandsEnd.push_back(
                    static_cast<int>(i) == killedNode ? -1 : CommandsProcessed(o, nodePorts[i]));
                shardPrimary.push_back(static_cast<int>(i) != killedNode && IsPrimary(o, nodePorts[i]));
            }
            cpuEnd[0] = Measure(a.pid).serverSeconds;
            cpuEnd[1] = Measure(b.pid).serverSeconds;
            wait(soak.end);
            rssEnd = ResidentKiB(a.pid);
            return;
        }
        wait(at(0.3));
        restartRedis();
        wait(at(0.5));
        b.port = 0;
        b.epoch.fetch_add(1);
        kill(b.pid, SIGKILL);
        waitpid(b.pid, nullptr, 0);
        Reaped(b.pid);
        b.pid = -1;
        mark("instance B killed");
        wait(Clock::now() + downtime);
        int port = 0;
        b.pid = Spawn(args, &port);
        b.port = port;
        mark("instance B started again");
        wait(at(0.7));
        restartRedis();
        wait(soak.end);
        rssEnd = ResidentKiB(a.pid);
    });

    net::io_context ioc(o.clientThreads);
    for (int i = 0; i < o.matches; ++i) {
        net::co_spawn(net::make_strand(ioc), SoakMatch(i, o, soak), net::detached);
    }
    std::vector<std::thread> pool;
    for (int i = 1; i < o.clientThreads; ++i) {
        pool.emplace_back([&] { ioc.run(); });
    }
    ioc.run();
    for (auto& t : pool) {
        t.join();
    }
    director.join();
    bool aliveA = soak.instances[0].pid > 0 && waitpid(soak.instances[0].pid, nullptr, WNOHANG) == 0;
    bool aliveB = soak.instances[1].pid > 0 && waitpid(soak.instances[1].pid, nullptr, WNOHANG) == 0;
    Stop(soak.instances[0].pid);
    Stop(soak.instances[1].pid);
    Stop(redisPid);
    for (std::size_t i = 0; i < nodePids.size(); ++i) {
        if (static_cast<int>(i) != killedNode) {
            Stop(nodePids[i]);
        }
    }

    std::printf(
        "double-six-services soak: %d s, %d matches at once (%d on each of 2 instances sharing %s), "
        "%d messages a game, %s, %d server threads each, %d client threads\n",
        o.soak, o.matches, o.matches / 2, o.cluster ? "a Redis Cluster" : "Redis", o.messages,
        o.interval > 0 ? ("paced " + std::to_string(o.interval) + " ms apart").c_str() : "back to back",
        o.threads, o.clientThreads);
    std::string timeline;
    for (const auto& e : events) {
        timeline += (timeline.empty() ? "" : "; ") + e;
    }
    std::printf("events: %s\n", timeline.c_str());
    const char* names[] = {o.cluster ? "A" : "A (survivor)", o.cluster ? "B" : "B (killed once)"};
    for (int i = 0; i < 2; ++i) {
        SoakInstance& in = soak.instances[i];
        std::printf(
            "instance %s: %ld games, %ld messages, lost %ld, games broken off %ld, games ended by the "
            "kill %ld, set-ups refused and retried %ld, lobby calls refused %ld, requests %ld\n",
            names[i], in.games.load(), in.messages.load(), in.lost.load(), in.failedGames.load(),
            in.killedGames.load(), in.setupRetries.load(), in.refused.load(), in.http.requests.load());
    }
    std::printf("relay latency over the soak: p50 %.3f ms, p99 %.3f ms\n", Percentile(soak.latencies, 50),
                Percentile(soak.latencies, 99));
    if (o.cluster && !shardCommands.empty() && shardCommands.size() == shardCommandsEnd.size()) {
        const double seconds = std::chrono::duration<double>(shardEnd - shardStart).count();
        for (int i = 0; i < 2; ++i) {
            std::printf("instance %s: %.1f%% of a core from warm-up to the end\n", i == 0 ? "A" : "B",
                        seconds > 0 ? 100.0 * (cpuEnd[i] - cpuStart[i]) / seconds : 0.0);
        }
        for (std::size_t i = 0; i < shardCommands.size(); ++i) {
            if (static_cast<int>(i) == killedNode) {
                std::printf("node %d: killed mid-run\n", nodePorts[i]);
                continue;
            }
            std::printf(
                "node %d (%s at the end): %.0f commands/s\n", nodePorts[i],
                shardPrimary[i] ? "primary" : "replica",
                seconds > 0 ? static_cast<double>(shardCommandsEnd[i] - shardCommands[i]) / seconds : 0.0);
        }
    }
    double growth =
        rssWarm > 0 ? 100.0 * static_cast<double>(rssEnd - rssWarm) / static_cast<double>(rssWarm) : 0;
    std::printf(
        "memory of A (resident): %.1f MiB after warm-up, %.1f MiB at the end (%+.1f%%), peak %.1f MiB\n",
        static_cast<double>(rssWarm) / 1024, static_cast<double>(rssEnd) / 1024, growth,
        static_cast<double>(rssPeak) / 1024);
    if (!soak.firstError.empty()) {
        std::printf("first error: %s\n", soak.firstError.c_str());
    }
    SoakInstance& a = soak.instances[0];
    bool nothingLost = a.lost == 0 && a.failedGames == 0 && a.killedGames == 0 &&
                       soak.instances[1].lost == 0 && soak.instances[1].failedGames == 0;
    bool alive = !unexpectedExit && aliveA && aliveB;
    bool flat = rssWarm > 0 && rssEnd > 0 && growth <= 10.0;
    std::printf(
        "goals: nothing lost outside the kill %s; no process exited on its own %s; memory within 10%% %s\n",
        nothingLost ? "yes" : "NO", alive ? "yes" : "NO", flat ? "yes" : "NO");
    return nothingLost && alive ? 0 : 1;
}

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// ---- a stalled store -------------------------------------------------------------------------

// The relay and the HTTP interface while Redis stops answering: matches trade a message each way
// every 100 ms and pollers query the lobbies back to back, while the Redis the bench started is
// paused (SIGSTOP) and then let go on (SIGCONT).
struct Stall {
    std::mutex mutex;
    std::vector<std::pair<double, double>> trips;  // when it was sent (s since the start), round trip (ms)
    struct Call {
        double at;  // s since the start
        double ms;
        int status;
    };
    std::vector<Call> calls;
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    Clock::time_point begin;
    std::string firstError;
    Results results;

    double Since(Clock::time_point t) const { return std::chrono::duration<double>(t - begin).count(); }
    void Error(const std::string& e) {
        failed.fetch_add(1);
        std::lock_guard lock(mutex);
        if (firstError.empty()) {
            firstError = e;
        }
    }
};

net::awaitable<void> StallMatch(int index, int port, Stall& st) {
    auto ex = co_await net::this_coro::executor;
    bool counted = false;
    try {
        HttpConnection connection(ex);
        HttpClient hostHttp(connection, st.results), guestHttp(connection, st.results);
        co_await hostHttp.Connect(port);
        json signin = co_await hostHttp.Call(http::verb::post, "/v1/auth/anonymous", "", 200);
        hostHttp.token = signin["accessToken"];
        signin = co_await guestHttp.Call(http::verb::post, "/v1/auth/anonymous", "", 200);
        guestHttp.token = signin["accessToken"];
        json alloc =
            co_await hostHttp.Call(http::verb::post, "/v1/allocations", R"({"maxConnections":2})", 201);
        json code = co_await hostHttp.Call(
            http::verb::get, "/v1/allocations/" + alloc["allocationId"].get<std::string>() + "/join-code", "",
            200);
        json guestAlloc = co_await guestHttp.Call(http::verb::post, "/v1/allocations/join",
                                                  JoinBody(code["joinCode"]), 200);
        WsClient host(ex), guest(ex);
        co_await host.Bind(alloc);
        std::uint32_t guestConnection = co_await guest.Bind(guestAlloc);
        co_await host.Read();   // PeerConnected
        co_await guest.Read();  // PeerConnected
        counted = true;
        st.ready.fetch_add(1);
        while (!st.started) {
            co_await Pause(std::chrono::milliseconds(10));
        }
        co_await Pause(std::chrono::milliseconds((index * 37) % 100));
        std::vector<std::pair<double, double>> trips;
        for (int i = 0; !st.stop; ++i) {
            auto sent = Clock::now();
            co_await host.Write(EncodeData(guestConnection, GameMessage(i, sent)));
            ServerFrame there = co_await guest.Read();
            co_await guest.Write(EncodeData(0, there.payload));
            ServerFrame back = co_await host.Read();
            if (back.type != FrameType::Data) {
                throw std::runtime_error("expected a data frame");
            }
            trips.emplace_back(st.Since(sent), SinceMs(back.payload));
            co_await Pause(std::chrono::milliseconds(100));
        }
        {
            std::lock_guard lock(st.mutex);
            st.trips.insert(st.trips.end(), trips.begin(), trips.end());
        }
        co_await guest.ws.async_close(websocket::close_code::normal, net::use_awaitable);
        co_await host.ws.async_close(websocket::close_code::normal, net::use_awaitable);
    } catch (const std::exception& e) {
        st.Error(e.what());
        if (!counted) {
            st.ready.fetch_add(1);
        }
    }
}

net::awaitable<void> StallPoller(int index, int port, Stall& st) {
    auto ex = co_await net::this_coro::executor;
    bool counted = false;
    try {
        HttpConnection connection(ex);
        HttpClient client(connection, st.results);
        co_await client.Connect(port);
        json signin = co_await client.Call(http::verb::post, "/v1/auth/anonymous", "", 200);
        client.token = signin["accessToken"];
        std::string version = "stall-" + std::to_string(index);
        co_await client.Call(http::verb::post, "/v1/lobbies", CreateBody("ABCDEF", version), 201);
        counted = true;
        st.ready.fetch_add(1);
        while (!st.started) {
            co_await Pause(std::chrono::milliseconds(10));
        }
        std::vector<Stall::Call> calls;
        std::string query = QueryBody(version);
        while (!st.stop) {
            auto start = Clock::now();
            int status = co_await client.Status(http::verb::post, "/v1/lobbies/query", query);
            calls.push_back({st.Since(start),
                             std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                             status});
            co_await Pause(std::chrono::milliseconds(50));
        }
        std::lock_guard lock(st.mutex);
        st.calls.insert(st.calls.end(), calls.begin(), calls.end());
    } catch (const std::exception& e) {
        st.Error(e.what());
        if (!counted) {
            st.ready.fetch_add(1);
        }
    }
}

int RunStall(const Options& o) {
    std::string dir;
    int redisPort = 0;
    int redisPid = StartOwnRedis(o, redisPort, dir);
    if (redisPid < 0) {
        return 1;
    }
    int port = 0;
    auto args = ServerArgs(o, redisPort);
    // The pollers query far more often than a game does.
    args.insert(args.end(), {"--limit-queries", "off"});
    int serverPid = Spawn(args, &port);
    if (port == 0) {
        std::fprintf(stderr, "ds_services_bench: the server did not start\n");
        Stop(redisPid);
        return 1;
    }
    Stall st;
    std::vector<std::unique_ptr<net::io_context>> contexts;
    for (int i = 0; i < o.clientThreads; ++i) {
        contexts.push_back(std::make_unique<net::io_context>(1));
    }
    for (int i = 0; i < o.matches; ++i) {
        net::co_spawn(*contexts[static_cast<std::size_t>(i % o.clientThreads)], StallMatch(i, port, st),
                      net::detached);
    }
    for (int i = 0; i < o.pollers; ++i) {
        net::co_spawn(*contexts[static_cast<std::size_t>(i % o.clientThreads)], StallPoller(i, port, st),
                      net::detached);
    }
    std::vector<std::thread> threads;
    for (auto& c : contexts) {
        threads.emplace_back([&c] { c->run(); });
    }
    auto setUp = Clock::now();
    while (st.ready.load() < o.matches + o.pollers && Clock::now() - setUp < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double warm = 2, pause = o.redisPause, after = 3;
    st.begin = Clock::now();
    st.started = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(warm));
    kill(redisPid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    kill(redisPid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    st.stop = true;
    for (auto& t : threads) {
        t.join();
    }
    bool alive = waitpid(serverPid, nullptr, WNOHANG) == 0;
    Stop(serverPid);
    Stop(redisPid);

    auto figures = [&](double from, double to, const char* name) {
        std::vector<double> trips;
        for (auto& [at, ms] : st.trips) {
            if (at >= from && at < to) {
                trips.push_back(ms);
            }
        }
        double worst = trips.empty() ? 0 : *std::max_element(trips.begin(), trips.end());
        long n = static_cast<long>(trips.size());
        double p50 = Percentile(trips, 50), p99 = Percentile(trips, 99);
        std::printf("relay round trips %s: %ld, p50 %.3f ms, p99 %.3f ms, slowest %.3f ms\n", name, n, p50,
                    p99, worst);
        return p99;
    };
    std::printf(
        "double-six-services with Redis paused: %d matches (a message each way every 100 ms), %d pollers "
        "(lobby queries back to back), %d server threads; Redis paused %.1f s after %.1f s, %.1f s after "
        "it\n",
        o.matches, o.pollers, o.threads, pause, warm, after);
    figures(0, warm, "before the pause");
    double during = figures(warm, warm + pause, "while Redis was paused");
    figures(warm + pause, warm + pause + after, "after it");
    long ok = 0, busy = 0, other = 0;
    double slowest = 0;
    for (const auto& c : st.calls) {
        if (c.at >= warm && c.at < warm + pause) {
            (c.status == 200 ? ok : c.status == 503 ? busy : other) += 1;
            slowest = std::max(slowest, c.ms);
        }
    }
    std::printf(
        "lobby queries while Redis was paused: %ld answered 200, %ld answered 503, %ld other; slowest %.1f "
        "ms\n",
        ok, busy, other, slowest);
    if (!st.firstError.empty()) {
        std::printf("failures: %d; first: %s\n", st.failed.load(), st.firstError.c_str());
    }
    std::printf(
        "goals: relay p99 under 20 ms while Redis was paused %s; no match failed %s; server alive %s\n",
        during < 20 ? "yes" : "NO", st.failed == 0 ? "yes" : "NO", alive ? "yes" : "NO");
    // Times are reported, never judged: only a failed match or a dead server fails the run.
    return st.failed == 0 && alive ? 0 : 1;
}

// The figures of one side over every round.
struct Totals {
    long messages = 0, lost = 0, requests = 0, failedRequests = 0, setupRequests = 0;
    int failed = 0;
    double gameSeconds = 0, lobbySeconds = 0;
    double serverCpu = 0, clientCpu = 0;  // CPU seconds during the game phases
    bool serverKnown = true;
    std::vector<double> latencies;
    std::string firstError;
    double lastRate = 0, lastP99 = 0;  // of the last round added

    void Add(Results& r, Clock::time_point lobbyBegin) {
        auto seconds = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double>(b - a).count();
        };
        double game = seconds(r.gameStart, r.gameEnd);
        messages += r.messages;
        lost += r.lost;
        failed += r.failed;
        requests += r.requests;
        failedRequests += r.failedRequests;
        setupRequests += r.setupRequests;
        gameSeconds += game;
        lobbySeconds += seconds(lobbyBegin, r.lobbyEnd);
        clientCpu += r.endUsage.clientSeconds - r.startUsage.clientSeconds;
        serverKnown = serverKnown && r.startUsage.serverSeconds >= 0 && r.endUsage.serverSeconds >= 0;
        serverCpu += r.endUsage.serverSeconds - r.startUsage.serverSeconds;
        lastRate = game > 0 ? static_cast<double>(r.messages) / game : 0;
        lastP99 = Percentile(r.latencies, 99);
        latencies.insert(latencies.end(), r.latencies.begin(), r.latencies.end());
        if (firstError.empty()) {
            firstError = r.firstError;
        }
    }
};

// Runs one phase: every match at once; the game phase starts when all are set up.
template <typename Start>
void RunPhase(const Options& o, Results& r, int serverPid, Start start) {
    // One single-threaded io_context per client thread, the matches dealt out among them: a
    // match's coroutines never change threads, and no thread wakes another for them.
    std::vector<std::unique_ptr<net::io_context>> contexts;
    for (int i = 0; i < o.clientThreads; ++i) {
        contexts.push_back(std::make_unique<net::io_context>(1));
    }
    auto begin = Clock::now();
    r.setUp.Expect(o.matches, [&r, serverPid] {
        std::lock_guard lock(r.timeMutex);
        r.startUsage = Measure(serverPid);
        r.gameStart = r.startUsage.at;
        r.setupRequests = r.requests.load();
    });
    r.played.Expect(o.matches, [&r, serverPid] {
        std::lock_guard lock(r.timeMutex);
        r.endUsage = Measure(serverPid);
        r.gameEnd = r.endUsage.at;
    });
    // At most kSettingUp matches set up at once, as players arrive over a while rather than in
    // one instant: thousands of connections opened together overflow the server's accept queue,
    // and the dropped ones wait seconds for their retry. Each match that is ready lets the next in.
    constexpr int kSettingUp = 400;
    std::atomic<int> next{0};
    auto spawn = [&] {
        int i = next.fetch_add(1);
        if (i < o.matches) {
            net::co_spawn(*contexts[static_cast<std::size_t>(i % o.clientThreads)], start(i), net::detached);
        }
    };
    r.setUp.OnEachArrival(spawn);
    for (int i = 0; i < std::min(o.matches, kSettingUp); ++i) {
        spawn();
    }
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        while (!done && r.finished.load() < o.matches) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (Clock::now() - begin > std::chrono::seconds(300)) {
                std::fprintf(stderr, "ds_services_bench: giving up after 300 s\n");
                for (auto& c : contexts) {
                    c->stop();
                }
                return;
            }
        }
    });
    std::vector<std::thread> pool;
    for (int i = 1; i < o.clientThreads; ++i) {
        pool.emplace_back([&, i] { contexts[static_cast<std::size_t>(i)]->run(); });
    }
    contexts[0]->run();
    for (auto& t : pool) {
        t.join();
    }
    done = true;
    watchdog.join();
    if (r.lobbyEnd == Clock::time_point{}) {
        r.lobbyEnd = begin;
    }
}

// Open files the bench needs for `matches` at once: one HTTP connection and two relay clients per
// match, and some to spare. The server and the echo server it starts need as many again each,
// from the same limit.
constexpr rlim_t kFilesPerMatch = 3, kFilesToSpare = 64;
rlim_t FilesNeeded(int matches) {
    return static_cast<rlim_t>(matches) * kFilesPerMatch + kFilesToSpare;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int exitCode = CommandLine::Read(
        argc, argv, "ds_services_bench",
        "Runs many simulated online matches at once against double-six-services on loopback (sign-in,\n"
        "allocation, lobby, relayed messages, leaving), then the same messages against a plain WebSocket\n"
        "echo server, and prints requests per second, messages per second and latencies of both.",
        {
            CommandLine::WholeNumber("--matches", "N", "matches at once, 1 to 100000 (default 1000)",
                                     o.matches, 1, 100000),
            CommandLine::WholeNumber("--messages", "M",
                                     "relayed messages per match, 2 to 100000 (default 60)", o.messages, 2,
                                     100000),
            CommandLine::WholeNumber(
                "--interval", "MS",
                "milliseconds between a match's messages, 0 to 60000; 0 sends back to back "
                "(default 50)",
                o.interval, 0, 60000),
            CommandLine::WholeNumber("--threads", "T", "server threads, 1 to 256 (default 8)", o.threads, 1,
                                     256),
            CommandLine::WholeNumber("--client-threads", "C", "client threads, 1 to 256 (default 8)",
                                     o.clientThreads, 1, 256),
            {"--server", "PATH",
             "the double-six-services program to start (default: the one built with this)",
             "a program's path",
             [&](const std::string& v) {
                 o.server = v;
                 return !v.empty();
             }},
            CommandLine::WholeNumber(
                "--port", "P",
                "measure the double-six-services already listening at 127.0.0.1:P instead "
                "of starting one",
                o.port, 1, 65535),
            CommandLine::WholeNumber("--echo-port", "P",
                                     "measure the echo server already listening at 127.0.0.1:P (one started "
                                     "with --serve-echo) instead of starting one",
                                     o.echoPort, 1, 65535),
            {"--serve-echo", "", "run only the echo server (the bench starts itself so)", "",
             [&](const std::string&) {
                 o.serveEcho = true;
                 return true;
             }},
            CommandLine::WholeNumber("--soak", "SECONDS",
                                     "run the soak for that long instead: two instances on one Redis, "
                                     "Redis restarted twice, one instance killed and started again",
                                     o.soak, 1, 7 * 24 * 3600),
            CommandLine::WholeNumber("--redis-pause", "SECONDS",
                                     "measure the relay and lobby queries instead while the Redis it starts "
                                     "is paused for that long (SIGSTOP, then SIGCONT)",
                                     o.redisPause, 1, 3600),
            CommandLine::WholeNumber("--pollers", "N",
                                     "with --redis-pause: clients querying the lobbies back to back, 0 to "
                                     "10000 (default 32)",
                                     o.pollers, 0, 10000),
            CommandLine::WholeNumber("--rounds", "R",
                                     "measure the relay and then the echo R times, 1 to 100 (default 1); "
                                     "the figures are over all rounds",
                                     o.rounds, 1, 100),
            {"--server-cpus", "LIST",
             "CPUs the server and the echo server are held to, the clients kept off them: auto (the "
             "last T of this process's CPUs when two are left over), none, or a list such as 14 or 12-13",
             "auto, none or a list of CPUs",
             [&](const std::string& v) {
                 std::vector<int> cpus;
                 o.serverCpus = v;
                 return v == "auto" || v == "none" || ParseCpus(v, cpus);
             }},
            {"--cluster", "",
             "with --soak: the two instances on a Redis Cluster of six nodes the bench starts, one primary "
             "killed mid-run; prints each instance's and each node's load",
             "",
             [&](const std::string&) {
                 o.cluster = true;
                 return true;
             }},
            {"--redis-server", "PATH", "the redis-server the soak starts (default /usr/bin/redis-server)",
             "a program's path",
             [&](const std::string& v) {
                 o.redisServer = v;
                 return !v.empty();
             }},
        });
    if (exitCode >= 0) {
        return exitCode;
    }
    if (o.cluster && o.soak == 0) {
        std::fprintf(stderr, "ds_services_bench: --cluster goes with --soak SECONDS (see --help)\n");
        return 2;
    }
    // Each match holds three sockets in each process (one HTTP, two relay); the children inherit the
    // limit. A privileged run may raise the hard limit too.
    if (rlimit hard{}; getrlimit(RLIMIT_NOFILE, &hard) == 0 && hard.rlim_max != RLIM_INFINITY &&
                       hard.rlim_max < FilesNeeded(o.matches)) {
        rlimit wider{FilesNeeded(o.matches), FilesNeeded(o.matches)};
        setrlimit(RLIMIT_NOFILE, &wider);
    }
    // Every client holds a descriptor: raise the soft limit as far as the hard one allows, and
    // say before starting when even that is too few.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
        if (!o.serveEcho && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < FilesNeeded(o.matches)) {
            std::fprintf(
                stderr,
                "ds_services_bench: --matches %d needs about %llu open files, but at most %llu may be "
                "open (ulimit -Hn); ask for at most %llu matches, or raise the hard limit\n",
                o.matches, static_cast<unsigned long long>(FilesNeeded(o.matches)),
                static_cast<unsigned long long>(limit.rlim_cur),
                static_cast<unsigned long long>(
                    limit.rlim_cur > kFilesToSpare ? (limit.rlim_cur - kFilesToSpare) / kFilesPerMatch : 0));
            return 1;
        }
    }
    if (o.port != 0 && !Answers(o.port)) {
        std::fprintf(
            stderr,
            "ds_services_bench: nothing listens at 127.0.0.1:%d (start double-six-services there, or "
            "leave out --port to have one started)\n",
            o.port);
        return 1;
    }
    if (o.serveEcho) {
        return ServeEcho(o);
    }
    StopChildrenOnSignals();
    if (o.soak > 0) {
        return RunSoak(o);
    }
    if (o.redisPause > 0) {
        return RunStall(o);
    }

    // The server and the echo server each get the same CPUs, and the clients the others, so that
    // the clients take nothing from the server measured.
    std::vector<int> serverCpus, clientCpus = AllowedCpus();
    if (o.serverCpus == "auto") {
        if (clientCpus.size() >= static_cast<std::size_t>(o.threads) + 2) {
            serverCpus.assign(clientCpus.end() - o.threads, clientCpus.end());
        }
    } else if (o.serverCpus != "none") {
        ParseCpus(o.serverCpus, serverCpus);
    }
    std::erase_if(clientCpus, [&](int c) {
        return std::find(serverCpus.begin(), serverCpus.end(), c) != serverCpus.end();
    });
    if (!serverCpus.empty() && (clientCpus.empty() || !PinTo(clientCpus))) {
        std::fprintf(stderr, "ds_services_bench: cannot keep the clients off CPUs %s\n",
                     CpuList(serverCpus).c_str());
        return 1;
    }

    int serverPid = -1;
    int port = o.port;
    if (port == 0) {
        // Every player of the benchmark comes from one address: the limits for one source are off.
        serverPid = Spawn({o.server, "--port", "0", "--threads", std::to_string(o.threads),
                           "--no-request-log", "--relay-idle-timeout",
                           "600",  // its clients send no heartbeat
                           "--max-body", "16384", "--limit-sign-ins", "off", "--limit-lobbies-per-address",
                           "off", "--limit-joins-per-address", "off", "--limit-code-misses-per-address",
                           "off", "--limit-allocations-per-address", "off", "--limit-queries-per-address",
                           "off", "--limit-heartbeats-per-address", "off", "--max-connections-per-address",
                           "0", "--max-lobbies-per-address", "0", "--max-connections",
                           std::to_string(std::max(20000, o.matches * 3 + 100)),
                           // Back to back, one match's sides send faster than any game does.
                           "--relay-send-limit", o.interval == 0 ? "off" : "2000/10"},
                          &port, serverCpus);
        if (port == 0) {
            std::fprintf(
                stderr, "ds_services_bench: the server did not start (set DS_TOKEN_SECRET or a state dir)\n");
            Stop(serverPid);
            return 1;
        }
    }
    int echoPort = o.echoPort;
    int echoPid = -1;
    if (echoPort == 0) {
        echoPid = Spawn({"/proc/self/exe", "--serve-echo", "--threads", std::to_string(o.threads)}, &echoPort,
                        serverCpus);
    }

    // Each round measures the relay and then the echo, so that a change in the machine's load
    // falls on both alike; the figures are over all rounds.
    Totals relay, echo;
    for (int round = 1; round <= o.rounds; ++round) {
        Results relayRound;
        auto lobbyBegin = Clock::now();
        RunPhase(o, relayRound, serverPid, [&](int i) { return Match(i, o, port, relayRound); });
        relay.Add(relayRound, lobbyBegin);
        Results echoRound;
        RunPhase(o, echoRound, echoPid, [&](int i) { return EchoPair(i, o, echoPort, echoRound); });
        echo.Add(echoRound, Clock::now());
        if (o.rounds > 1) {
            std::printf("round %d: relay %.0f messages/s, p99 %.3f ms; echo %.0f messages/s, p99 %.3f ms\n",
                        round, relay.lastRate, relay.lastP99, echo.lastRate, echo.lastP99);
            std::fflush(stdout);
        }
    }
    Stop(serverPid);
    Stop(echoPid);

    // A phase in which nothing got through has no rate; it prints 0, never "nan".
    auto rate = [](double count, double during) { return during > 0 ? count / during : 0.0; };
    double relayRate = rate(static_cast<double>(relay.messages), relay.gameSeconds);
    double echoRate = rate(static_cast<double>(echo.messages), echo.gameSeconds);
    double r50 = Percentile(relay.latencies, 50), r99 = Percentile(relay.latencies, 99);
    double e50 = Percentile(echo.latencies, 50), e99 = Percentile(echo.latencies, 99);

    std::printf(
        "double-six-services benchmark: %d matches at once, %d relayed messages each, %s, %d server threads, "
        "%d client threads, %d round(s)\n",
        o.matches, o.messages,
        o.interval > 0 ? ("paced " + std::to_string(o.interval) + " ms apart").c_str() : "back to back",
        o.threads, o.clientThreads, o.rounds);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("servers on CPUs %s, clients on CPUs %s; load average at the end %.2f %.2f %.2f (%ld CPUs)\n",
                serverCpus.empty() ? "any" : CpuList(serverCpus).c_str(),
                serverCpus.empty() ? "any" : CpuList(clientCpus).c_str(), load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
    // Lobby requests: those of the set-up phase (sign-in to refresh), per second of that phase.
    std::printf("lobby requests: %ld in all (%ld failed); set-up phase %ld in %.2f s = %.0f requests/s\n",
                relay.requests, relay.failedRequests, relay.setupRequests, relay.lobbySeconds,
                rate(static_cast<double>(relay.setupRequests), relay.lobbySeconds));
    std::printf(
        "relay: %ld messages in %.2f s = %.0f messages/s; latency p50 %.3f ms, p99 %.3f ms; lost %ld, "
        "failed matches %d\n",
        relay.messages, relay.gameSeconds, relayRate, r50, r99, relay.lost, relay.failed);
    std::printf(
        "echo:  %ld messages in %.2f s = %.0f messages/s; latency p50 %.3f ms, p99 %.3f ms; lost %ld\n",
        echo.messages, echo.gameSeconds, echoRate, e50, e99, echo.lost);
    std::printf("relay / echo: messages/s %.2f, p50 %.2f, p99 %.2f\n", rate(relayRate, echoRate),
                rate(r50, e50), rate(r99, e99));
    // How busy either side was during the game phase, as a share of the CPUs it could use: a side
    // near 1 is what limits the figures.
    const double clientCores = static_cast<double>(std::min<std::size_t>(
        static_cast<std::size_t>(o.clientThreads),
        serverCpus.empty() ? static_cast<std::size_t>(o.clientThreads) : clientCpus.size()));
    bool clientsBound = false;
    for (auto [name, t] : {std::pair<const char*, Totals*>{"relay", &relay}, {"echo", &echo}}) {
        if (t->gameSeconds <= 0) {
            continue;
        }
        double clients = t->clientCpu / t->gameSeconds / clientCores;
        clientsBound = clientsBound || clients > 0.8;
        if (t->serverKnown) {
            std::printf("%s game phase CPU: server %.2f of its %d thread(s), clients %.2f of %.0f\n", name,
                        t->serverCpu / t->gameSeconds / o.threads, o.threads, clients, clientCores);
        } else {
            std::printf("%s game phase CPU: clients %.2f of %.0f\n", name, clients, clientCores);
        }
    }
    if (clientsBound) {
        std::printf(
            "the clients were busy most of the game phase: they may be what limits the figures "
            "(give them more --client-threads or CPUs)\n");
    }
    if (!relay.firstError.empty()) {
        std::printf("first relay error: %s\n", relay.firstError.c_str());
    }
    if (!echo.firstError.empty()) {
        std::printf("first echo error: %s\n", echo.firstError.c_str());
    }
    // Latency goals hold only for messages that were measured.
    const bool measured = !relay.latencies.empty() && !echo.latencies.empty();
    bool nothingLost = relay.lost == 0 && relay.failed == 0 && relay.messages > 0;
    std::printf(
        "goals: nothing lost %s; relay p99 under 5 ms %s; relay p99 within 1.5 x echo %s; relay messages/s "
        "at least 0.9 x echo %s\n",
        nothingLost ? "yes" : "NO", measured && r99 < 5.0 ? "yes" : "NO",
        measured && r99 <= 1.5 * e99 ? "yes" : "NO",
        relayRate >= 0.9 * echoRate && relayRate > 0 ? "yes" : "NO");
    return nothingLost ? 0 : 1;
}
