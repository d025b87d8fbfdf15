// The lobby and allocation services driven the way the game's client drives them, against a real
// server process on loopback.
#include <gtest/gtest.h>

#include "ServiceHarness.h"

namespace ds::test {
namespace {

class LobbyLife : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new ServerProcess({}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static int Port() { return server_->Port(); }
    static inline ServerProcess* server_ = nullptr;
};

std::string Str(const json& j) {
    return j.dump();
}

TEST_F(LobbyLife, PrivateMatchFromCreationToLeaving) {
    Player host = SignIn(Port());
    Player guest = SignIn(Port());
    ASSERT_NE(host.id, guest.id);

    // Host: allocation, its join code, then the lobby carrying the code.
    auto alloc = Http(Port(), "POST", "/v1/allocations", json{{"maxConnections", 2}}, host.token);
    ASSERT_EQ(alloc.status, 201) << alloc.text;
    for (const char* field :
         {"allocationId", "allocationIdBytes", "key", "connectionData", "relayServer", "region"}) {
        EXPECT_TRUE(alloc.body.contains(field)) << "missing " << field << " in " << alloc.text;
    }
    EXPECT_EQ(alloc.body["relayServer"]["host"], "127.0.0.1");
    EXPECT_EQ(alloc.body["relayServer"]["port"], Port());
    auto code =
        Http(Port(), "GET", "/v1/allocations/" + alloc.body["allocationId"].get<std::string>() + "/join-code",
             "", host.token);
    ASSERT_EQ(code.status, 200) << code.text;
    std::string joinCode = code.body["joinCode"];

    auto created = Http(Port(), "POST", "/v1/lobbies", MatchLobby("7.1", true, joinCode), host.token);
    ASSERT_EQ(created.status, 201) << created.text;
    const json& lobby = created.body;
    EXPECT_EQ(lobby["name"], "Match");
    EXPECT_EQ(lobby["maxPlayers"], 2);
    EXPECT_EQ(lobby["availableSlots"], 1);
    EXPECT_EQ(lobby["isPrivate"], true);
    EXPECT_EQ(lobby["isLocked"], false);
    EXPECT_EQ(lobby["hostId"], host.id);
    EXPECT_EQ(lobby["data"]["j"]["value"], joinCode);
    EXPECT_EQ(lobby["data"]["v"]["value"], "7.1");
    std::string lobbyCode = lobby["lobbyCode"];
    EXPECT_EQ(lobbyCode.size(), 6u);
    EXPECT_NE(lobbyCode, joinCode);
    std::string id = lobby["id"];

    // A private lobby is never listed, not even for a matching query.
    auto listed = Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("7.1"), guest.token);
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body["results"].size(), 0u) << listed.text;

    EXPECT_EQ(Http(Port(), "POST", "/v1/lobbies/" + id + "/heartbeat", "", host.token).status, 204);

    // Guest types the code (any letter case) and finds the relay join code among the member data.
    std::string typed = lobbyCode;
    for (auto& c : typed) {
        c = static_cast<char>(std::tolower(c));
    }
    auto joined = Http(Port(), "POST", "/v1/lobbies/join-by-code", json{{"lobbyCode", typed}}, guest.token);
    ASSERT_EQ(joined.status, 200) << joined.text;
    EXPECT_EQ(joined.body["id"], id);
    EXPECT_EQ(joined.body["availableSlots"], 0);
    EXPECT_EQ(joined.body["players"].size(), 2u);
    EXPECT_EQ(joined.body["data"]["j"]["value"], joinCode);

    auto relay = Http(Port(), "POST", "/v1/allocations/join", json{{"joinCode", joinCode}}, guest.token);
    ASSERT_EQ(relay.status, 200) << relay.text;
    EXPECT_EQ(relay.body["hostConnectionData"], alloc.body["connectionData"]);
    EXPECT_EQ(relay.body["relayServer"], alloc.body["relayServer"]);
    EXPECT_NE(relay.body["allocationId"], alloc.body["allocationId"]);
    EXPECT_NE(relay.body["key"], alloc.body["key"]);

    // Refreshes on both sides, the host locks, then each leaves its own way.
    auto refreshed = Http(Port(), "GET", "/v1/lobbies/" + id, "", guest.token);
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(refreshed.body["hostId"], host.id);
    auto locked = Http(Port(), "PATCH", "/v1/lobbies/" + id, json{{"isLocked", true}}, host.token);
    ASSERT_EQ(locked.status, 200) << locked.text;
    EXPECT_EQ(locked.body["isLocked"], true);
    EXPECT_EQ(Http(Port(), "DELETE", "/v1/lobbies/" + id + "/players/" + guest.id, "", guest.token).status,
              204);
    auto afterLeave = Http(Port(), "GET", "/v1/lobbies/" + id, "", host.token);
    EXPECT_EQ(afterLeave.body["players"].size(), 1u) << afterLeave.text;
    EXPECT_EQ(Http(Port(), "DELETE", "/v1/lobbies/" + id, "", host.token).status, 204);
    EXPECT_EQ(Http(Port(), "GET", "/v1/lobbies/" + id, "", host.token).status, 404);
    EXPECT_EQ(
        Http(Port(), "POST", "/v1/lobbies/join-by-code", json{{"lobbyCode", lobbyCode}}, guest.token).status,
        404);
}

TEST_F(LobbyLife, PublicMatchFoundByVersionJoinedByIdentifier) {
    Player host = SignIn(Port());
    Player guest = SignIn(Port());
    Player other = SignIn(Port());
    auto created = Http(Port(), "POST", "/v1/lobbies", MatchLobby("pub-2.0", false, "ABCDEF"), host.token);
    ASSERT_EQ(created.status, 201) << created.text;
    std::string id = created.body["id"];

    // Another version's query never sees it; the same version finds exactly it, without member data.
    auto otherVersion = Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("pub-2.1"), guest.token);
    EXPECT_EQ(otherVersion.body["results"].size(), 0u) << otherVersion.text;
    auto found = Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("pub-2.0"), guest.token);
    ASSERT_EQ(found.status, 200);
    ASSERT_EQ(found.body["results"].size(), 1u) << found.text;
    const json& seen = found.body["results"][0];
    EXPECT_EQ(seen["id"], id);
    EXPECT_FALSE(seen["data"].contains("j")) << "member-only data shown to a non-member: " << Str(seen);
    EXPECT_EQ(seen["data"]["v"]["value"], "pub-2.0");
    EXPECT_TRUE(seen["lobbyCode"].is_null()) << Str(seen);

    auto joined = Http(Port(), "POST", "/v1/lobbies/" + id + "/join", "", guest.token);
    ASSERT_EQ(joined.status, 200) << joined.text;
    EXPECT_EQ(joined.body["data"]["j"]["value"], "ABCDEF");
    // A second join by the same player changes nothing.
    auto again = Http(Port(), "POST", "/v1/lobbies/" + id + "/join", "", guest.token);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body["players"].size(), 2u);

    // Full now: no longer matched by the game's query.
    auto none = Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("pub-2.0"), other.token);
    EXPECT_EQ(none.body["results"].size(), 0u) << none.text;

    // The host removes the guest, the slot opens again, and a lock closes it.
    EXPECT_EQ(Http(Port(), "DELETE", "/v1/lobbies/" + id + "/players/" + guest.id, "", host.token).status,
              204);
    EXPECT_EQ(
        Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("pub-2.0"), other.token).body["results"].size(),
        1u);
    EXPECT_EQ(Http(Port(), "PATCH", "/v1/lobbies/" + id, json{{"isLocked", true}}, host.token).status, 200);
    EXPECT_EQ(
        Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("pub-2.0"), other.token).body["results"].size(),
        0u);

    // The host leaving by removing itself takes the lobby with it.
    EXPECT_EQ(Http(Port(), "DELETE", "/v1/lobbies/" + id + "/players/" + host.id, "", host.token).status,
              204);
    EXPECT_EQ(Http(Port(), "GET", "/v1/lobbies/" + id, "", host.token).status, 404);
}

TEST_F(LobbyLife, QueryFiltersAllHoldAndOldestComesFirst) {
    Player host1 = SignIn(Port());
    Player host2 = SignIn(Port());
    Player searcher = SignIn(Port());
    auto first = Http(Port(), "POST", "/v1/lobbies", MatchLobby("q-1", false, "AAAAAA"), host1.token);
    auto second = Http(Port(), "POST", "/v1/lobbies", MatchLobby("q-1", false, "BBBBBB"), host2.token);
    ASSERT_EQ(first.status, 201);
    ASSERT_EQ(second.status, 201);
    json q = MatchQuery("q-1");
    q["count"] = 10;
    auto both = Http(Port(), "POST", "/v1/lobbies/query", q, searcher.token);
    ASSERT_EQ(both.body["results"].size(), 2u) << both.text;
    EXPECT_EQ(both.body["results"][0]["id"], first.body["id"]);

    // Table: filter set -> number of the two lobbies matched.
    struct Case {
        const char* name;
        json filters;
        std::size_t expected;
    };
    const Case cases[] = {
        {"slots GT 0",
         json::array({{{"field", "availableSlots"}, {"op", "GT"}, {"value", "0"}},
                      {{"field", "S1"}, {"op", "EQ"}, {"value", "q-1"}}}),
         2},
        {"slots EQ 0",
         json::array({{{"field", "availableSlots"}, {"op", "EQ"}, {"value", 0}},
                      {{"field", "S1"}, {"op", "EQ"}, {"value", "q-1"}}}),
         0},
        {"locked",
         json::array({{{"field", "isLocked"}, {"op", "EQ"}, {"value", true}},
                      {{"field", "S1"}, {"op", "EQ"}, {"value", "q-1"}}}),
         0},
        {"S2 absent", json::array({{{"field", "S2"}, {"op", "EQ"}, {"value", "q-1"}}}), 0},
        {"version NE",
         json::array({{{"field", "S1"}, {"op", "NE"}, {"value", "q-1"}},
                      {{"field", "name"}, {"op", "EQ"}, {"value", "nothing-by-this-name"}}}),
         0},
    };
    for (const auto& c : cases) {
        auto r = Http(Port(), "POST", "/v1/lobbies/query", json{{"count", 10}, {"filters", c.filters}},
                      searcher.token);
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.text;
        EXPECT_EQ(r.body["results"].size(), c.expected) << c.name << ": got " << r.text;
    }

    // Changing the indexed value moves the lobby to the new version; unlocking brings it back.
    std::string firstPath = "/v1/lobbies/" + first.body["id"].get<std::string>();
    json newVersion = {{"data", {{"v", {{"value", "q-2"}, {"visibility", "public"}, {"index", "S1"}}}}}};
    ASSERT_EQ(Http(Port(), "PATCH", firstPath, newVersion, host1.token).status, 200);
    auto moved = Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("q-2"), searcher.token);
    ASSERT_EQ(moved.body["results"].size(), 1u) << moved.text;
    EXPECT_EQ(moved.body["results"][0]["id"], first.body["id"]);
    EXPECT_EQ(Http(Port(), "POST", "/v1/lobbies/query", q, searcher.token).body["results"].size(), 1u);
    ASSERT_EQ(Http(Port(), "PATCH", firstPath, json{{"isLocked", true}}, host1.token).status, 200);
    EXPECT_EQ(
        Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("q-2"), searcher.token).body["results"].size(),
        0u);
    ASSERT_EQ(Http(Port(), "PATCH", firstPath, json{{"isLocked", false}}, host1.token).status, 200);
    EXPECT_EQ(
        Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("q-2"), searcher.token).body["results"].size(),
        1u);

    Http(Port(), "DELETE", firstPath, "", host1.token);
    Http(Port(), "DELETE", "/v1/lobbies/" + second.body["id"].get<std::string>(), "", host2.token);
    EXPECT_EQ(
        Http(Port(), "POST", "/v1/lobbies/query", MatchQuery("q-2"), searcher.token).body["results"].size(),
        0u);
}

TEST_F(LobbyLife, EachRefusalLeavesTheLobbyAsItWas) {
    Player host = SignIn(Port());
    Player guest = SignIn(Port());
    Player late = SignIn(Port());
    auto priv = Http(Port(), "POST", "/v1/lobbies", MatchLobby("r-1", true, "CCCCCC"), host.token).body;
    auto full = Http(Port(), "POST", "/v1/lobbies", MatchLobby("r-1", false, "DDDDDD"), host.token).body;
    auto locked = Http(Port(), "POST", "/v1/lobbies", MatchLobby("r-1", false, "EEEEEE"), host.token).body;
    ASSERT_EQ(Http(Port(), "POST", "/v1/lobbies/" + full["id"].get<std::string>() + "/join", "", guest.token)
                  .status,
              200);
    ASSERT_EQ(Http(Port(), "PATCH", "/v1/lobbies/" + locked["id"].get<std::string>(),
                   json{{"isLocked", true}}, host.token)
                  .status,
              200);
    ASSERT_EQ(
        Http(Port(), "POST", "/v1/lobbies/join-by-code", json{{"lobbyCode", priv["lobbyCode"]}}, guest.token)
            .status,
        200);
    std::string p = "/v1/lobbies/" + priv["id"].get<std::string>();
    std::string f = "/v1/lobbies/" + full["id"].get<std::string>();
    std::string l = "/v1/lobbies/" + locked["id"].get<std::string>();

    // Table: who asks what -> status and a word of the error text.
    struct Case {
        const char* name;
        const Player& who;
        const char* method;
        std::string target;
        json body;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {"join a full lobby", late, "POST", f + "/join", nullptr, 409, "full"},
        {"join a locked lobby", late, "POST", l + "/join", nullptr, 409, "locked"},
        {"join a private lobby by identifier", late, "POST", p + "/join", nullptr, 403, "lobby code"},
        {"join by an unknown code",
         late,
         "POST",
         "/v1/lobbies/join-by-code",
         {{"lobbyCode", "ZZZZZZ"}},
         404,
         "code"},
        {"join by a code with look-alikes",
         late,
         "POST",
         "/v1/lobbies/join-by-code",
         {{"lobbyCode", "O0I1L5"}},
         400,
         "lobbyCode"},
        {"join by a short code",
         late,
         "POST",
         "/v1/lobbies/join-by-code",
         {{"lobbyCode", "ABC"}},
         400,
         "lobbyCode"},
        {"join an unknown lobby", late, "POST", "/v1/lobbies/00000000-0000-4000-8000-000000000000/join",
         nullptr, 404, "identifier"},
        {"heartbeat by a guest", guest, "POST", f + "/heartbeat", nullptr, 403, "host"},
        {"lock by a guest", guest, "PATCH", f, {{"isLocked", true}}, 403, "host"},
        {"delete by a guest", guest, "DELETE", f, nullptr, 403, "host"},
        {"guest removes the host", guest, "DELETE", f + "/players/" + host.id, nullptr, 403, "host"},
        {"stranger removes the guest", late, "DELETE", f + "/players/" + guest.id, nullptr, 403, "host"},
        {"remove a non-member", host, "DELETE", f + "/players/" + late.id, nullptr, 404, "not in this lobby"},
        {"get a private lobby as a stranger", late, "GET", p, nullptr, 404, "identifier"},
        {"get an unknown lobby", late, "GET", "/v1/lobbies/nope", nullptr, 404, "identifier"},
    };
    auto before = [&](const std::string& target) { return Http(Port(), "GET", target, "", host.token).body; };
    json snapshot[] = {before(p), before(f), before(l)};
    for (const auto& c : cases) {
        auto r = Http(Port(), c.method, c.target, c.body.is_null() ? "" : c.body.dump(), c.who.token);
        EXPECT_EQ(r.status, c.status) << c.name << ": got " << r.text;
        EXPECT_NE(r.body.value("detail", "").find(c.text), std::string::npos)
            << c.name << ": expected \"" << c.text << "\" in " << r.text;
        EXPECT_EQ(r.body.value("status", 0), c.status) << c.name;
        // Failure texts must never look like a refused token to the client.
        EXPECT_EQ(r.text.find("unauthorized"), std::string::npos) << c.name;
        EXPECT_EQ(r.text.find("authentication"), std::string::npos) << c.name;
    }
    json after[] = {before(p), before(f), before(l)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i], snapshot[i]) << "a refused request changed lobby " << i;
    }
    Http(Port(), "DELETE", p, "", host.token);
    Http(Port(), "DELETE", f, "", host.token);
    Http(Port(), "DELETE", l, "", host.token);
}

TEST_F(LobbyLife, AllocationRefusals) {
    Player host = SignIn(Port());
    Player stranger = SignIn(Port());
    auto alloc = Http(Port(), "POST", "/v1/allocations", json::object(), host.token);
    ASSERT_EQ(alloc.status, 201);
    std::string id = alloc.body["allocationId"];

    struct Case {
        const char* name;
        const char* method;
        std::string target;
        json body;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {"join code of another's allocation", "GET", "/v1/allocations/" + id + "/join-code", nullptr, 403,
         "created"},
        {"join code of an unknown allocation", "GET",
         "/v1/allocations/00000000-0000-4000-8000-000000000000/join-code", nullptr, 404, "identifier"},
        {"join by an unknown join code",
         "POST",
         "/v1/allocations/join",
         {{"joinCode", "ZZZZZZ"}},
         404,
         "join code"},
        {"join by a malformed join code",
         "POST",
         "/v1/allocations/join",
         {{"joinCode", 123456}},
         400,
         "joinCode"},
        {"three connections", "POST", "/v1/allocations", {{"maxConnections", 3}}, 400, "maxConnections"},
        {"zero connections", "POST", "/v1/allocations", {{"maxConnections", 0}}, 400, "maxConnections"},
        {"a region not served", "POST", "/v1/allocations", {{"region", "mars-1"}}, 400, "region"},
    };
    for (const auto& c : cases) {
        auto r = Http(Port(), c.method, c.target, c.body.is_null() ? "" : c.body.dump(), stranger.token);
        EXPECT_EQ(r.status, c.status) << c.name << ": got " << r.text;
        EXPECT_NE(r.body.value("detail", "").find(c.text), std::string::npos)
            << c.name << ": expected \"" << c.text << "\" in " << r.text;
    }
    // The region is optional; the served one is accepted by name.
    EXPECT_EQ(Http(Port(), "POST", "/v1/allocations", json{{"region", "local"}}, host.token).status, 201);
}

}  // namespace
}  // namespace ds::test
