// The services under faults and abuse: the shared store going away and coming back, an instance
// dying with matches bound, clients that close without letting go of the socket, code guessing,
// and the limits per player and per source address.
#include <atomic>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Crypto.h"
#include "ServiceHarness.h"

namespace ds::test {
namespace {

using Protocol::FrameType;
using Protocol::RelayError;
using services::Base64Decode;
using Clock = std::chrono::steady_clock;

std::uint16_t Code(RelayError e) {
    return static_cast<std::uint16_t>(e);
}

struct Match {
    Player host;
    Player guest;
    json hostAlloc;
    json guestAlloc;
    std::string joinCode;
};

// The host allocates at hostPort; the guest joins by the code at guestPort.
Match Allocate(int hostPort, int guestPort) {
    Match m;
    m.host = SignIn(hostPort);
    m.guest = SignIn(guestPort);
    m.hostAlloc = Http(hostPort, "POST", "/v1/allocations", json{{"maxConnections", 2}}, m.host.token).body;
    m.joinCode = Http(hostPort, "GET",
                      "/v1/allocations/" + m.hostAlloc["allocationId"].get<std::string>() + "/join-code", "",
                      m.host.token)
                     .body["joinCode"];
    m.guestAlloc =
        Http(guestPort, "POST", "/v1/allocations/join", json{{"joinCode", m.joinCode}}, m.guest.token).body;
    return m;
}

// Both sides bound and told of each other; returns the guest's connection id.
std::uint32_t Pair(const Match& m, RelayClient& host, RelayClient& guest) {
    EXPECT_EQ(host.ConnectAndBind(m.hostAlloc), 0u) << host.LastError().payload;
    auto id = guest.ConnectAndBind(m.guestAlloc);
    EXPECT_TRUE(id) << guest.LastError().payload;
    EXPECT_TRUE(host.ReadUntil(FrameType::PeerConnected));
    EXPECT_TRUE(guest.ReadUntil(FrameType::PeerConnected));
    return id.value_or(0);
}

// One message each way arrives unchanged.
void Exchange(RelayClient& host, RelayClient& guest, std::uint32_t guestId, const std::string& text) {
    host.SendData(guestId, "h:" + text);
    auto atGuest = guest.ReadUntil(FrameType::Data);
    ASSERT_TRUE(atGuest) << guest.Failure();
    EXPECT_EQ(atGuest->payload, "h:" + text);
    guest.SendData(0, "g:" + text);
    auto atHost = host.ReadUntil(FrameType::Data);
    ASSERT_TRUE(atHost) << host.Failure();
    EXPECT_EQ(atHost->payload, "g:" + text);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::string Metric(int port, const std::string& line) {
    std::string text = Http(port, "GET", "/metrics").text;
    auto at = text.find("\n" + line + " ");
    if (at == std::string::npos) {
        return "";
    }
    auto start = at + line.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

#define REQUIRE_REDIS(redis)                                                       \
    if (!(redis).Available()) {                                                    \
        GTEST_SKIP() << "redis-server is not installed (tools/setup installs it)"; \
    }                                                                              \
    ASSERT_TRUE((redis).Start())

// Redis stops and comes back (empty) while two instances carry a match and its lobby. The relay
// goes on, every request is answered, what needs the store says so, and nobody's process ends.
TEST(StoreOutage, TwoInstancesLiveThroughARedisRestartUnderTraffic) {
    RedisServer redis;
    REQUIRE_REDIS(redis);
    ServerProcess a({"--redis", redis.Address()});
    ServerProcess b({"--redis", redis.Address()});

    Match m = Allocate(a.Port(), b.Port());
    auto lobby = Http(a.Port(), "POST", "/v1/lobbies", MatchLobby("outage", true, m.joinCode), m.host.token);
    ASSERT_EQ(lobby.status, 201) << lobby.text;
    std::string lobbyPath = "/v1/lobbies/" + lobby.body["id"].get<std::string>();
    RelayClient host, guest;
    std::uint32_t guestId = Pair(m, host, guest);

    redis.Stop();
    for (int i = 0; i < 3; ++i) {
        Exchange(host, guest, guestId, "during the outage " + std::to_string(i));
        auto beat = Http(a.Port(), "POST", lobbyPath + "/heartbeat", "", m.host.token);
        EXPECT_EQ(beat.status, 503) << beat.text;
        EXPECT_EQ(beat.body.value("detail", ""), "the state store is unreachable") << beat.text;
        auto refresh = Http(b.Port(), "GET", lobbyPath, "", m.guest.token);
        EXPECT_EQ(refresh.status, 503) << refresh.text;
    }
    // /healthz answers like every other refusal.
    auto health = Http(b.Port(), "GET", "/healthz");
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.body, json({{"status", 503},
                                 {"title", "Service Unavailable"},
                                 {"detail", "the state store is unreachable"}}))
        << health.text;
    // Sign-in needs no store; its limit is let through while the store is away.
    EXPECT_EQ(Http(b.Port(), "POST", "/v1/auth/anonymous").status, 200);
    EXPECT_NE(Metric(b.Port(), "ds_rate_limits_open_total"), "0");
    // A bind needs the store: refused with the error that says so.
    {
        RelayClient late;
        EXPECT_FALSE(late.ConnectAndBind(m.hostAlloc));
        EXPECT_EQ(late.LastError().errorCode, Code(RelayError::StoreUnavailable)) << late.LastError().payload;
    }
    // The joiner leaves while the store is away: the host is told and the instance lives on.
    guest.Close();
    auto left = host.ReadUntil(FrameType::PeerDisconnected);
    ASSERT_TRUE(left) << host.Failure();
    EXPECT_EQ(left->connection, guestId);
    EXPECT_TRUE(a.Alive()) << a.Log();

    // Redis is back, empty. The host leaves at once, while the pooled connections are still broken.
    ASSERT_TRUE(redis.Start());
    host.Close();
    ASSERT_TRUE(WaitFor([&] { return Http(a.Port(), "GET", "/healthz").status == 200; }, 10s));
    ASSERT_TRUE(WaitFor([&] { return Http(b.Port(), "GET", "/healthz").status == 200; }, 10s));
    EXPECT_TRUE(a.Alive() && b.Alive()) << a.Log() << b.Log();

    // And a new match is made across both instances as before.
    Match again = Allocate(a.Port(), b.Port());
    ASSERT_TRUE(again.guestAlloc.contains("key")) << again.guestAlloc.dump();
    RelayClient host2, guest2;
    std::uint32_t guest2Id = Pair(again, host2, guest2);
    Exchange(host2, guest2, guest2Id, "after the outage");
    EXPECT_EQ(a.Terminate(), 0) << a.Log();
    EXPECT_EQ(b.Terminate(), 0) << b.Log();
}

// An instance that dies with a bound host stops being named by its join code within the lease;
// one that stops cleanly takes its codes with it at once.
TEST(StoreOutage, ADeadInstancesJoinCodesStopBeingHandedOut) {
    RedisServer redis;
    REQUIRE_REDIS(redis);
    std::vector<std::string> args{"--redis", redis.Address(), "--allocation-lease", "2"};
    auto a = std::make_unique<ServerProcess>(args);
    ServerProcess b(args);

    Match m = Allocate(a->Port(), b.Port());
    RelayClient host;
    ASSERT_EQ(host.ConnectAndBind(m.hostAlloc), 0u);
    // Well past the lease, a living instance keeps its bound host's code.
    std::this_thread::sleep_for(3s);
    Player joiner = SignIn(b.Port());
    auto join = [&](int port) {
        return Http(port, "POST", "/v1/allocations/join", json{{"joinCode", m.joinCode}}, joiner.token)
            .status;
    };
    EXPECT_EQ(join(b.Port()), 200);

    a->Kill();
    auto killed = Clock::now();
    ServerProcess c(args);
    EXPECT_TRUE(WaitFor([&] { return join(b.Port()) == 404 && join(c.Port()) == 404; }, 15s));
    EXPECT_LT(Clock::now() - killed, 15s);

    // A clean stop: the code is gone by the time the process has exited.
    Match m2 = Allocate(c.Port(), b.Port());
    RelayClient host2;
    ASSERT_EQ(host2.ConnectAndBind(m2.hostAlloc), 0u);
    EXPECT_EQ(c.Terminate(), 0) << c.Log();
    EXPECT_EQ(
        Http(b.Port(), "POST", "/v1/allocations/join", json{{"joinCode", m2.joinCode}}, joiner.token).status,
        404);
}

// The notice of a leaving side follows its normal close frame, even when its socket stays open;
// the next joiner is admitted at once, and each refusal of a bind has its own code.
TEST(RelayClose, TheNoticeFollowsTheCloseFrameAndTheNextJoinerGetsIn) {
    ServerProcess server({});
    int port = server.Port();
    Match m = Allocate(port, port);
    RelayClient host, guest;
    std::uint32_t guestId = Pair(m, host, guest);
    Exchange(host, guest, guestId, "before leaving");

    guest.SendCloseFrameOnly(1000);
    auto sent = Clock::now();
    auto left = host.ReadUntil(FrameType::PeerDisconnected, 10s);
    ASSERT_TRUE(left) << host.Failure();
    EXPECT_EQ(left->connection, guestId);
    // The idle timeout is 60 s; a notice that waited for the socket would come that late.
    EXPECT_LT(Clock::now() - sent, 10s);

    Player second = SignIn(port);
    auto secondAlloc =
        Http(port, "POST", "/v1/allocations/join", json{{"joinCode", m.joinCode}}, second.token).body;
    RelayClient guest2;
    auto guest2Id = guest2.ConnectAndBind(secondAlloc);
    ASSERT_TRUE(guest2Id) << guest2.LastError().payload;
    EXPECT_TRUE(host.ReadUntil(FrameType::PeerConnected));
    EXPECT_TRUE(guest2.ReadUntil(FrameType::PeerConnected));

    // Another joiner's allocation while one is connected: the host's allocation has its joiner (6).
    Player third = SignIn(port);
    auto thirdAlloc =
        Http(port, "POST", "/v1/allocations/join", json{{"joinCode", m.joinCode}}, third.token).body;
    RelayClient guest3;
    EXPECT_FALSE(guest3.ConnectAndBind(thirdAlloc));
    EXPECT_EQ(guest3.LastError().errorCode, Code(RelayError::AllocationFull)) << guest3.LastError().payload;
    Exchange(host, guest2, *guest2Id, "the pair is undisturbed");

    // The same joiner allocation bound once more is that joiner coming back, never a third
    // connection: the new connection takes the place, the old one hears it with 3.
    RelayClient again;
    EXPECT_EQ(again.ConnectAndBind(secondAlloc), guest2Id) << again.LastError().payload;
    auto replaced = guest2.ReadUntil(FrameType::Error);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->errorCode, Code(RelayError::AlreadyBound));
    guest2Id = again.ReadUntil(FrameType::PeerConnected) ? guest2Id : std::nullopt;
    ASSERT_TRUE(guest2Id);
    Exchange(host, again, *guest2Id, "on the new connection");
}

// A frame over the limit is read out before the close, so that the client sees close 1009 rather
// than a reset.
TEST(RelayClose, AnOversizedFrameIsAnsweredWithACloseTheClientSees) {
    ServerProcess server({"--max-frame", "1024", "--no-request-log"});
    Match m = Allocate(server.Port(), server.Port());
    for (int i = 0; i < 5; ++i) {
        RelayClient host;
        ASSERT_TRUE(host.Connect("127.0.0.1", server.Port()));
        host.SendData(0, std::string(200000, 'x'));
        EXPECT_FALSE(host.Read(5s).has_value());
        EXPECT_EQ(host.CloseCode(), 1009) << host.Failure();
    }
    // --no-request-log leaves out the upgrades too; the relay's own lines stay.
    EXPECT_EQ(server.Log().find("/relay 101"), std::string::npos) << server.Log();
}

// Code guessing is refused after a few misses, and answered 429 with Retry-After even for a right
// code then; a real player on the same address joins, refreshes and sends heartbeats untroubled.
TEST(RateLimits, CodeGuessingIsRefusedAndARealPlayerIsNotLimited) {
    ServerProcess server({});
    int port = server.Port();
    Player host = SignIn(port);
    auto lobby = Http(port, "POST", "/v1/lobbies", MatchLobby("limits", true, "ABCDEF"), host.token);
    ASSERT_EQ(lobby.status, 201);
    std::string code = lobby.body["lobbyCode"];
    std::string path = "/v1/lobbies/" + lobby.body["id"].get<std::string>();
    std::string wrong = code == "222222" ? "333333" : "222222";

    Player guesser = SignIn(port);
    int misses = 0;
    HttpResult r;
    for (; misses < 50; ++misses) {
        r = Http(port, "POST", "/v1/lobbies/join-by-code", json{{"lobbyCode", wrong}}, guesser.token);
        if (r.status != 404) {
            break;
        }
    }
    EXPECT_EQ(misses, 10) << "the default is 10 misses a minute";
    EXPECT_EQ(r.status, 429) << r.text;
    EXPECT_EQ(r.body.value("title", ""), "Too Many Requests");
    EXPECT_NE(r.body.value("detail", "").find("too many wrong codes"), std::string::npos) << r.text;
    EXPECT_GE(std::atoi(r.headers["Retry-After"].c_str()), 1) << r.headers["Retry-After"];
    // Nothing is given away by a right code now, and join codes of the relay count alike.
    EXPECT_EQ(Http(port, "POST", "/v1/lobbies/join-by-code", json{{"lobbyCode", code}}, guesser.token).status,
              429);
    EXPECT_EQ(Http(port, "POST", "/v1/allocations/join", json{{"joinCode", wrong}}, guesser.token).status,
              429);

    Player guest = SignIn(port);
    EXPECT_EQ(Http(port, "POST", "/v1/lobbies/join-by-code", json{{"lobbyCode", wrong}}, guest.token).status,
              404)
        << "a mistyped code is no guessing";
    EXPECT_EQ(Http(port, "POST", "/v1/lobbies/join-by-code", json{{"lobbyCode", code}}, guest.token).status,
              200);
    // Refreshes and heartbeats, many more than the game sends in a match's life, are never limited.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(Http(port, "GET", path, "", guest.token).status, 200);
        EXPECT_EQ(Http(port, "GET", path, "", host.token).status, 200);
        if (i % 4 == 0) {
            EXPECT_EQ(Http(port, "POST", path + "/heartbeat", "", host.token).status, 204);
        }
    }
    EXPECT_EQ(Metric(port, "ds_rate_limited_total{limit=\"code-misses\"}"), "3");
}

// A raw TCP connection to the server, held open.
class Socket {
  public:
    explicit Socket(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Socket() { close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // Whether the server ended the connection without a word.
    bool ClosedByServer() {
        char c;
        return connected_ && recv(fd_, &c, 1, 0) == 0;
    }

  private:
    int fd_;
    bool connected_ = false;
};

// Sources: the peer, or the client named by a trusted proxy; connections per source are capped.
TEST(RateLimits, TheSourceIsThePeerUnlessATrustedProxyNamesIt) {
    auto signIn = [](int port, const std::string& forwarded) {
        std::map<std::string, std::string> headers;
        if (!forwarded.empty()) {
            headers["X-Forwarded-For"] = forwarded;
        }
        return Http(port, "POST", "/v1/auth/anonymous", "", "", headers);
    };
    {
        ServerProcess direct({"--limit-sign-ins", "3/60"});
        for (const char* forwarded : {"203.0.113.1", "203.0.113.2", "203.0.113.3"}) {
            EXPECT_EQ(signIn(direct.Port(), forwarded).status, 200);
        }
        auto refused = signIn(direct.Port(), "203.0.113.4");
        EXPECT_EQ(refused.status, 429) << "a header from anyone but a trusted proxy is not believed";
        EXPECT_NE(refused.body.value("detail", "").find("too many sign-ins from this address"),
                  std::string::npos);
    }
    {
        ServerProcess proxied({"--limit-sign-ins", "3/60", "--trusted-proxy", "127.0.0.1"});
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(signIn(proxied.Port(), "203.0.113.9").status, 200);
        }
        EXPECT_EQ(signIn(proxied.Port(), "203.0.113.9").status, 429);
        // What a client wrote itself lies left of what the proxy appended.
        EXPECT_EQ(signIn(proxied.Port(), "203.0.113.9, 198.51.100.7").status, 200);
        EXPECT_EQ(signIn(proxied.Port(), "198.51.100.7, 203.0.113.9").status, 429);
    }
    {
        ServerProcess capped({"--max-connections-per-address", "3"});
        std::vector<std::unique_ptr<Socket>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<Socket>(capped.Port()));
        }
        // The server accepts in its own time: the fourth is cut once the three are counted.
        Socket fourth(capped.Port());
        EXPECT_TRUE(fourth.ClosedByServer());
        held.clear();
        // Until the server has seen the three close, a new connection may still be cut.
        EXPECT_TRUE(WaitFor(
            [&] {
                try {
                    return Http(capped.Port(), "GET", "/healthz").status == 200;
                } catch (const std::exception&) {
                    return false;
                }
            },
            5s));
        EXPECT_GE(std::atoi(Metric(capped.Port(), "ds_rate_limited_total{limit=\"connections\"}").c_str()),
                  1);
    }
}

// Behind a proxy that adds a line of its own rather than append to the client's, the client's line
// is the one it could forge; the forms proxies write are read alike, and a whole IPv6 /64 is one
// source.
TEST(RateLimits, EveryForwardedLineCountsAndAnIPv6NetworkIsOneSource) {
    ServerProcess server({"--limit-sign-ins", "2/3600", "--trusted-proxy", "127.0.0.1"});
    auto signIn = [&](std::initializer_list<const char*> lines) {
        std::string request = "POST /v1/auth/anonymous HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n";
        for (const char* line : lines) {
            request += std::string("X-Forwarded-For: ") + line + "\r\n";
        }
        std::string answer = RawHttp(server.Port(), request + "Connection: close\r\n\r\n");
        return answer.size() >= 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
    };
    struct Case {
        std::initializer_list<const char*> lines;
        int status;
    };
    const Case cases[] = {
        {{"203.0.113.9"}, 200},
        {{"203.0.113.9:4711"}, 200},
        {{"203.0.113.9"}, 429},
        // The client's own line first, the proxy's after it: the proxy's names the source.
        {{"198.51.100.1", "203.0.113.9"}, 429},
        {{"198.51.100.1, 198.51.100.2", "[::ffff:203.0.113.9]:80"}, 429},
        {{"[2001:db8:0:1::1]:443"}, 200},
        {{"2001:db8:0:1:ffff::2"}, 200},
        {{"[2001:db8:0:1:abcd::3]"}, 429},
        {{"2001:db8:0:2::1"}, 200},
    };
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(signIn(c.lines), c.status) << "case " << i;
        ++i;
    }
}

// Wrong codes sent at once from many connections, by one player and by many: no more are answered
// than the budget holds, and right codes in between give their token back.
TEST(RateLimits, ConcurrentGuessesCannotOvershootTheWrongCodeBudget) {
    // Two instances sharing Redis when there is one: the guesses then wait on the store the longest.
    RedisServer redis;
    std::vector<std::string> args = {"--threads",
                                     "4",
                                     "--limit-code-misses",
                                     "6/3600",
                                     "--limit-code-misses-per-address",
                                     "12/3600",
                                     "--limit-joins",
                                     "off",
                                     "--limit-joins-per-address",
                                     "off"};
    if (redis.Available() && redis.Start()) {
        args.insert(args.end(), {"--redis", redis.Address()});
    }
    ServerProcess server(args), second(args);
    const int port = server.Port();
    const bool shared = args.size() > 10;
    Player host = SignIn(port);
    auto lobby = Http(port, "POST", "/v1/lobbies", MatchLobby("guess", true, "ABCDEF"), host.token);
    ASSERT_EQ(lobby.status, 201);
    const std::string code = lobby.body["lobbyCode"];
    const std::string wrong = code == "222222" ? "333333" : "222222";

    std::vector<Player> guessers;
    for (int i = 0; i < 4; ++i) {
        guessers.push_back(SignIn(port));
    }
    std::atomic<int> answered{0}, refused{0}, rights{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t) {
        threads.emplace_back([&, t] {
            const Player& p = guessers[static_cast<std::size_t>(t % 4)];
            const int at = shared && t % 2 == 1 ? second.Port() : port;
            for (int n = 0; n < 4; ++n) {
                // Some guesses are the right code: they must not use up the budget.
                bool right = t % 4 == 0 && n == 0;
                auto r = Http(at, "POST", "/v1/lobbies/join-by-code",
                              json{{"lobbyCode", right ? code : wrong}}, p.token);
                if (r.status == 404) {
                    ++answered;
                } else if (r.status == 429) {
                    ++refused;
                } else if (right && (r.status == 200 || r.status == 409)) {
                    ++rights;
                } else {
                    ++other;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(other.load(), 0);
    // The players' budgets (4 x 6) are more than the address's: the address's 12 is what holds.
    EXPECT_EQ(answered.load(), 12);
    EXPECT_EQ(answered + refused + rights, 96);
    Player late = SignIn(port);
    EXPECT_EQ(Http(port, "POST", "/v1/lobbies/join-by-code", json{{"lobbyCode", wrong}}, late.token).status,
              429)
        << "the address's budget is spent";
    if (!shared) {
        EXPECT_EQ(Metric(port, "ds_rate_limited_total{limit=\"code-misses\"}"), std::to_string(refused + 1));
    }
}

// Queries and heartbeats have limits of their own, per player and per address; a request the
// address refuses gives the player's token back.
TEST(RateLimits, QueriesAndHeartbeatsAreLimited) {
    ServerProcess server({"--limit-queries", "3/3600", "--limit-queries-per-address", "5/3600",
                          "--limit-heartbeats", "2/3600"});
    const int port = server.Port();
    Player a = SignIn(port), b = SignIn(port);
    auto query = [&](const Player& p) {
        return Http(port, "POST", "/v1/lobbies/query", MatchQuery("q"), p.token);
    };
    EXPECT_EQ(query(a).status, 200);
    EXPECT_EQ(query(a).status, 200);
    EXPECT_EQ(query(a).status, 200);
    auto refused = query(a);
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.body.value("detail", "").find("too many lobby queries"), std::string::npos)
        << refused.text;
    EXPECT_EQ(query(b).status, 200);
    EXPECT_EQ(query(b).status, 200);
    EXPECT_EQ(query(b).status, 429) << "the address's five are spent";

    auto lobby = Http(port, "POST", "/v1/lobbies", MatchLobby("q", false, "ABCDEF"), a.token);
    ASSERT_EQ(lobby.status, 201);
    std::string beat = "/v1/lobbies/" + lobby.body["id"].get<std::string>() + "/heartbeat";
    EXPECT_EQ(Http(port, "POST", beat, "", a.token).status, 204);
    EXPECT_EQ(Http(port, "POST", beat, "", a.token).status, 204);
    auto tooMany = Http(port, "POST", beat, "", a.token);
    EXPECT_EQ(tooMany.status, 429);
    EXPECT_NE(tooMany.body.value("detail", "").find("too many heartbeats"), std::string::npos)
        << tooMany.text;
    EXPECT_EQ(Metric(port, "ds_rate_limited_total{limit=\"queries\"}"), "2");
    EXPECT_EQ(Metric(port, "ds_rate_limited_total{limit=\"heartbeats\"}"), "1");
}

// The lobbies that exist at once are capped per host and per creating address: a lobby deleted,
// or one that expired, makes room again, and a refused creation leaves nothing behind.
TEST(RateLimits, LobbiesThatExistAtOnceAreCappedPerPlayerAndPerAddress) {
    ServerProcess server(
        {"--max-lobbies-per-player", "2", "--max-lobbies-per-address", "3", "--lobby-timeout", "1"});
    const int port = server.Port();
    auto create = [&](const Player& p) {
        return Http(port, "POST", "/v1/lobbies", MatchLobby("cap", false, "ABCDEF"), p.token);
    };
    Player a = SignIn(port), b = SignIn(port), c = SignIn(port);
    auto first = create(a);
    ASSERT_EQ(first.status, 201);
    EXPECT_EQ(create(a).status, 201);
    auto refused = create(a);
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.body.value("detail", "").find("this player hosts too many open lobbies"),
              std::string::npos)
        << refused.text;
    EXPECT_GE(std::atoi(refused.headers["Retry-After"].c_str()), 1);
    EXPECT_EQ(create(b).status, 201);
    auto full = create(c);
    EXPECT_EQ(full.status, 429) << "three lobbies stand from this address";
    EXPECT_NE(full.body.value("detail", "").find("this address has too many open lobbies"), std::string::npos)
        << full.text;
    json q = MatchQuery("cap");
    q["count"] = 10;
    EXPECT_EQ(Http(port, "POST", "/v1/lobbies/query", q, c.token).body["results"].size(), 3u)
        << "the refused ones left no lobby";

    // Deleting one makes room at once.
    const std::string path = "/v1/lobbies/" + first.body["id"].get<std::string>();
    ASSERT_EQ(Http(port, "DELETE", path, "", a.token).status, 204);
    EXPECT_EQ(create(c).status, 201);
    // Lobbies whose host went quiet expire, and their places with them.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(create(a).status, 201);
    EXPECT_EQ(create(a).status, 201);
    EXPECT_EQ(create(c).status, 201);
    EXPECT_EQ(create(b).status, 429);
    EXPECT_EQ(Metric(port, "ds_rate_limited_total{limit=\"lobbies-held\"}"), "3");
}

// Bodies must say they are JSON; numeric filters order numbers only.
TEST(ServicesInput, BodiesMustBeJsonAndNumericFiltersSkipText) {
    ServerProcess server({});
    int port = server.Port();
    auto plain = Http(port, "POST", "/v1/auth/anonymous", "{}", "", {{"Content-Type", "text/plain"}});
    EXPECT_EQ(plain.status, 415) << plain.text;
    EXPECT_EQ(plain.body.value("title", ""), "Unsupported Media Type");
    EXPECT_EQ(Http(port, "POST", "/v1/auth/anonymous", "", "", {{"Content-Type", "text/plain"}}).status, 200)
        << "an empty body needs no type";
    EXPECT_EQ(Http(port, "POST", "/v1/auth/anonymous", "{}", "",
                   {{"Content-Type", "application/json; charset=utf-8"}})
                  .status,
              200);

    Player p = SignIn(port);
    for (const char* value : {"abc", "12", "5"}) {
        json create = {
            {"name", value}, {"maxPlayers", 2}, {"data", {{"n", {{"value", value}, {"index", "N1"}}}}}};
        ASSERT_EQ(Http(port, "POST", "/v1/lobbies", create, p.token).status, 201);
    }
    json query = {{"count", 10}, {"filters", {{{"field", "N1"}, {"op", "GT"}, {"value", "9"}}}}};
    auto found = Http(port, "POST", "/v1/lobbies/query", query, p.token);
    ASSERT_EQ(found.status, 200) << found.text;
    ASSERT_EQ(found.body["results"].size(), 1u) << found.text;
    EXPECT_EQ(found.body["results"][0]["name"], "12");
}

// A Redis that stops answering (paused) holds up only what needs it: relay pings and data go on at
// once, /metrics answers from the last values with ds_store_up 0, and a request that needs the
// store is answered 503 within the store deadline.
TEST(StoreOutage, AStalledRedisHoldsUpOnlyWhatNeedsIt) {
    RedisServer redis;
    REQUIRE_REDIS(redis);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        ServerProcess a({"--redis", redis.Address(), "--threads", threads, "--no-request-log"});
        Match m = Allocate(a.Port(), a.Port());
        auto lobby =
            Http(a.Port(), "POST", "/v1/lobbies", MatchLobby("stall", true, m.joinCode), m.host.token);
        ASSERT_EQ(lobby.status, 201) << lobby.text;
        RelayClient host, guest;
        std::uint32_t guestId = Pair(m, host, guest);
        EXPECT_EQ(Metric(a.Port(), "ds_store_up"), "1");
        EXPECT_EQ(Metric(a.Port(), "ds_lobbies_open"), "1");

        redis.Pause();
        std::vector<std::thread> callers;
        std::vector<int> statuses(8, 0);
        std::vector<Clock::duration> took(8);
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            callers.emplace_back([&, i] {
                auto start = Clock::now();
                try {
                    statuses[i] =
                        Http(a.Port(), "POST", "/v1/lobbies/query", MatchQuery("stall"), m.guest.token)
                            .status;
                } catch (const std::exception&) {
                    statuses[i] = -1;  // the connection itself failed: reported below as a wrong status
                }
                took[i] = Clock::now() - start;
            });
        }
        Clock::duration worst{};
        for (int i = 0; i < 10; ++i) {
            auto start = Clock::now();
            host.SendRaw(Protocol::EncodePing("p" + std::to_string(i)));
            auto pong = host.ReadUntil(FrameType::Pong, 3s);
            worst = std::max(worst, Clock::now() - start);
            if (!pong) {
                ADD_FAILURE() << "no Pong within 3 s: " << host.Failure();
                break;  // the callers are joined below
            }
            Exchange(host, guest, guestId, "while the store stalls " + std::to_string(i));
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_LT(worst, 500ms) << "a relay ping waited on the store";
        auto metrics = Http(a.Port(), "GET", "/metrics");
        EXPECT_EQ(metrics.status, 200) << metrics.text;
        EXPECT_NE(metrics.text.find("\nds_store_up 0\n"), std::string::npos) << metrics.text;
        EXPECT_NE(metrics.text.find("\nds_lobbies_open 1\n"), std::string::npos) << "the last value";
        for (auto& t : callers) {
            t.join();
        }
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            EXPECT_EQ(statuses[i], 503);
            EXPECT_LT(took[i], 2500ms) << "answered within the store deadline (1 s)";
        }
        redis.Resume();
        ASSERT_TRUE(WaitFor([&] { return Metric(a.Port(), "ds_store_up") == "1"; }, 10s));
        EXPECT_EQ(Http(a.Port(), "POST", "/v1/lobbies/query", MatchQuery("stall"), m.guest.token).status,
                  200);
        Http(a.Port(), "DELETE", "/v1/lobbies/" + lobby.body["id"].get<std::string>(), "", m.host.token);
        EXPECT_EQ(a.Terminate(), 0) << a.Log();
    }
}

// While Redis is down /metrics answers from the last values, saying so; once Redis is back empty,
// the lease renewal writes back the records of the match in play, so that either side that drops
// resumes (before the renewal too) and the host still reads its join code.
TEST(StoreOutage, MetricsAnswerAndMatchesResumeAfterAnEmptyRestart) {
    RedisServer redis;
    REQUIRE_REDIS(redis);
    ServerProcess a({"--redis", redis.Address(), "--allocation-lease", "3", "--relay-resume-window", "30",
                     "--no-request-log"});
    Match m = Allocate(a.Port(), a.Port());
    auto lobby = Http(a.Port(), "POST", "/v1/lobbies", MatchLobby("restart", true, m.joinCode), m.host.token);
    ASSERT_EQ(lobby.status, 201) << lobby.text;
    RelayClient host;
    auto guest = std::make_unique<RelayClient>();
    std::uint32_t guestId = Pair(m, host, *guest);
    ASSERT_EQ(Metric(a.Port(), "ds_lobbies_open"), "1");

    redis.Stop();
    auto down = Http(a.Port(), "GET", "/metrics");
    EXPECT_EQ(down.status, 200) << down.text;
    EXPECT_NE(down.text.find("\nds_store_up 0\n"), std::string::npos) << down.text;
    EXPECT_NE(down.text.find("\nds_lobbies_open 1\n"), std::string::npos) << down.text;
    EXPECT_NE(down.text.find("\nds_http_requests_total "), std::string::npos);

    // Back, empty: the joiner's link drops at once and it binds again before any renewal.
    ASSERT_TRUE(redis.Start());
    ASSERT_TRUE(WaitFor([&] { return Http(a.Port(), "GET", "/healthz").status == 200; }, 10s));
    guest->SendCloseFrameOnly(4000);
    ASSERT_TRUE(host.ReadUntil(FrameType::PeerAway));
    guest = std::make_unique<RelayClient>();
    ASSERT_EQ(guest->ConnectAndBind(m.guestAlloc), guestId) << guest->LastError().payload;
    ASSERT_TRUE(host.ReadUntil(FrameType::PeerBack));
    ASSERT_TRUE(guest->ReadUntil(FrameType::PeerConnected));
    Exchange(host, *guest, guestId, "after the restart");

    // The renewal (a third of the lease) has written the host's records back.
    std::string codePath = "/v1/allocations/" + m.hostAlloc["allocationId"].get<std::string>() + "/join-code";
    ASSERT_TRUE(WaitFor([&] { return Http(a.Port(), "GET", codePath, "", m.host.token).status == 200; }, 5s));
    EXPECT_EQ(Http(a.Port(), "GET", codePath, "", m.host.token).body.value("joinCode", ""), m.joinCode);
    host.SendCloseFrameOnly(4000);
    ASSERT_TRUE(guest->ReadUntil(FrameType::PeerAway));
    RelayClient hostBack;
    ASSERT_EQ(hostBack.ConnectAndBind(m.hostAlloc), 0u) << hostBack.LastError().payload;
    ASSERT_TRUE(guest->ReadUntil(FrameType::PeerBack));
    Exchange(hostBack, *guest, guestId, "the host is back too");
    EXPECT_EQ(a.Terminate(), 0) << a.Log();
}

// After kill -9 an instance's allocations stay in Redis until their lease ends, but a resume's Bind
// gets Error 5 (unknown allocation) as soon as the instance has gone: elsewhere within a few seconds,
// and at once on an instance restarted on the dead one's own address.
TEST(StoreOutage, AResumeAfterKillNineIsTheUnknownAllocationError) {
    RedisServer redis;
    REQUIRE_REDIS(redis);
    std::vector<std::string> args{"--redis", redis.Address(), "--no-request-log"};
    auto a = std::make_unique<ServerProcess>(args);
    ServerProcess b(args);
    Match m = Allocate(a->Port(), a->Port());
    RelayClient host, guest;
    Pair(m, host, guest);
    int deadPort = a->Port();

    // While a lives, a Bind at b names a's address.
    auto bindAt = [&](int port) {
        json alloc = m.hostAlloc;
        alloc["relayServer"]["port"] = port;
        RelayClient c;
        c.ConnectAndBind(alloc);
        return c.LastError();
    };
    auto wrong = bindAt(b.Port());
    EXPECT_EQ(wrong.errorCode, Code(RelayError::WrongRelay)) << wrong.payload;
    EXPECT_NE(wrong.payload.find(":" + std::to_string(deadPort)), std::string::npos) << wrong.payload;

    a->Kill();
    auto killed = Clock::now();
    Protocol::ServerFrame refused;
    ASSERT_TRUE(WaitFor(
        [&] {
            refused = bindAt(b.Port());
            return refused.errorCode == Code(RelayError::UnknownAllocation);
        },
        8s))
        << refused.errorCode << " " << refused.payload;
    EXPECT_LT(Clock::now() - killed, 8s);

    std::vector<std::string> same = args;
    same.insert(same.end(), {"--port", std::to_string(deadPort)});
    ServerProcess again(same);
    ASSERT_EQ(again.Port(), deadPort) << again.Log();
    auto mine = bindAt(deadPort);
    EXPECT_EQ(mine.errorCode, Code(RelayError::UnknownAllocation)) << mine.payload;
}

}  // namespace
}  // namespace ds::test
