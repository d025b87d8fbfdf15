// The HTTP clients against a real double-six-services: sign-in, the lobby calls and the relay
// allocations as the game makes them, and the failure texts the session logic classifies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetFixture.h"
#include "ServiceHarness.h"

namespace ds::nettest {
namespace {

using nlohmann::json;
using Platform::Net::NetIo;
using Platform::Net::ServiceAddress;
using Platform::Net::ServicesClient;

ServiceAddress Loopback(int port) {
    return {"127.0.0.1", static_cast<unsigned short>(port)};
}

class ServicesClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new test::ServerProcess({"--no-request-log"}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    int Port() const { return server_->Port(); }

    Engine::Runtime rt;
    NetIo io{[this](std::function<void()> job) { rt.Post(std::move(job)); }};
    static inline test::ServerProcess* server_ = nullptr;
};

json MatchLobby(const std::string& version, bool isPrivate, const std::string& joinCode) {
    return test::MatchLobby(version, isPrivate, joinCode);
}

TEST_F(ServicesClientTest, SignsInCreatesQueriesJoinsLocksAndLeavesALobbyWithAllocations) {
    ServicesClient host(io, Loopback(Port()));
    ServicesClient guest(io, Loopback(Port()));
    EXPECT_FALSE(host.IsSignedIn());
    ASSERT_EQ(AwaitVoid(rt, host.SignInAnonymously()).error, "");
    ASSERT_EQ(AwaitVoid(rt, guest.SignInAnonymously()).error, "");
    EXPECT_TRUE(host.IsSignedIn());
    EXPECT_EQ(host.PlayerId().size(), 36u);
    EXPECT_NE(host.PlayerId(), guest.PlayerId());

    // Signing in again renews the same player through the session token.
    std::string first = host.PlayerId();
    ASSERT_EQ(AwaitVoid(rt, host.SignInAnonymously()).error, "");
    EXPECT_EQ(host.PlayerId(), first);

    auto alloc = Await(rt, host.CreateAllocation(2, std::nullopt));
    ASSERT_EQ(alloc.error, "");
    auto endpoint = Platform::Net::RelayEndpointOf(*alloc.value, true);
    EXPECT_EQ(endpoint.port, Port());
    EXPECT_EQ(endpoint.allocationIdBytes.size(), 16u);
    EXPECT_EQ(endpoint.key.size(), 64u);
    auto code = Await(rt, host.GetJoinCode((*alloc.value)["allocationId"]));
    ASSERT_EQ(code.error, "");
    EXPECT_EQ(code.value->size(), 6u);

    std::string version = "net-test-" + first.substr(0, 8);
    auto created = Await(rt, host.CreateLobby(MatchLobby(version, false, *code.value)));
    ASSERT_EQ(created.error, "");
    std::string lobbyId = (*created.value)["id"];

    auto found = Await(rt, guest.QueryLobbies(test::MatchQuery(version)));
    ASSERT_EQ(found.error, "");
    ASSERT_EQ(found.value->size(), 1u);
    EXPECT_EQ((*found.value)[0]["id"], lobbyId);
    EXPECT_TRUE((*found.value)[0]["lobbyCode"].is_null()) << "a stranger does not see the lobby code";

    auto joined = Await(rt, guest.JoinLobbyById(lobbyId));
    ASSERT_EQ(joined.error, "");
    EXPECT_EQ((*joined.value)["data"]["j"]["value"], *code.value) << "a member reads the relay join code";
    auto guestAlloc = Await(rt, guest.JoinAllocation(*code.value));
    ASSERT_EQ(guestAlloc.error, "");
    EXPECT_EQ((*guestAlloc.value)["hostConnectionData"], (*alloc.value)["connectionData"]);
    EXPECT_NO_THROW(Platform::Net::RelayEndpointOf(*guestAlloc.value, false));

    EXPECT_EQ(AwaitVoid(rt, host.SendHeartbeat(lobbyId)).error, "");
    auto locked = Await(rt, host.UpdateLobby(lobbyId, json{{"isLocked", true}}));
    ASSERT_EQ(locked.error, "");
    EXPECT_EQ((*locked.value)["isLocked"], true);
    auto refreshed = Await(rt, guest.GetLobby(lobbyId));
    ASSERT_EQ(refreshed.error, "");
    EXPECT_EQ((*refreshed.value)["availableSlots"], 0);
    auto none = Await(rt, guest.QueryLobbies(test::MatchQuery(version)));
    EXPECT_TRUE(none.value && none.value->empty()) << "a locked lobby is not found";

    EXPECT_EQ(AwaitVoid(rt, guest.RemovePlayer(lobbyId, guest.PlayerId())).error, "");
    EXPECT_EQ(AwaitVoid(rt, host.DeleteLobby(lobbyId)).error, "");
    auto gone = Await(rt, host.GetLobby(lobbyId));
    EXPECT_EQ(gone.error, "no lobby has this identifier");

    // By code, as a private match joins.
    auto priv = Await(rt, host.CreateLobby(MatchLobby(version, true, *code.value)));
    ASSERT_EQ(priv.error, "");
    std::string lobbyCode = (*priv.value)["lobbyCode"];
    auto byCode = Await(rt, guest.JoinLobbyByCode(lobbyCode));
    ASSERT_EQ(byCode.error, "");
    EXPECT_EQ((*byCode.value)["id"], (*priv.value)["id"]);
}

// The texts that reach the session logic: it looks for "destination host" (no connection),
// "unauthorized" and "authentication" (a renewed sign-in), and shows the rest.
TEST_F(ServicesClientTest, FailuresCarryTheTextsTheSessionClassifies) {
    int closed = test::FreeLoopbackPort();
    ServicesClient nobody(io, Loopback(closed));
    auto signIn = AwaitVoid(rt, nobody.SignInAnonymously());
    EXPECT_NE(signIn.error.find("destination host"), std::string::npos) << signIn.error;
    auto query = Await(rt, nobody.QueryLobbies(test::MatchQuery("1.0")));
    EXPECT_NE(query.error.find("destination host"), std::string::npos) << query.error;

    // Never signed in: the services refuse the call; the text is theirs.
    ServicesClient anonymous(io, Loopback(Port()));
    auto refused = Await(rt, anonymous.QueryLobbies(test::MatchQuery("1.0")));
    EXPECT_EQ(refused.error.rfind("unauthorized: authentication failed: ", 0), 0u) << refused.error;
    EXPECT_FALSE(anonymous.IsSignedIn());

    // A join code nobody holds, a lobby code nobody holds: the services' own words.
    ServicesClient player(io, Loopback(Port()));
    ASSERT_EQ(AwaitVoid(rt, player.SignInAnonymously()).error, "");
    EXPECT_EQ(Await(rt, player.JoinAllocation("ZZZZZZ")).error, "no allocation has this join code");
    EXPECT_EQ(Await(rt, player.JoinLobbyByCode("ZZZZZZ")).error, "no lobby has this lobby code");
    // An identifier that would change the request's path is refused before anything is sent.
    EXPECT_NE(Await(rt, player.GetLobby("../auth/anonymous")).error.find("not a valid identifier"),
              std::string::npos);
}

// A listener on loopback that accepts connections and never answers: its socket, or -1.
int SilentListener(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

TEST_F(ServicesClientTest, AStalledServiceFailsWithinTheTimeoutAsUnreachable) {
    int port = 0;
    const int fd = SilentListener(&port);
    ASSERT_GE(fd, 0);
    ServicesClient client(io, Loopback(port));
    client.timeout = 300ms;
    auto r = AwaitVoid(rt, client.SignInAnonymously(), 5s);
    EXPECT_NE(r.error.find("destination host"), std::string::npos) << r.error;
    ::close(fd);
}

// An app that ends with a call still under way ends that call itself: the caller sees the failure
// at once (its frame finishes, nothing waits for an answer that would come after the I/O
// thread), and a call made afterwards fails without being sent.
TEST_F(ServicesClientTest, AbandonedCallsFailAtOnceAndLaterCallsAreNotSent) {
    int port = 0;
    const int fd = SilentListener(&port);
    ASSERT_GE(fd, 0);
    ServicesClient client(io, Loopback(port));  // accepts and never answers
    client.timeout = 60s;
    Awaited<Unit> first, second;
    auto one = [](ServicesClient* c, Awaited<Unit>* out) -> Engine::Task<void> {
        try {
            co_await c->RemovePlayer("lobby-1", "player-1");
        } catch (const std::exception& e) {
            out->error = e.what();
        }
        out->done = true;
    };
    auto running1 = one(&client, &first), running2 = one(&client, &second);
    EXPECT_EQ(client.InFlight(), 2);
    PumpFor(rt, 100ms);
    EXPECT_FALSE(first.done);

    client.AbandonCalls("the app is closing");
    EXPECT_TRUE(first.done && second.done) << "failed at once, not at the next frame";
    EXPECT_EQ(first.error, "the app is closing");
    EXPECT_EQ(second.error, "the app is closing");
    EXPECT_EQ(client.InFlight(), 0);

    auto later = AwaitVoid(rt, client.SendHeartbeat("lobby-1"), 1s);
    EXPECT_EQ(later.error, "the app is closing: POST /v1/lobbies/lobby-1/heartbeat was not sent");
    EXPECT_EQ(client.InFlight(), 0);
    ::close(fd);
}

// A services address names its scheme's port when it gives none, and https means TLS; anything
// else than http and https is refused with the forms that are valid.
TEST(ServiceAddressTest, SchemesAndPorts) {
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        int port;
        bool secure;
    };
    for (const Case& c : std::vector<Case>{
             {"http://games.example", true, "games.example", 80, false},
             {"https://games.example", true, "games.example", 443, true},
             {"https://games.example:8443/", true, "games.example", 8443, true},
             {"127.0.0.1:8080", true, "127.0.0.1", 8080, false},
             {"https://", false, "", 0, false},
             {"https://games.example:0", false, "", 0, false},
             {"wss://games.example", false, "", 0, false},
         }) {
        Platform::Net::ServiceAddress a;
        std::string why;
        const bool ok = Platform::Net::ParseServiceAddress(c.text, &a, &why);
        EXPECT_EQ(ok, c.ok) << c.text << ": " << why;
        if (ok && c.ok) {
            EXPECT_EQ(a.host, c.host) << c.text;
            EXPECT_EQ(a.port, c.port) << c.text;
            EXPECT_EQ(a.secure, c.secure) << c.text;
            EXPECT_EQ(a.Url(), (c.secure ? "https://" : "http://") + c.host + ":" + std::to_string(c.port));
        } else if (!ok && c.text.starts_with("wss")) {
            EXPECT_NE(why.find("https://HOST[:PORT]"), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace ds::nettest
