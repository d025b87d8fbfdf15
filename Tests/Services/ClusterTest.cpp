// The services on a Redis Cluster of six nodes started here: every call routed to the primary of
// its key's slot, MOVED and ASK followed, and a primary killed in the middle of two matches taken in
// stride while its replica takes over.
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ApiError.h"
#include "ServiceHarness.h"
#include "Store.h"

namespace ds::test {
namespace {

using Protocol::FrameType;

std::vector<std::pair<std::string, int>> SeedList(const RedisCluster& cluster) {
    std::vector<std::pair<std::string, int>> seeds;
    for (int port : cluster.Ports()) {
        seeds.emplace_back("127.0.0.1", port);
    }
    return seeds;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

#define START_CLUSTER(cluster)                                                                      \
    RedisCluster cluster;                                                                           \
    if (!cluster.Available()) {                                                                     \
        GTEST_SKIP() << "redis-server and redis-cli are not installed (tools/setup installs them)"; \
    }                                                                                               \
    ASSERT_TRUE(cluster.Start()) << "the six nodes did not make a cluster"

TEST(Cluster, EveryCallReachesThePrimaryOfItsSlotAndFollowsAskAndMoved) {
    START_CLUSTER(cluster);
    auto store =
        services::MakeRedisClusterStore(SeedList(cluster), 4, services::Millis(2000), services::Millis(8000));

    // Keys spread over every primary; each call finds its key, one at a time and many at once.
    std::vector<std::string> keys;
    std::set<int> primaries;
    for (int i = 0; i < 60; ++i) {
        keys.push_back("k:" + std::to_string(i));
        store->Put(keys.back(), "v" + std::to_string(i), services::Millis(0));
        primaries.insert(cluster.PrimaryOf("ds:" + keys.back()));
    }
    EXPECT_EQ(primaries.size(), 3u) << "the keys lie on all three primaries";
    auto many = store->GetMany(keys);
    ASSERT_EQ(many.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(many[i], "v" + std::to_string(i)) << keys[i];
    }
    EXPECT_FALSE(store->Insert("k:1", "again", services::Millis(0)));
    EXPECT_TRUE(store->Insert("k:new", "first", services::Millis(0)));
    for (int i = 0; i < 5; ++i) {
        store->Modify("counter", [](const std::optional<std::string>& v) {
            return services::Mutation::Replace(std::to_string(v ? std::stoi(*v) + 1 : 1));
        });
    }
    EXPECT_EQ(store->Get("counter"), "5");
    store->SetAdd("set", "a");
    store->SetAdd("set", "b");
    EXPECT_EQ(store->SetSize("set"), 2u);
    EXPECT_EQ(store->TakeTokens("bucket", 2, 0.01, 1), 0);
    EXPECT_EQ(store->TakeTokens("bucket", 2, 0.01, 1), 0);
    EXPECT_GT(store->TakeTokens("bucket", 2, 0.01, 1), 0) << "the bucket is empty";
    store->ExpireMany(keys, services::Millis(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& v : store->GetMany(keys)) {
        EXPECT_FALSE(v) << "every key expired";
    }
    EXPECT_TRUE(store->Healthy());

    // A slot migrating from one primary to another: the source answers ASK for a key it does not
    // hold, and the key is written and read on the target.
    const std::string stored = "ds:moving";
    const std::string slot = Trim(cluster.Command(cluster.Ports()[0], {"CLUSTER", "KEYSLOT", stored}));
    const int source = cluster.PrimaryOf(stored);
    int target = 0;
    for (int p : primaries) {
        if (p != source) {
            target = p;
        }
    }
    ASSERT_NE(target, 0);
    const std::string sourceId = Trim(cluster.Command(source, {"CLUSTER", "MYID"}));
    const std::string targetId = Trim(cluster.Command(target, {"CLUSTER", "MYID"}));
    ASSERT_EQ(Trim(cluster.Command(target, {"CLUSTER", "SETSLOT", slot, "IMPORTING", sourceId})), "OK");
    ASSERT_EQ(Trim(cluster.Command(source, {"CLUSTER", "SETSLOT", slot, "MIGRATING", targetId})), "OK");
    store->Put("moving", "here", services::Millis(0));
    // The source does not hold it: it answers ASK (or 0) for the key.
    EXPECT_NE(Trim(cluster.Command(source, {"EXISTS", stored})), "1")
        << "written on the target, not the source";
    EXPECT_EQ(store->Get("moving"), "here") << "read on the target after ASK";

    // The slot now belongs to the target: the source answers MOVED and the client follows.
    for (int p : cluster.Ports()) {
        cluster.Command(p, {"CLUSTER", "SETSLOT", slot, "NODE", targetId});
    }
    EXPECT_EQ(store->Get("moving"), "here") << "read after MOVED";
    EXPECT_EQ(cluster.PrimaryOf(stored), target);
}

TEST(Cluster, TwoInstancesFinishAPrivateAndAPublicMatchThroughAPrimaryFailover) {
    START_CLUSTER(cluster);
    ServerProcess a({"--redis-cluster", cluster.Seeds(), "--no-request-log", "--relay-resume-window", "20"});
    ServerProcess b({"--redis-cluster", cluster.Seeds(), "--no-request-log", "--relay-resume-window", "20"});

    // A public match made on A and joined on B, and a private one made on B and joined by code on A.
    struct Side {
        Player player;
        json alloc;
        std::unique_ptr<RelayClient> relay = std::make_unique<RelayClient>();
        std::uint32_t id = 0;
    };
    struct TestMatch {
        Side host, guest;
        std::string lobby;
        int hostPort = 0;
    };
    auto open = [](int hostPort, int guestPort, bool isPrivate, const std::string& version) {
        TestMatch m;
        m.hostPort = hostPort;
        m.host.player = SignIn(hostPort);
        m.host.alloc =
            Http(hostPort, "POST", "/v1/allocations", json{{"maxConnections", 2}}, m.host.player.token).body;
        std::string code =
            Http(hostPort, "GET",
                 "/v1/allocations/" + m.host.alloc["allocationId"].get<std::string>() + "/join-code", "",
                 m.host.player.token)
                .body["joinCode"];
        auto lobby =
            Http(hostPort, "POST", "/v1/lobbies", MatchLobby(version, isPrivate, code), m.host.player.token);
        EXPECT_EQ(lobby.status, 201) << lobby.text;
        m.lobby = lobby.body.value("id", "");
        EXPECT_EQ(m.host.relay->ConnectAndBind(m.host.alloc), 0u);
        m.guest.player = SignIn(guestPort);
        std::string joinCode = code;
        if (!isPrivate) {
            auto found =
                Http(guestPort, "POST", "/v1/lobbies/query", MatchQuery(version), m.guest.player.token);
            EXPECT_EQ(found.body["results"].size(), 1u) << found.text;
            auto joined =
                Http(guestPort, "POST", "/v1/lobbies/" + m.lobby + "/join", "", m.guest.player.token);
            EXPECT_EQ(joined.status, 200) << joined.text;
            joinCode = joined.body["data"]["j"]["value"];
        }
        m.guest.alloc = Http(guestPort, "POST", "/v1/allocations/join", json{{"joinCode", joinCode}},
                             m.guest.player.token)
                            .body;
        auto id = m.guest.relay->ConnectAndBind(m.guest.alloc);
        EXPECT_TRUE(id);
        m.guest.id = id.value_or(0);
        EXPECT_TRUE(m.host.relay->ReadUntil(FrameType::PeerConnected));
        EXPECT_TRUE(m.guest.relay->ReadUntil(FrameType::PeerConnected));
        return m;
    };
    // Moves one way and the other, each seen by the other side.
    auto exchange = [](TestMatch& m, const std::string& tag) {
        m.host.relay->SendData(m.guest.id, "host " + tag);
        auto atGuest = m.guest.relay->ReadUntil(FrameType::Data, 10s);
        ASSERT_TRUE(atGuest) << tag;
        EXPECT_EQ(atGuest->payload, "host " + tag);
        m.guest.relay->SendData(0, "guest " + tag);
        auto atHost = m.host.relay->ReadUntil(FrameType::Data, 10s);
        ASSERT_TRUE(atHost) << tag;
        EXPECT_EQ(atHost->payload, "guest " + tag);
    };
    TestMatch open1 = open(a.Port(), b.Port(), false, "cluster-1");
    TestMatch private1 = open(b.Port(), a.Port(), true, "cluster-1");
    ASSERT_FALSE(HasFailure());
    exchange(open1, "before");
    exchange(private1, "before");

    // The primary that holds the public lobby dies; its replica takes over.
    const int dead = cluster.PrimaryOf("ds:lobby:" + open1.lobby);
    ASSERT_NE(dead, 0);
    ASSERT_TRUE(cluster.Kill(dead));
    exchange(open1, "during");  // the relay forwards without the store
    exchange(private1, "during");
    ASSERT_TRUE(cluster.WaitForFailover("ds:lobby:" + open1.lobby, dead)) << "the replica took over";

    // The store answers again from the new primary: the lobby is there and changes.
    HttpResult locked;
    for (int i = 0; i < 40 && locked.status != 200; ++i) {
        locked = Http(open1.hostPort, "PATCH", "/v1/lobbies/" + open1.lobby, json{{"isLocked", true}},
                      open1.host.player.token);
        if (locked.status != 200) {
            std::this_thread::sleep_for(250ms);
        }
    }
    EXPECT_EQ(locked.status, 200) << locked.text;
    EXPECT_EQ(
        Http(b.Port(), "GET", "/v1/lobbies/" + open1.lobby, "", open1.guest.player.token).body["isLocked"],
        true);

    // Each guest's link drops after the failover and resumes into its place: at most a resume.
    for (TestMatch* m : {&open1, &private1}) {
        m->guest.relay = std::make_unique<RelayClient>();
        auto again = m->guest.relay->ConnectAndBind(m->guest.alloc);
        ASSERT_TRUE(again) << "the resume after the failover was refused: "
                           << m->guest.relay->LastError().payload;
        EXPECT_EQ(*again, m->guest.id);
        m->host.relay->ReadUntil(FrameType::PeerBack, 10s);
    }
    exchange(open1, "after");
    exchange(private1, "after");
    for (TestMatch* m : {&open1, &private1}) {
        EXPECT_EQ(Http(m->hostPort, "DELETE", "/v1/lobbies/" + m->lobby, "", m->host.player.token).status,
                  204);
    }
    EXPECT_TRUE(a.Alive() && b.Alive()) << "no instance exits on a failover";
}

}  // namespace
}  // namespace ds::test
