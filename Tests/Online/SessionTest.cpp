// The session's life against fake services: events in order, the failure classification with its
// one renewed sign-in, the host noticing its joiner, leaving, and the lobby client's loops.
#include <string>
#include <vector>

#include "Scripts/AuthenticationService.h"
#include "Tests/Online/OnlineFixture.h"

namespace {

using Ev = MyNetworkManagerBase::NetworkEvents;

std::string Names(const std::vector<Ev>& events) {
    static const char* names[] = {"ServerConnected", "WrongCode", "ClientConnected", "Waiting",
                                  "ClearMessage",    "Searching", "NoConnection",    "Error"};
    std::string s;
    for (Ev e : events) {
        s += (s.empty() ? "" : " ") + std::string(names[static_cast<int>(e)]);
    }
    return s;
}

class Session : public OnlineFixture {};

TEST_F(Session, StartUpSignsInOnce) {
    EXPECT_EQ(fake->Count("init"), 1);
    EXPECT_EQ(fake->Count("signIn"), 1);
    EXPECT_EQ(Authentication::PlayerId(), "player-1");
    EXPECT_EQ(net->thisVersionNumber, runtime->versionText);
    EXPECT_EQ(runtime->sleepTimeout, -1);
}

// Each Play reports its progress in this order; a failure is classified by its lower-cased text:
// "destination host" (query), "unauthorized" (query, join: one renewed sign-in, then the whole
// process again), "authentication" (create: one renewed sign-in; anything else is silent).
TEST_F(Session, EventsAndFailureClassification) {
    struct Case {
        const char* name;
        bool isLan;
        std::string code;
        bool lobbyOpen;  // the query finds one lobby
        std::vector<std::pair<std::string, std::string>> failures;
        std::string events;
        int signIns;  // after the one at start-up
        std::string lastOp;
    } cases[] = {
        {"private host", true, "", false, {}, "ClearMessage Waiting", 0, "startHost"},
        {"private join", true, "ABCDEF", false, {}, "ClearMessage ClientConnected", 0, "startClient"},
        {"public, none open: host", false, "", false, {}, "Searching Waiting", 0, "startHost"},
        {"public, one open: join", false, "", true, {}, "Searching ClientConnected", 0, "startClient"},
        {"query: destination host in any case",
         false,
         "",
         false,
         {{"query", "Cannot reach DESTINATION Host 127.0.0.1:8080"}},
         "Searching NoConnection",
         0,
         ""},
        {"query: unauthorized once renews and restarts",
         false,
         "",
         false,
         {{"query", "Unauthorized: authentication failed: the token has expired"}},
         "Searching Searching Waiting",
         1,
         "startHost"},
        {"query: unauthorized twice gives Error",
         false,
         "",
         false,
         {{"query", "unauthorized: authentication failed: a"},
          {"query", "unauthorized: authentication failed: b"}},
         "Searching Searching Error",
         1,
         "shutdown"},
        {"query: other failure",
         false,
         "",
         false,
         {{"query", "the state store is unreachable"}},
         "Searching Error",
         0,
         "shutdown"},
        {"join: wrong code",
         true,
         "ZZZZZZ",
         false,
         {{"joinByCode", "no lobby has this lobby code"}},
         "ClearMessage WrongCode",
         0,
         "shutdown"},
        {"join: public join failure is WrongCode too",
         false,
         "",
         true,
         {{"joinById", "the lobby is full"}},
         "Searching WrongCode",
         0,
         "shutdown"},
        {"join: relay join failure",
         true,
         "ABCDEF",
         false,
         {{"joinAllocation", "no allocation has this join code"}},
         "ClearMessage WrongCode",
         0,
         "shutdown"},
        {"join: unauthorized renews once",
         true,
         "ABCDEF",
         false,
         {{"joinByCode", "unauthorized: authentication failed: the token has expired"}},
         "ClearMessage ClearMessage ClientConnected",
         1,
         "startClient"},
        {"join: unauthorized twice gives WrongCode",
         true,
         "ABCDEF",
         false,
         {{"joinByCode", "unauthorized: authentication failed: x"},
          {"joinByCode", "unauthorized: authentication failed: y"}},
         "ClearMessage ClearMessage WrongCode",
         1,
         "shutdown"},
        {"create: authentication renews once",
         true,
         "",
         false,
         {{"createAllocation", "unauthorized: authentication failed: the token has expired"}},
         "ClearMessage ClearMessage Waiting",
         1,
         "startHost"},
        {"create: other failure is silent",
         true,
         "",
         false,
         {{"createLobby", "the state store is unreachable"}},
         "ClearMessage",
         0,
         ""},
        {"create: authentication twice is silent",
         true,
         "",
         false,
         {{"joinCode", "unauthorized: authentication failed: x"},
          {"joinCode", "unauthorized: authentication failed: y"}},
         "ClearMessage ClearMessage",
         1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net->OnLobbyLeft();
        loop->RunFor(0.1);
        events.clear();
        fakeNet->calls.clear();
        fake->failures.clear();
        fake->queryResults.clear();
        if (c.lobbyOpen) {
            fake->queryResults.push_back(fake->JoinedLobby());
        }
        for (const auto& [op, text] : c.failures) {
            fake->Fail(op, text);
        }
        fake->signedIn = true;  // each case starts as after the start-up sign-in
        const int signInsBefore = fake->Count("signIn");
        net->StartProcess(c.isLan, c.code, false);
        loop->RunFor(0.1);
        EXPECT_EQ(Names(events), c.events);
        EXPECT_EQ(fake->Count("signIn") - signInsBefore, c.signIns);
        EXPECT_EQ(fakeNet->calls.empty() ? "" : fakeNet->calls.back(), c.lastOp);
        EXPECT_EQ(net->isLan, c.isLan);
        EXPECT_EQ(net->code, c.code);
        EXPECT_EQ(net->opponentId, 0u);
    }
}

TEST_F(Session, MessageBoxShowsEachEvent) {
    struct Case {
        Ev event;
        std::string text;
    } cases[] = {
        {Ev::ClientConnected, "Connected"},
        {Ev::Waiting, "Waiting for another player..."},
        {Ev::ClearMessage, ""},
        {Ev::Searching, "Searching for players..."},
        {Ev::NoConnection, "No internet connection"},
        {Ev::WrongCode, "Wrong code"},
        {Ev::Error, "There was an error!"},
    };
    for (const auto& c : cases) {
        game->messageText->text = "before";
        net->NetworkEvent(c.event);
        EXPECT_EQ(game->messageText->text, c.text) << static_cast<int>(c.event);
    }
    // "There was an error!" is not a key: the same in every language.
    services->prefs().SetString("language", "de");
    services->localization().Load("de");
    net->NetworkEvent(Ev::Error);
    EXPECT_EQ(game->messageText->text, "There was an error!");
}

TEST_F(Session, PrivateHostShowsTheLobbyCodeNotTheRelayCode) {
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    EXPECT_EQ(game->showJoinCode->text, "GSXUEW");
    EXPECT_TRUE(game->showJoinCode->gameObject()->activeSelf());
    // The lobby as created: its relay join code for members only, the version filterable.
    const Engine::Lobby& l = fake->lastCreate;
    EXPECT_EQ(l.name, "Match");
    EXPECT_EQ(l.maxPlayers, 2);
    EXPECT_TRUE(l.isPrivate);
    EXPECT_EQ(l.data.at("j").value, "K7Q2MZ");
    EXPECT_EQ(l.data.at("j").visibility, Engine::DataVisibility::Member);
    EXPECT_EQ(l.data.at("j").index, Engine::DataIndex::None);
    EXPECT_EQ(l.data.at("v").value, runtime->versionText);
    EXPECT_EQ(l.data.at("v").visibility, Engine::DataVisibility::Public);
    EXPECT_EQ(l.data.at("v").index, Engine::DataIndex::N1);
    EXPECT_EQ(fake->lastMaxConnections, 2);
    EXPECT_EQ(fake->lastRegion, "");
    EXPECT_EQ(fakeTransport->calls, std::vector<std::string>{"hostData"});
    EXPECT_EQ(fakeTransport->data.host, "127.0.0.1");
    EXPECT_EQ(fakeTransport->data.allocationIdBytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fakeTransport->data.isSecure);
}

TEST_F(Session, PublicSearchQueryAndJoin) {
    fake->queryResults.push_back(fake->JoinedLobby());
    net->StartProcess(false, "", false);
    loop->RunFor(0.1);
    const auto& q = fake->lastQuery;
    ASSERT_EQ(q.count, 1);
    ASSERT_EQ(q.filters.size(), 3u);
    EXPECT_EQ(q.filters[0].field, Engine::QueryFilter::Field::AvailableSlots);
    EXPECT_EQ(q.filters[0].value, "1");
    EXPECT_EQ(q.filters[1].field, Engine::QueryFilter::Field::IsLocked);
    EXPECT_EQ(q.filters[1].value, "0");
    EXPECT_EQ(q.filters[2].field, Engine::QueryFilter::Field::N1);
    EXPECT_EQ(q.filters[2].value, runtime->versionText);
    EXPECT_EQ(fake->lastJoinKey, "lobby-9");  // joined by identifier
    EXPECT_EQ(fake->lastJoinCode, "K7Q2MZ");  // the relay join code of entry "j"
    EXPECT_EQ(fakeTransport->calls, std::vector<std::string>{"clientData"});
    EXPECT_EQ(fakeTransport->data.hostConnectionData, (std::vector<uint8_t>{9, 9}));
    // The joiner's handlers are registered at once; the host's when its server starts.
    EXPECT_EQ(fakeNet->handlers.size(), 5u);
    EXPECT_FALSE(game->showJoinCode->gameObject()->activeSelf());
}

// An allocation whose relay is reached through a TLS front: host and joiner hand its secure flag
// and the address a browser must open to the transport.
TEST_F(Session, TheRelayBehindATlsFrontReachesTheTransportAsTheAllocationNamesIt) {
    fake->relayServer = {"play.example", 443, "/relay", true, "wss://play.example/relay"};
    for (bool host : {true, false}) {
        SCOPED_TRACE(host ? "host" : "joiner");
        fakeTransport->data = {};
        net->StartProcess(true, host ? "" : "ABCDEF", false);
        loop->RunFor(0.1);
        EXPECT_EQ(fakeTransport->data.host, "play.example");
        EXPECT_EQ(fakeTransport->data.port, 443);
        EXPECT_TRUE(fakeTransport->data.isSecure);
        EXPECT_EQ(fakeTransport->data.url, "wss://play.example/relay");
        net->OnLobbyLeft();
        loop->RunFor(0.1);
    }
}

TEST_F(Session, JoinedLobbyWithoutRelayCodeIsWrongCode) {
    fake->joinedHasJoinCode = false;
    net->StartProcess(true, "ABCDEF", false);
    loop->RunFor(0.1);
    EXPECT_EQ(Names(events), "ClearMessage WrongCode");
    EXPECT_EQ(fake->Count("joinAllocation"), 0);
}

// On the host, only the notice that makes two connected clients (its own and the joiner) starts
// the match: the opponent is that client, the lobby is locked, then ServerConnected is raised.
TEST_F(Session, ConnectionNoticesOnTheHost) {
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    ASSERT_EQ(fakeNet->clients.size(), 1u);
    EXPECT_EQ(fake->Count("updateLobby"), 0);
    EXPECT_EQ(Names(events), "ClearMessage Waiting");

    fake->Hold("updateLobby");
    fakeNet->Connect(7);
    EXPECT_EQ(net->opponentId, 7u);
    EXPECT_EQ(fake->Count("updateLobby"), 1);
    EXPECT_EQ(Names(events), "ClearMessage Waiting");  // not before the lock has finished
    fake->Release("updateLobby");
    EXPECT_EQ(Names(events), "ClearMessage Waiting ServerConnected");
    ASSERT_NE(LastSent("1"), nullptr);
    EXPECT_EQ(LastSent("1")->to, 7u);

    fakeNet->Connect(8);  // a third client changes nothing
    EXPECT_EQ(net->opponentId, 7u);
    EXPECT_EQ(fake->Count("updateLobby"), 1);

    // A joining device ignores connection notices.
    net->OnLobbyLeft();
    loop->RunFor(0.1);
    net->StartProcess(true, "ABCDEF", false);
    loop->RunFor(0.1);
    fakeNet->clients = {0, 3};
    fakeNet->OnClientConnectedCallback.Raise(3);
    EXPECT_EQ(net->opponentId, 0u);
}

TEST_F(Session, FailedLockStillStartsTheMatch) {
    Engine::LogCapture log;
    fake->Fail("updateLobby", "the lobby is locked and takes no more players");
    HostUntilConnected();
    EXPECT_EQ(events.back(), Ev::ServerConnected);
    EXPECT_TRUE(log.Contains("Failed closing lobby: the lobby is locked and takes no more players"));
}

TEST_F(Session, LockWithoutLobbyLogsAndCompletes) {
    Engine::LogCapture log;
    Engine::Task<void> lock = MatchmakingService::LockLobby();
    EXPECT_TRUE(lock.Done());
    EXPECT_EQ(log.Count(Engine::LogLevel::Warning, "Failed closing lobby: "), 1);
    EXPECT_EQ(fake->Count("updateLobby"), 0);
}

// Leaving shuts the layer down, deletes (host) or leaves (joiner) the lobby, shuts the transport
// down; a second leave finds no lobby and only shuts down again.
TEST_F(Session, LeavingTwice) {
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    EXPECT_EQ(MatchmakingService::GetAvailableSlots(), 1);
    net->OnLobbyLeft();
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("deleteLobby"), 1);
    EXPECT_EQ(fake->Count("removePlayer"), 0);
    EXPECT_EQ(MatchmakingService::GetAvailableSlots(), -1);
    EXPECT_EQ(fakeTransport->calls, (std::vector<std::string>{"hostData", "shutdown"}));
    EXPECT_EQ(fakeNet->calls.back(), "shutdown");

    net->OnLobbyLeft();
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("deleteLobby"), 1);
    EXPECT_EQ(fake->Count("removePlayer"), 0);
    EXPECT_EQ(fakeTransport->calls, (std::vector<std::string>{"hostData", "shutdown", "shutdown"}));

    // A joiner removes only itself.
    net->StartProcess(true, "ABCDEF", false);
    loop->RunFor(0.1);
    net->OnLobbyLeft();
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("removePlayer"), 1);
    EXPECT_EQ(fake->removedPlayer, Authentication::PlayerId());
}

// Back and the other device's disconnection may both leave before the services answer: the lobby
// is deleted once.
TEST_F(Session, TwoLeavesAtOnceDeleteTheLobbyOnce) {
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    fake->Hold("deleteLobby");
    net->OnLobbyLeft();
    net->OnLobbyLeft();
    loop->RunFor(0.1);
    fake->Release("deleteLobby");
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("deleteLobby"), 1);
    EXPECT_EQ(MatchmakingService::GetAvailableSlots(), -1);

    // The next match's lobby is deleted in its turn.
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    net->OnLobbyLeft();
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("deleteLobby"), 2);
}

TEST_F(Session, LeavingWithTheNetworkingLayerGone) {
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    online.network.reset();
    net->OnLobbyLeft();
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("deleteLobby"), 1);
    EXPECT_EQ(MatchmakingService::GetAvailableSlots(), -1);
    EXPECT_EQ(fakeTransport->calls.back(), "shutdown");
}

TEST_F(Session, FailedDeleteIsLoggedAndForgotten) {
    Engine::LogCapture log;
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    fake->Fail("deleteLobby", "no lobby has this identifier");
    net->OnLobbyLeft();
    loop->RunFor(0.1);
    EXPECT_TRUE(log.Contains("no lobby has this identifier"));
    EXPECT_EQ(MatchmakingService::GetAvailableSlots(), -1);
}

// A create that completes after the player has left starts nothing and gives its lobby up.
TEST_F(Session, LateCreateAfterLeavingIsUndone) {
    fake->Hold("createLobby");
    net->StartProcess(true, "", false);
    net->OnLobbyLeft();
    loop->RunFor(0.1);
    fake->Release("createLobby");
    loop->RunFor(0.1);
    EXPECT_EQ(Names(events), "ClearMessage");
    EXPECT_EQ(fakeNet->calls, std::vector<std::string>{"shutdown"});
    EXPECT_EQ(fake->Count("deleteLobby"), 1);
    EXPECT_EQ(MatchmakingService::GetAvailableSlots(), -1);
}

// The host's heartbeat goes out at once and every 15 s; both devices refresh 2 s after the
// creation or join and every 2 s after; leaving stops both loops before their next call.
TEST_F(Session, HeartbeatAndRefreshLoops) {
    net->StartProcess(true, "", false);
    runtime->Frame(0.01);
    EXPECT_EQ(fake->Count("heartbeat"), 1);
    EXPECT_EQ(fake->Count("getLobby"), 0);
    loop->RunFor(1.9);
    EXPECT_EQ(fake->Count("getLobby"), 0);
    loop->RunFor(0.2);
    EXPECT_EQ(fake->Count("getLobby"), 1);
    loop->RunFor(14.0);
    EXPECT_EQ(fake->Count("heartbeat"), 2);
    EXPECT_EQ(fake->Count("getLobby"), 8);
    fake->refreshedSlots = 0;
    loop->RunFor(2.0);
    EXPECT_EQ(MatchmakingService::GetAvailableSlots(), 0);  // replaced by the refresh

    net->OnLobbyLeft();
    loop->RunFor(0.1);
    const int heartbeats = fake->Count("heartbeat"), refreshes = fake->Count("getLobby");
    loop->RunFor(40);
    EXPECT_EQ(fake->Count("heartbeat"), heartbeats);
    EXPECT_EQ(fake->Count("getLobby"), refreshes);

    // A joiner sends no heartbeat; a failed refresh ends its loop.
    net->StartProcess(true, "ABCDEF", false);
    loop->RunFor(2.1);
    EXPECT_EQ(fake->Count("heartbeat"), heartbeats);
    EXPECT_EQ(fake->Count("getLobby"), refreshes + 1);
    fake->Fail("getLobby", "no lobby has this identifier");
    loop->RunFor(10);
    EXPECT_EQ(fake->Count("getLobby"), refreshes + 2);
}

TEST_F(Session, AuthenticationLogin) {
    // Already signed in: no new sign-in, the identifier stays, the manager's process restarts.
    net->isLan = true;
    net->code = "";
    net->StartProcess(true, "", false);  // a session to restart
    loop->RunFor(0.1);
    events.clear();
    Engine::Forget(Authentication::Login(net));
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("signIn"), 1);
    EXPECT_EQ(Authentication::PlayerId(), "player-1");
    EXPECT_EQ(Names(events), "ClearMessage Waiting");

    // Without a manager: signs in when needed, restarts nothing.
    fake->signedIn = false;
    events.clear();
    Engine::Forget(Authentication::Login(nullptr));
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("signIn"), 2);
    EXPECT_EQ(fake->Count("init"), 1);
    EXPECT_TRUE(events.empty());

    // A failed sign-in passes on and restarts nothing.
    Engine::LogCapture log;
    fake->signedIn = false;
    fake->Fail("signIn", "cannot reach destination host");
    Engine::Forget(Authentication::Login(net));
    loop->RunFor(0.1);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(log.Contains("destination host"));
}

}  // namespace

namespace {
// A renewed sign-in while the start-up one is still under way waits for it: one player, not two.
// Play pressed while the start-up sign-in is still on its way sends nothing before it has
// finished (a call without a token would be refused and the sign-in made again); Play after a
// start-up sign-in that failed signs in first.
TEST_F(Session, TheFirstCallWaitsForTheSignIn) {
    fake->signedIn = false;
    fake->Hold("signIn");
    Engine::Forget(Authentication::Login(nullptr));  // as at start-up
    net->StartProcess(false, "", false);
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("query"), 0);
    fake->Release("signIn");
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("signIn"), 2);  // the fixture's, and this start's one
    EXPECT_EQ(fake->Count("query"), 1);
    EXPECT_EQ(Names(events), "Searching Waiting");

    net->OnLobbyLeft();
    loop->RunFor(0.1);
    fake->signedIn = false;  // the start-up sign-in failed
    events.clear();
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("signIn"), 3);
    EXPECT_EQ(Names(events), "ClearMessage Waiting");
}

TEST_F(Session, OneSignInAtATime) {
    net->StartProcess(true, "", false);  // a session for the renewed sign-in to restart
    loop->RunFor(0.1);
    fake->signedIn = false;
    fake->Hold("signIn");
    Engine::Forget(Authentication::Login(nullptr));
    Engine::Forget(Authentication::Login(net));
    EXPECT_EQ(fake->Count("signIn"), 2);  // the start-up one, and one more
    events.clear();
    fake->Release("signIn");
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("signIn"), 2);
    EXPECT_EQ(Authentication::PlayerId(), "player-2");
    EXPECT_EQ(Names(events), "ClearMessage Waiting") << "the waiting login restarted the process";
}
}  // namespace
