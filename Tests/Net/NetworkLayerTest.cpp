// The networking layer over a real relay, wired as the app wires it: named messages both ways with
// their payloads, the notifications in their order, leaving, the link lost for good, and messages
// from the other device that the layer must refuse.
#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "NetFixture.h"
#include "Platform/Net/DesktopOnline.h"
#include "ServiceHarness.h"

namespace ds::nettest {
namespace {

using Platform::Net::DesktopOnline;

// Builds a payload in the form TryReadText reads back: the text's length, then its bytes.
Engine::FastBufferWriter Text(const std::string& s, std::size_t capacity = Engine::FixedText::Short) {
    Engine::FastBufferWriter w(1100);
    w.WriteText(Engine::FixedText(s, capacity));
    return w;
}

// One player's whole online stack with a record of what its network layer reported. The callbacks
// hold this, so a Device has to stay where it was built.
struct Device {
    explicit Device(Engine::Runtime& rt, int port) : online(rt, "http://127.0.0.1:" + std::to_string(port)) {
        auto& net = *online.Services().network;
        net.OnServerStarted.Subscribe([this] { events.push_back("server started"); });
        net.OnClientConnectedCallback.Subscribe(
            [this](Engine::ClientId id) { events.push_back("connected " + std::to_string(id)); });
        net.OnClientDisconnectCallback.Subscribe(
            [this](Engine::ClientId id) { events.push_back("disconnected " + std::to_string(id)); });
        // The suffix separates a device's own lost link from the other side's: "away 0 own"
        // against "away 0".
        net.OnPeerAway.Subscribe([this](Engine::ClientId id, bool own) {
            events.push_back("away " + std::to_string(id) + (own ? " own" : ""));
        });
        net.OnPeerBack.Subscribe(
            [this](Engine::ClientId id) { events.push_back("back " + std::to_string(id)); });
        // The same handler serves both names and writes the name into its record, as in "1:Ann
        // from 0". Capturing the pointer is enough, since it points to a string literal.
        for (const char* name : {"1", "4"}) {
            net.RegisterNamedMessageHandler(
                name, [this, name](Engine::ClientId from, Engine::FastBufferReader& r) {
                    std::string text;
                    // A payload that does not read as text leaves no entry, so a test waiting for
                    // it runs into its timeout.
                    if (r.TryReadText(Engine::FixedText::Short, text)) {
                        got.push_back(std::string(name) + ":" + text + " from " + std::to_string(from));
                    }
                });
        }
    }
    // Compares whole entries, so "connected 0" is not found inside "disconnected 0".
    bool Saw(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    DesktopOnline online;
    std::vector<std::string> events;
    std::vector<std::string> got;
};

class NetworkLayerTest : public ::testing::Test {
  protected:
    // One server process serves the whole suite. Tests therefore share its state, and a test that
    // has to stop the services starts its own.
    static void SetUpTestSuite() { server_ = new test::ServerProcess({"--no-request-log"}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static int Port() { return server_->Port(); }

    // Signs both in and gives each its relay data, as the lobby client does.
    void Meet(Device& host, Device& guest) {
        // The order matters: the join code is asked for with the allocation's id, and the guest
        // joins with that code. A failed ASSERT here leaves only Meet, and the calling test
        // carries on. Nothing is connected yet; the devices only hold what StartHost and
        // StartClient need.
        auto& hs = host.online.Services();
        auto& gs = guest.online.Services();
        ASSERT_EQ(AwaitVoid(rt, hs.authentication->SignInAnonymouslyAsync()).error, "");
        ASSERT_EQ(AwaitVoid(rt, gs.authentication->SignInAnonymouslyAsync()).error, "");
        auto a = Await(rt, hs.relay->CreateAllocationAsync(2));
        ASSERT_EQ(a.error, "");
        auto code = Await(rt, hs.relay->GetJoinCodeAsync(a.value->allocationId));
        auto j = Await(rt, gs.relay->JoinAllocationAsync(*code.value));
        ASSERT_EQ(j.error, "");
        EXPECT_EQ(j.value->hostConnectionData, a.value->connectionData);
        hs.transport->SetHostRelayData(Engine::RelayDataOf(*a.value));
        // The guest's data also names the host's connection data, taken from the join's answer,
        // which was checked above to match what the host was given.
        auto clientData = Engine::RelayDataOf(*j.value);
        clientData.hostConnectionData = j.value->hostConnectionData;
        gs.transport->SetClientRelayData(clientData);
    }

    // New for each test, unlike the server. Both devices of a test share it, so pumping for one
    // also advances the other.
    Engine::Runtime rt;
    static inline test::ServerProcess* server_ = nullptr;
};

// Follows one session from start to leaving: the roles, the notices on each side, a message each
// way, the sends that are refused, and a last move sent just before the guest shuts down.
TEST_F(NetworkLayerTest, NamedMessagesTravelBothWaysAndTheNoticesComeInOrder) {
    Device host(rt, Port()), guest(rt, Port());
    Meet(host, guest);
    auto& hn = *host.online.Services().network;
    auto& gn = *guest.online.Services().network;
    EXPECT_FALSE(gn.StartHost()) << "client relay data does not start a host";
    ASSERT_TRUE(hn.StartHost());
    // Waiting for the host's own connection before the guest starts makes the next check exact:
    // the list holds client 0 and nobody else.
    ASSERT_TRUE(PumpUntil(rt, [&] { return host.Saw("connected 0"); }));
    EXPECT_EQ(hn.ConnectedClientsIds(), std::vector<Engine::ClientId>{0});
    ASSERT_TRUE(gn.StartClient());
    EXPECT_FALSE(gn.IsServer());
    // Three host events are the server start, its own connection and the joiner's. Waiting for the
    // third means the joiner is known before its id is read below.
    ASSERT_TRUE(PumpUntil(rt, [&] { return host.events.size() == 3 && guest.Saw("connected 0"); }));
    // The host stands first in the list, so the joiner is at index 1. Its id is assigned at run
    // time, which is why the expected texts below are built from it.
    Engine::ClientId joiner = hn.ConnectedClientsIds().at(1);
    EXPECT_NE(joiner, 0u);
    EXPECT_EQ(host.events, (std::vector<std::string>{"server started", "connected 0",
                                                     "connected " + std::to_string(joiner)}));
    EXPECT_EQ(guest.events, std::vector<std::string>{"connected 0"});
    // The list of clients is filled on the host only; a connected guest still sees it empty.
    EXPECT_TRUE(gn.ConnectedClientsIds().empty());

    // The host addresses the joiner by its id, and the guest addresses the host as 0. The
    // different names and texts show that each message reached the right handler on the right
    // side.
    hn.SendNamedMessage("1", joiner, Text("Ann"));
    gn.SendNamedMessage("4", 0, Text("1,27"));
    // The move of player 1 laying tile 27 travels as exactly these payload bytes.
    Engine::FastBufferWriter move = Text("1,27");
    // Four bytes of length, lowest first, then the characters: 4 gives 04 00 00 00, and "1,27"
    // gives 31 2C 32 37. A change in this layout would stop devices from understanding each other.
    EXPECT_EQ(move.Bytes(), (std::vector<uint8_t>{0x04, 0, 0, 0, 0x31, 0x2C, 0x32, 0x37}));
    ASSERT_TRUE(PumpUntil(rt, [&] { return !host.got.empty() && !guest.got.empty(); }));
    EXPECT_EQ(guest.got, std::vector<std::string>{"1:Ann from 0"});
    EXPECT_EQ(host.got, std::vector<std::string>{"4:1,27 from " + std::to_string(joiner)});

    // Refused at once: an unknown client, a message too large for the relay.
    EXPECT_THROW(hn.SendNamedMessage("4", joiner + 1, Text("x")), Engine::OperationError);
    // The writer has room for 5000 bytes, so the 4500 fit in it and the refusal comes from the
    // send, not from the writer.
    Engine::FastBufferWriter huge(5000);
    std::vector<uint8_t> bytes(4500, 'x');
    huge.TryWriteBytes(bytes.data(), bytes.size());
    EXPECT_THROW(hn.SendNamedMessage("4", joiner, huge), Engine::OperationError);

    // The joiner leaves after a last move: it arrives, then the host hears the leaving.
    gn.SendNamedMessage("4", 0, Text("1,3"));
    // Follows the send with no frame between them, so the move may still be queued when the
    // shut-down begins. The guest stops listening at once, but the host learns of it only as
    // frames run.
    gn.Shutdown();
    EXPECT_FALSE(gn.IsListening());
    ASSERT_TRUE(PumpUntil(rt, [&] { return host.Saw("disconnected " + std::to_string(joiner)); }));
    // The wait above ended on the disconnect, so finding the move here shows that it was handled
    // no later than the leaving.
    EXPECT_EQ(host.got.back(), "4:1,3 from " + std::to_string(joiner));
    EXPECT_EQ(hn.ConnectedClientsIds(), std::vector<Engine::ClientId>{0});
    // After its own shut-down the guest can no longer send, not even to the host's fixed id 0; the
    // call throws instead of dropping the message silently.
    EXPECT_THROW(gn.SendNamedMessage("4", 0, Text("x")), Engine::OperationError);
    EXPECT_EQ(guest.events, std::vector<std::string>{"connected 0"}) << "no notice of its own shut-down";
}

// A message nobody handles must not disturb the ones after it: it is logged and counted, and the
// next message still arrives.
TEST_F(NetworkLayerTest, MessagesWithoutANameOrAHandlerAreRefusedAndLogged) {
    Device host(rt, Port()), guest(rt, Port());
    Meet(host, guest);
    auto& hn = *host.online.Services().network;
    auto& gn = *guest.online.Services().network;
    ASSERT_TRUE(hn.StartHost());
    ASSERT_TRUE(gn.StartClient());
    ASSERT_TRUE(PumpUntil(rt, [&] { return guest.Saw("connected 0"); }));
    Engine::LogCapture log;
    // Removed on the host only. The guest's next "4" is a well-formed message that finds no
    // handler.
    hn.UnregisterNamedMessageHandler("4");
    gn.SendNamedMessage("4", 0, Text("1,2"));
    // Acts as a marker: messages arrive in order, so once "after" is there the unhandled "4" has
    // already been dealt with, and the checks below need no fixed wait.
    gn.SendNamedMessage("1", 0, Text("after"));
    ASSERT_TRUE(PumpUntil(rt, [&] { return !host.got.empty(); }));
    // Exactly one entry, the marker; the refused message left no trace among the received ones.
    EXPECT_EQ(host.got.size(), 1u);
    EXPECT_TRUE(log.Contains("no handler for message '4'"));
    EXPECT_EQ(host.online.Layer().MessagesRefused(), 1u);
}

// The services stop during a match: each device hears that its link is gone (never a silent hang):
// the host its own id, the joiner its own id or the host's leaving, whichever the relay told first.
TEST_F(NetworkLayerTest, TheServicesStoppingEndsTheLinkOnBothSides) {
    // Its own process, because the test stops it and the suite's server is needed by the other
    // tests. The short resume window is passed at the start, as it is an option of the process.
    test::ServerProcess server({"--no-request-log", "--relay-resume-window", "1"});
    Device host(rt, server.Port()), guest(rt, server.Port());
    {
        auto& hs = host.online.Services();
        auto& gs = guest.online.Services();
        ASSERT_EQ(AwaitVoid(rt, hs.authentication->SignInAnonymouslyAsync()).error, "");
        ASSERT_EQ(AwaitVoid(rt, gs.authentication->SignInAnonymouslyAsync()).error, "");
        auto a = Await(rt, hs.relay->CreateAllocationAsync(2));
        auto code = Await(rt, hs.relay->GetJoinCodeAsync(a.value->allocationId));
        auto j = Await(rt, gs.relay->JoinAllocationAsync(*code.value));
        hs.transport->SetHostRelayData(Engine::RelayDataOf(*a.value));
        gs.transport->SetClientRelayData(Engine::RelayDataOf(*j.value));
    }
    auto& hn = *host.online.Services().network;
    auto& gn = *guest.online.Services().network;
    ASSERT_TRUE(hn.StartHost());
    ASSERT_TRUE(gn.StartClient());
    // Both sides must know each other before the services stop; otherwise this would test a failed
    // connection attempt instead of a lost match.
    ASSERT_TRUE(PumpUntil(rt, [&] { return guest.Saw("connected 0") && host.events.size() == 3; }));
    // The services stop: nothing to come back to.
    server.Terminate();
    // Read before any more frames run, while the id from the binding is still there to
    // dereference.
    std::string guestOwn = "disconnected " + std::to_string(*guest.online.Layer().LocalClientId());
    // Either notice ends the wait, because which one comes first depends on timing. The longer
    // limit leaves room for attempts to reconnect before the link is given up.
    ASSERT_TRUE(PumpUntil(
        rt, [&] { return guest.Saw(guestOwn) || guest.Saw("disconnected 0"); }, 20s));
    ASSERT_TRUE(PumpUntil(
        rt, [&] { return host.Saw("disconnected 0"); }, 20s));
}

}  // namespace
}  // namespace ds::nettest

namespace ds::nettest {
namespace {

// The lobby client as the matchmaking uses it: the lobby's data entries with their visibility and
// index go out and come back, and the query's filters select by them.
TEST_F(NetworkLayerTest, TheLobbyClientCarriesDataEntriesAndQueryFilters) {
    // Only the lobby service is used here, so the devices sign in without Meet and no relay link
    // is started.
    Device host(rt, Port()), guest(rt, Port());
    auto& hs = host.online.Services();
    auto& gs = guest.online.Services();
    ASSERT_EQ(AwaitVoid(rt, hs.core->InitializeAsync()).error, "");
    EXPECT_EQ(hs.core->GetState(), Engine::ServicesCore::State::Initialized);
    ASSERT_EQ(AwaitVoid(rt, hs.authentication->SignInAnonymouslyAsync()).error, "");
    ASSERT_EQ(AwaitVoid(rt, gs.authentication->SignInAnonymouslyAsync()).error, "");
    // The start of the player's id makes this version differ from other players', so the query
    // below does not pick up a lobby that someone else left on the shared server.
    std::string version = "layer-" + hs.authentication->PlayerId().substr(0, 8);
    Engine::CreateLobbyOptions options;
    // The two entries differ on purpose: "j" is for members and has no index, while "v" is public
    // and indexed as S1, so a stranger can search by it.
    options.data["j"] = {"K7Q2MZ", Engine::DataVisibility::Member, Engine::DataIndex::None};
    options.data["v"] = {version, Engine::DataVisibility::Public, Engine::DataIndex::S1};
    auto created = Await(rt, hs.lobbies->CreateLobbyAsync("Match", 2, options));
    ASSERT_EQ(created.error, "");
    EXPECT_EQ(created.value->name, "Match");
    EXPECT_EQ(created.value->hostId, hs.authentication->PlayerId());
    EXPECT_EQ(created.value->lobbyCode.size(), 6u);
    EXPECT_EQ(created.value->data.at("v").index, Engine::DataIndex::S1);

    Engine::QueryLobbiesOptions query;
    query.count = 1;
    // A lobby has to pass all three filters, whose values are texts even for numbers and flags.
    // The last one names the index S1, not the key "v", and so compares with the version stored
    // above.
    query.filters = {{Engine::QueryFilter::Field::AvailableSlots, "1"},
                     {Engine::QueryFilter::Field::IsLocked, "0"},
                     {Engine::QueryFilter::Field::S1, version}};
    auto found = Await(rt, gs.lobbies->QueryLobbiesAsync(query));
    ASSERT_EQ(found.error, "");
    ASSERT_EQ(found.value->size(), 1u);
    // A reference into found, which therefore has to live as long as l is used, down to the last
    // call of the test.
    const Engine::Lobby& l = found.value->front();
    EXPECT_EQ(l.id, created.value->id);
    // Two places less the host, who takes one on creating the lobby.
    EXPECT_EQ(l.availableSlots, 1);
    EXPECT_TRUE(l.lobbyCode.empty());
    EXPECT_EQ(l.data.count("j"), 0u) << "a member-only entry is not shown to a stranger";

    // The guest is now a member, so the answer includes the entry that the query held back, with
    // its visibility unchanged.
    auto joined = Await(rt, gs.lobbies->JoinLobbyByIdAsync(l.id));
    ASSERT_EQ(joined.error, "");
    EXPECT_EQ(joined.value->data.at("j").value, "K7Q2MZ");
    EXPECT_EQ(joined.value->data.at("j").visibility, Engine::DataVisibility::Member);
    EXPECT_EQ(joined.value->players.size(), 2u);
    // Only the lock is set; the other options keep their defaults.
    Engine::UpdateLobbyOptions lock;
    lock.isLocked = true;
    auto locked = Await(rt, hs.lobbies->UpdateLobbyAsync(l.id, lock));
    ASSERT_EQ(locked.error, "");
    EXPECT_TRUE(locked.value->isLocked);
    // The guest takes itself out, using its own player id, while the lobby still exists. The host
    // then keeps the lobby alive and deletes it, and the final request shows the guest that it is
    // gone.
    EXPECT_EQ(AwaitVoid(rt, gs.lobbies->RemovePlayerAsync(l.id, gs.authentication->PlayerId())).error, "");
    EXPECT_EQ(AwaitVoid(rt, hs.lobbies->SendHeartbeatPingAsync(l.id)).error, "");
    EXPECT_EQ(AwaitVoid(rt, hs.lobbies->DeleteLobbyAsync(l.id)).error, "");
    EXPECT_EQ(Await(rt, gs.lobbies->GetLobbyAsync(l.id)).error, "no lobby has this identifier");
}

}  // namespace
}  // namespace ds::nettest
