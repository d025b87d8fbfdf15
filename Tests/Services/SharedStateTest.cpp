// Two instances sharing one Redis: what one creates the other finds, and the relay sessions meet
// at the instance that holds the host's allocation.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ServiceHarness.h"

namespace ds::test {
namespace {

TEST(SharedState, TwoInstancesShareLobbiesAndMeetAtOneRelay) {
    RedisServer redis;
    if (!redis.Available()) {
        GTEST_SKIP() << "redis-server is not installed (tools/setup installs it)";
    }
    ASSERT_TRUE(redis.Start());
    ServerProcess a({"--redis", redis.Address(), "--lobby-timeout", "2"});
    ServerProcess b({"--redis", redis.Address(), "--lobby-timeout", "2"});

    // Host on A: allocation, join code, public lobby.
    Player host = SignIn(a.Port());
    auto alloc = Http(a.Port(), "POST", "/v1/allocations", json{{"maxConnections", 2}}, host.token).body;
    std::string joinCode =
        Http(a.Port(), "GET", "/v1/allocations/" + alloc["allocationId"].get<std::string>() + "/join-code",
             "", host.token)
            .body["joinCode"];
    auto lobby = Http(a.Port(), "POST", "/v1/lobbies", MatchLobby("shared-1", false, joinCode), host.token);
    ASSERT_EQ(lobby.status, 201) << lobby.text;
    std::string id = lobby.body["id"];
    RelayClient hostRelay;
    ASSERT_EQ(hostRelay.ConnectAndBind(alloc), 0u);

    // Guest on B, signed in there: finds, joins, and is sent to A's relay.
    Player guest = SignIn(b.Port());
    auto found = Http(b.Port(), "POST", "/v1/lobbies/query", MatchQuery("shared-1"), guest.token);
    ASSERT_EQ(found.body["results"].size(), 1u) << found.text;
    EXPECT_EQ(found.body["results"][0]["id"], id);
    auto joined = Http(b.Port(), "POST", "/v1/lobbies/" + id + "/join", "", guest.token);
    ASSERT_EQ(joined.status, 200) << joined.text;
    auto guestAlloc = Http(b.Port(), "POST", "/v1/allocations/join",
                           json{{"joinCode", joined.body["data"]["j"]["value"]}}, guest.token);
    ASSERT_EQ(guestAlloc.status, 200) << guestAlloc.text;
    EXPECT_EQ(guestAlloc.body["relayServer"]["port"], a.Port());

    // Binding at B, which does not hold the allocation, is refused with where to go.
    {
        RelayClient wrong;
        ASSERT_TRUE(wrong.Connect("127.0.0.1", b.Port()));
        wrong.SendBind(*services::Base64Decode(guestAlloc.body["allocationIdBytes"].get<std::string>()),
                       *services::Base64Decode(guestAlloc.body["connectionData"].get<std::string>()),
                       *services::Base64Decode(guestAlloc.body["key"].get<std::string>()));
        auto f = wrong.Read();
        ASSERT_TRUE(f && f->type == Protocol::FrameType::Error);
        EXPECT_EQ(f->errorCode, static_cast<std::uint16_t>(Protocol::RelayError::WrongRelay));
        EXPECT_NE(f->payload.find(std::to_string(a.Port())), std::string::npos) << f->payload;
    }
    RelayClient guestRelay;
    auto guestId = guestRelay.ConnectAndBind(guestAlloc.body);
    ASSERT_TRUE(guestId);
    auto connected = hostRelay.ReadUntil(Protocol::FrameType::PeerConnected);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->connection, *guestId);
    ASSERT_TRUE(guestRelay.ReadUntil(Protocol::FrameType::PeerConnected));
    hostRelay.SendData(*guestId, "from the host");
    guestRelay.SendData(0, "from the guest");
    auto atGuest = guestRelay.ReadUntil(Protocol::FrameType::Data);
    auto atHost = hostRelay.ReadUntil(Protocol::FrameType::Data);
    ASSERT_TRUE(atGuest && atHost);
    EXPECT_EQ(atGuest->payload, "from the host");
    EXPECT_EQ(atHost->payload, "from the guest");

    // The host locks on A; B sees it. A private lobby made on B is joined by code on A.
    EXPECT_EQ(Http(a.Port(), "PATCH", "/v1/lobbies/" + id, json{{"isLocked", true}}, host.token).status, 200);
    EXPECT_EQ(Http(b.Port(), "GET", "/v1/lobbies/" + id, "", guest.token).body["isLocked"], true);
    Player privateHost = SignIn(b.Port());
    auto priv =
        Http(b.Port(), "POST", "/v1/lobbies", MatchLobby("shared-1", true, "XYZXYZ"), privateHost.token).body;
    Player privateGuest = SignIn(a.Port());
    auto privJoined = Http(a.Port(), "POST", "/v1/lobbies/join-by-code",
                           json{{"lobbyCode", priv["lobbyCode"]}}, privateGuest.token);
    ASSERT_EQ(privJoined.status, 200) << privJoined.text;
    EXPECT_EQ(privJoined.body["data"]["j"]["value"], "XYZXYZ");

    // Stale-lobby expiry holds across instances: heartbeats to A keep one, the other goes on both.
    std::string privPath = "/v1/lobbies/" + priv["id"].get<std::string>();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Http(a.Port(), "POST", "/v1/lobbies/" + id + "/heartbeat", "", host.token).status, 204);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(Http(b.Port(), "GET", "/v1/lobbies/" + id, "", guest.token).status, 200);
    EXPECT_EQ(Http(a.Port(), "GET", privPath, "", privateGuest.token).status, 404);
    EXPECT_EQ(Http(b.Port(), "GET", privPath, "", privateHost.token).status, 404);

    // Deleted on B by the host's token from A: gone everywhere.
    EXPECT_EQ(Http(b.Port(), "DELETE", "/v1/lobbies/" + id, "", host.token).status, 204);
    EXPECT_EQ(Http(a.Port(), "GET", "/v1/lobbies/" + id, "", host.token).status, 404);
    EXPECT_EQ(Http(a.Port(), "GET", "/healthz").status, 200);

    // Without its store an instance says so, and recovers nothing it cannot.
    redis.Stop();
    auto health = Http(a.Port(), "GET", "/healthz");
    EXPECT_EQ(health.status, 503) << health.text;
    auto refused = Http(a.Port(), "POST", "/v1/lobbies", MatchLobby("shared-1", false, "ABCDEF"), host.token);
    EXPECT_EQ(refused.status, 503) << refused.text;
    EXPECT_NE(refused.body.value("detail", "").find("state store"), std::string::npos) << refused.text;
    EXPECT_EQ(a.Terminate(), 0) << a.Log();
}

}  // namespace
}  // namespace ds::test
