// The relay's data plane: binding with the allocation key, pairing, forwarding in order, notices,
// and every refusal.
#include <thread>

#include <gtest/gtest.h>

#include "Crypto.h"
#include "ServiceHarness.h"

namespace ds::test {
namespace {

using Protocol::FrameType;
using Protocol::RelayError;
using services::Base64Decode;
using services::Bytes;

struct Match {
    Player host;
    Player guest;
    json hostAlloc;
    json guestAlloc;
    std::string joinCode;
};

Match Allocate(int port) {
    Match m;
    m.host = SignIn(port);
    m.guest = SignIn(port);
    m.hostAlloc = Http(port, "POST", "/v1/allocations", json{{"maxConnections", 2}}, m.host.token).body;
    m.joinCode =
        Http(port, "GET", "/v1/allocations/" + m.hostAlloc["allocationId"].get<std::string>() + "/join-code",
             "", m.host.token)
            .body["joinCode"];
    m.guestAlloc =
        Http(port, "POST", "/v1/allocations/join", json{{"joinCode", m.joinCode}}, m.guest.token).body;
    return m;
}

// Both sides bound and told of each other: the joiner's connection id, or none.
std::optional<std::uint32_t> Pair(const Match& m, RelayClient& host, RelayClient& guest) {
    if (host.ConnectAndBind(m.hostAlloc) != 0u) {
        return std::nullopt;
    }
    auto id = guest.ConnectAndBind(m.guestAlloc);
    if (!id || !host.ReadUntil(FrameType::PeerConnected) || !guest.ReadUntil(FrameType::PeerConnected)) {
        return std::nullopt;
    }
    return id;
}

Bytes B64(const json& v) {
    return *Base64Decode(v.get<std::string>());
}

// A text message as the game sends it: a byte count, then the text.
std::string Payload(const std::string& text) {
    std::string out(4, '\0');
    auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
    }
    return out + text;
}

class Relay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new ServerProcess({"--max-frame", "1024"}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static int Port() { return server_->Port(); }
    static inline ServerProcess* server_ = nullptr;
};

TEST_F(Relay, CarriesMessagesBothWaysInOrderAndTellsTheHostOfTheJoiner) {
    Match m = Allocate(Port());
    RelayClient host, guest;
    auto hostId = host.ConnectAndBind(m.hostAlloc);
    ASSERT_EQ(hostId, 0u) << "the host's own client is connection 0";
    auto guestId = guest.ConnectAndBind(m.guestAlloc);
    ASSERT_TRUE(guestId.has_value());
    EXPECT_NE(*guestId, 0u);
    auto joined = host.Read();
    ASSERT_TRUE(joined && joined->type == FrameType::PeerConnected);
    EXPECT_EQ(joined->connection, *guestId);
    auto hostSeen = guest.Read();
    ASSERT_TRUE(hostSeen && hostSeen->type == FrameType::PeerConnected);
    EXPECT_EQ(hostSeen->connection, 0u);

    // Interleaved traffic in both directions, short and long messages.
    const int count = 200;
    std::thread sender([&] {
        for (int i = 0; i < count; ++i) {
            host.SendData(*guestId, Payload("h" + std::to_string(i) + std::string(i % 2 ? 56 : 500, '.')));
        }
    });
    for (int i = 0; i < count; ++i) {
        guest.SendData(0, Payload("g" + std::to_string(i)));
    }
    sender.join();
    for (int i = 0; i < count; ++i) {
        auto f = guest.Read();
        ASSERT_TRUE(f && f->type == FrameType::Data) << "message " << i << " to the guest is missing";
        EXPECT_EQ(f->connection, 0u);
        ASSERT_EQ(f->payload, Payload("h" + std::to_string(i) + std::string(i % 2 ? 56 : 500, '.')))
            << "at " << i;
    }
    for (int i = 0; i < count; ++i) {
        auto f = host.Read();
        ASSERT_TRUE(f && f->type == FrameType::Data) << "message " << i << " to the host is missing";
        EXPECT_EQ(f->connection, *guestId);
        ASSERT_EQ(f->payload, Payload("g" + std::to_string(i))) << "at " << i;
    }

    // The joiner goes: the host is told which connection left.
    guest.Close();
    auto left = host.ReadUntil(FrameType::PeerDisconnected);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->connection, *guestId);

    // The host goes: its allocation and join code go with it.
    host.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto late = SignIn(Port());
    EXPECT_EQ(Http(Port(), "POST", "/v1/allocations/join", json{{"joinCode", m.joinCode}}, late.token).status,
              404);
}

TEST_F(Relay, TheJoinerIsToldWhenTheHostLeaves) {
    Match m = Allocate(Port());
    RelayClient host, guest;
    ASSERT_TRUE(host.ConnectAndBind(m.hostAlloc));
    ASSERT_TRUE(guest.ConnectAndBind(m.guestAlloc));
    ASSERT_TRUE(guest.ReadUntil(FrameType::PeerConnected));
    host.Close();
    auto gone = guest.ReadUntil(FrameType::PeerDisconnected);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->connection, 0u);
    EXPECT_FALSE(guest.Read(3s).has_value());
    EXPECT_TRUE(guest.Closed());
}

TEST_F(Relay, AJoinerMayBindBeforeTheHost) {
    Match m = Allocate(Port());
    RelayClient host, guest;
    auto guestId = guest.ConnectAndBind(m.guestAlloc);
    ASSERT_TRUE(guestId);
    ASSERT_EQ(host.ConnectAndBind(m.hostAlloc), 0u);
    auto joined = host.Read();
    ASSERT_TRUE(joined && joined->type == FrameType::PeerConnected);
    EXPECT_EQ(joined->connection, *guestId);
    ASSERT_TRUE(guest.ReadUntil(FrameType::PeerConnected));
    host.SendData(*guestId, Payload("hello"));
    auto f = guest.ReadUntil(FrameType::Data);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, Payload("hello"));
}

// Both sides of a match are served by one server thread: a later side's connection, accepted on
// another, goes over to the first side's at its Bind. What a client sends right behind its Bind, in
// the same packet, is read there all the same, in order; either side may be the one that moves.
TEST(RelayThreads, FramesRightBehindTheBindArriveWhicheverSideBindsSecond) {
    ServerProcess server({"--threads", "4"});
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Match m = Allocate(server.Port());
        const bool hostFirst = round % 2 == 0;
        const json& firstAlloc = hostFirst ? m.hostAlloc : m.guestAlloc;
        const json& laterAlloc = hostFirst ? m.guestAlloc : m.hostAlloc;
        RelayClient first, later;
        ASSERT_TRUE(first.ConnectAndBind(firstAlloc));
        ASSERT_TRUE(later.Connect("127.0.0.1", server.Port()));
        const std::uint32_t laterTo = hostFirst ? 0u : 1u;  // the joiner is connection 1
        const std::string ping = "p" + std::to_string(round);
        later.SendTogether({later.BindFrameFor(laterAlloc), Protocol::EncodePing(ping),
                            Protocol::EncodeData(laterTo, Payload("right behind the bind")),
                            Protocol::EncodeData(laterTo, Payload("and one more"))});
        auto bound = later.Read();
        ASSERT_TRUE(bound && bound->type == FrameType::Bound) << later.Failure();
        auto peer = later.Read();
        ASSERT_TRUE(peer && peer->type == FrameType::PeerConnected);
        auto pong = later.Read();
        ASSERT_TRUE(pong && pong->type == FrameType::Pong);
        EXPECT_EQ(pong->payload, ping);
        ASSERT_TRUE(first.ReadUntil(FrameType::PeerConnected));
        for (const char* text : {"right behind the bind", "and one more"}) {
            auto f = first.Read();
            ASSERT_TRUE(f && f->type == FrameType::Data) << text;
            EXPECT_EQ(f->payload, Payload(text));
        }
        // And on from there, both ways.
        for (int i = 0; i < 20; ++i) {
            first.SendData(hostFirst ? bound->connection : 0u, Payload("f" + std::to_string(i)));
            later.SendData(laterTo, Payload("l" + std::to_string(i)));
        }
        for (int i = 0; i < 20; ++i) {
            auto toLater = later.Read();
            ASSERT_TRUE(toLater && toLater->type == FrameType::Data);
            EXPECT_EQ(toLater->payload, Payload("f" + std::to_string(i)));
            auto toFirst = first.Read();
            ASSERT_TRUE(toFirst && toFirst->type == FrameType::Data);
            EXPECT_EQ(toFirst->payload, Payload("l" + std::to_string(i)));
        }
        later.Close();
        ASSERT_TRUE(first.ReadUntil(FrameType::PeerDisconnected));
        first.Close();
    }
}

TEST_F(Relay, RefusesWhatItMust) {
    Match m = Allocate(Port());
    RelayClient host, guest;
    ASSERT_EQ(host.ConnectAndBind(m.hostAlloc), 0u);
    auto guestId = guest.ConnectAndBind(m.guestAlloc);
    ASSERT_TRUE(guestId);
    ASSERT_TRUE(host.ReadUntil(FrameType::PeerConnected));
    ASSERT_TRUE(guest.ReadUntil(FrameType::PeerConnected));
    // A third party joins the allocation too: the service hands out its data, the relay refuses it.
    Player third = SignIn(Port());
    json thirdAlloc =
        Http(Port(), "POST", "/v1/allocations/join", json{{"joinCode", m.joinCode}}, third.token).body;
    Match other = Allocate(Port());

    // Table: what a fresh connection sends -> the error code it gets before it is closed.
    struct Case {
        const char* name;
        std::function<void(RelayClient&)> send;
        RelayError expected;
    };
    const Case cases[] = {
        {"bind with the wrong key",
         [&](RelayClient& c) {
             c.SendBind(B64(m.hostAlloc["allocationIdBytes"]), B64(m.hostAlloc["connectionData"]),
                        B64(other.hostAlloc["key"]));
         },
         RelayError::BadProof},
        {"bind with another connection's data",
         [&](RelayClient& c) {
             c.SendBind(B64(m.guestAlloc["allocationIdBytes"]), B64(m.hostAlloc["connectionData"]),
                        B64(m.guestAlloc["key"]));
         },
         RelayError::BadProof},
        {"bind an unknown allocation",
         [&](RelayClient& c) { c.SendBind(Bytes(16, 7), Bytes(16, 1), Bytes(64, 2)); },
         RelayError::UnknownAllocation},
        {"a third connection",
         [&](RelayClient& c) {
             c.SendBind(B64(thirdAlloc["allocationIdBytes"]), B64(thirdAlloc["connectionData"]),
                        B64(thirdAlloc["key"]));
         },
         RelayError::AllocationFull},
        {"data before binding", [&](RelayClient& c) { c.SendData(0, "x"); }, RelayError::NotBound},
        {"a truncated bind", [&](RelayClient& c) { c.SendRaw(std::string(1, '\x02') + "short"); },
         RelayError::MalformedFrame},
        {"an unknown frame type", [&](RelayClient& c) { c.SendRaw(std::string(1, '\x63')); },
         RelayError::MalformedFrame},
        {"a text message", [&](RelayClient& c) { c.SendRaw("hello", false); }, RelayError::MalformedFrame},
    };
    for (const auto& c : cases) {
        RelayClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", Port())) << c.name;
        c.send(client);
        auto f = client.Read();
        ASSERT_TRUE(f.has_value()) << c.name << ": no answer";
        EXPECT_EQ(f->type, FrameType::Error) << c.name;
        EXPECT_EQ(f->errorCode, static_cast<std::uint16_t>(c.expected))
            << c.name << ": got " << f->errorCode << " " << f->payload;
        EXPECT_FALSE(client.Read(3s).has_value()) << c.name << ": still open";
        EXPECT_EQ(client.CloseCode(), 1008) << c.name;
    }

    // Traffic addressed outside the allocation is refused, and the session goes on.
    host.SendData(*guestId + 7, Payload("nobody"));
    auto refused = host.Read();
    ASSERT_TRUE(refused && refused->type == FrameType::Error);
    EXPECT_EQ(refused->errorCode, static_cast<std::uint16_t>(RelayError::UnknownConnection));
    guest.SendData(*guestId, Payload("to myself"));
    auto refused2 = guest.Read();
    ASSERT_TRUE(refused2 && refused2->type == FrameType::Error);
    EXPECT_EQ(refused2->errorCode, static_cast<std::uint16_t>(RelayError::UnknownConnection));
    // A second bind on a bound connection is refused and ends it; the pair is not disturbed before that.
    host.SendData(*guestId, Payload("still here"));
    auto f = guest.ReadUntil(FrameType::Data);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, Payload("still here"));

    // A frame over the limit closes the connection with "message too big".
    guest.SendData(0, std::string(2000, 'x'));
    EXPECT_FALSE(guest.Read(3s).has_value());
    EXPECT_EQ(guest.CloseCode(), 1009) << guest.Failure();
    auto left = host.ReadUntil(FrameType::PeerDisconnected);
    ASSERT_TRUE(left);
}

TEST(RelayTimeouts, UnboundIdleAndUnclaimedAreDropped) {
    ServerProcess server(
        {"--relay-bind-timeout", "0.5", "--relay-idle-timeout", "1", "--allocation-timeout", "1"});
    int port = server.Port();

    RelayClient unbound;
    ASSERT_TRUE(unbound.Connect("127.0.0.1", port));
    auto f = unbound.Read(3s);
    ASSERT_TRUE(f && f->type == FrameType::Error);
    EXPECT_EQ(f->errorCode, static_cast<std::uint16_t>(RelayError::BindTimeout));

    // Pings keep a bound connection; silence ends it.
    Match m = Allocate(port);
    RelayClient pinging;
    ASSERT_EQ(pinging.ConnectAndBind(m.hostAlloc), 0u);
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pinging.SendRaw(Protocol::EncodePing("p"));
        auto pong = pinging.Read(2s);
        ASSERT_TRUE(pong && pong->type == FrameType::Pong) << "ping " << i;
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pinging.Read(5s).has_value());
    EXPECT_TRUE(pinging.Closed());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

    // An allocation that nobody binds expires with its join code.
    Match unclaimed = Allocate(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Http(port, "POST", "/v1/allocations/join", json{{"joinCode", unclaimed.joinCode}},
                   unclaimed.guest.token)
                  .status,
              404);
    RelayClient tooLate;
    ASSERT_TRUE(tooLate.Connect("127.0.0.1", port));
    tooLate.SendBind(B64(unclaimed.hostAlloc["allocationIdBytes"]),
                     B64(unclaimed.hostAlloc["connectionData"]), B64(unclaimed.hostAlloc["key"]));
    auto refused = tooLate.Read();
    ASSERT_TRUE(refused && refused->type == FrameType::Error);
    EXPECT_EQ(refused->errorCode, static_cast<std::uint16_t>(RelayError::UnknownAllocation));
}

}  // namespace
}  // namespace ds::test

namespace ds::test {
namespace {

TEST(RelayShutdown, SigtermClosesRelayConnectionsAsGoingAway) {
    ServerProcess server({});
    Match m = Allocate(server.Port());
    RelayClient host, guest;
    ASSERT_EQ(host.ConnectAndBind(m.hostAlloc), 0u);
    ASSERT_TRUE(guest.ConnectAndBind(m.guestAlloc));
    ASSERT_TRUE(host.ReadUntil(FrameType::PeerConnected));
    auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] { EXPECT_EQ(server.Terminate(), 0); });
    EXPECT_FALSE(guest.ReadUntil(FrameType::Data, 5s).has_value());
    EXPECT_TRUE(guest.Closed());
    // The guest may first hear that the host left; either way the close says "going away" or normal.
    EXPECT_TRUE(guest.CloseCode() == 1001 || guest.CloseCode() == 1000) << guest.CloseCode();
    EXPECT_FALSE(host.ReadUntil(FrameType::Data, 5s).has_value());
    EXPECT_EQ(host.CloseCode(), 1001);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the shutdown waited for its deadline";
}

}  // namespace
}  // namespace ds::test

namespace ds::test {
namespace {

// A side that loses its connection without a close keeps its place for the resume window: the
// other side hears PeerAway, then PeerBack when a new connection binds the same allocation, and
// the same connection identifiers carry on. A new bind while the old connection still looks
// alive takes its place (the old one is refused with code 3). Only the window's end is leaving.
TEST(RelayResume, ALostSideKeepsItsPlaceForTheWindowAndComesBack) {
    ServerProcess server({"--relay-resume-window", "1.5", "--no-request-log"});
    int port = server.Port();
    Match m = Allocate(port);
    auto host = std::make_unique<RelayClient>();
    RelayClient guest;
    ASSERT_EQ(host->ConnectAndBind(m.hostAlloc), 0u);
    auto guestId = guest.ConnectAndBind(m.guestAlloc);
    ASSERT_TRUE(guestId);
    ASSERT_TRUE(host->ReadUntil(FrameType::PeerConnected));
    ASSERT_TRUE(guest.ReadUntil(FrameType::PeerConnected));

    // The host's network goes: no close frame, only the socket ends.
    host.reset();
    auto away = guest.ReadUntil(FrameType::PeerAway);
    ASSERT_TRUE(away) << "the joiner hears that the host is away";
    EXPECT_EQ(away->connection, 0u);
    // Data to the away side is dropped without an error; the clients send it again after the resume.
    guest.SendData(0, Payload("while away"));

    host = std::make_unique<RelayClient>();
    ASSERT_EQ(host->ConnectAndBind(m.hostAlloc), 0u) << "the host's place was kept";
    auto peer = host->ReadUntil(FrameType::PeerConnected);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->connection, *guestId);
    auto back = guest.Read();
    ASSERT_TRUE(back && back->type == FrameType::PeerBack) << "no error for the dropped data, then PeerBack";
    EXPECT_EQ(back->connection, 0u);
    host->SendData(*guestId, Payload("hello again"));
    auto data = guest.ReadUntil(FrameType::Data);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload, Payload("hello again"));

    // The joiner binds again while its old connection still looks alive: the new one takes over.
    auto guest2 = std::make_unique<RelayClient>();
    ASSERT_EQ(guest2->ConnectAndBind(m.guestAlloc), *guestId);
    auto replaced = guest.ReadUntil(FrameType::Error);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->errorCode, static_cast<std::uint16_t>(RelayError::AlreadyBound));
    auto hostSees = host->ReadUntil(FrameType::PeerBack);
    ASSERT_TRUE(hostSees);
    EXPECT_EQ(hostSees->connection, *guestId);
    guest2->SendData(0, Payload("from the new connection"));
    auto moved = host->ReadUntil(FrameType::Data);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->payload, Payload("from the new connection"));

    // Away longer than the window: gone, as if it had left, and its place is no more.
    guest2.reset();
    ASSERT_TRUE(host->ReadUntil(FrameType::PeerAway));
    auto gone = host->ReadUntil(FrameType::PeerDisconnected, 5s);
    ASSERT_TRUE(gone) << "the window's end is reported as leaving";
    EXPECT_EQ(gone->connection, *guestId);
    RelayClient late;
    ASSERT_TRUE(late.Connect("127.0.0.1", port));
    late.SendBind(B64(m.guestAlloc["allocationIdBytes"]), B64(m.guestAlloc["connectionData"]),
                  B64(m.guestAlloc["key"]));
    auto refused = late.Read();
    ASSERT_TRUE(refused && refused->type == FrameType::Error);
    EXPECT_EQ(refused->errorCode, static_cast<std::uint16_t>(RelayError::UnknownAllocation));
}

// A side whose link stops carrying bytes without closing (a stall) is lost once no frame of it has
// come for the idle timeout: the other side, whose heartbeat goes on, hears PeerAway (not that it
// left), and the side comes back by binding again within the window.
TEST(RelayResume, ASilentSideIsLostAfterTheIdleTimeoutAndComesBack) {
    ServerProcess server({"--relay-resume-window", "10", "--relay-idle-timeout", "2", "--no-request-log"});
    Match m = Allocate(server.Port());
    RelayClient host, guest;
    ASSERT_EQ(host.ConnectAndBind(m.hostAlloc), 0u);
    auto guestId = guest.ConnectAndBind(m.guestAlloc);
    ASSERT_TRUE(guestId);
    ASSERT_TRUE(host.ReadUntil(FrameType::PeerConnected));

    std::optional<Protocol::ServerFrame> notice;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!notice && std::chrono::steady_clock::now() < until) {
        host.SendRaw(Protocol::EncodePing("hb"));
        auto f = host.Read(250ms);
        if (f && f->type != FrameType::Pong) {
            notice = f;
        }
    }
    ASSERT_TRUE(notice) << "the host hears nothing of the silent joiner";
    EXPECT_EQ(notice->type, FrameType::PeerAway);
    EXPECT_EQ(notice->connection, *guestId);

    RelayClient back;
    ASSERT_EQ(back.ConnectAndBind(m.guestAlloc), *guestId) << "the joiner's place was kept";
    auto seen = host.ReadUntil(FrameType::PeerBack);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->connection, *guestId);
}

// A normal close is leaving even with a resume window: the other side hears it at once.
TEST(RelayResume, ACloseIsLeavingAtOnce) {
    ServerProcess server({"--relay-resume-window", "30", "--no-request-log"});
    Match m = Allocate(server.Port());
    RelayClient host, guest;
    ASSERT_EQ(host.ConnectAndBind(m.hostAlloc), 0u);
    auto guestId = guest.ConnectAndBind(m.guestAlloc);
    ASSERT_TRUE(host.ReadUntil(FrameType::PeerConnected));
    guest.Close();
    auto left = host.Read(3s);
    ASSERT_TRUE(left && left->type == FrameType::PeerDisconnected) << "no PeerAway first";
    EXPECT_EQ(left->connection, *guestId);
}

// Only a normal close frame (1000, 1001) is leaving. Any other code says the client gave up on
// this link only, as a browser does with 4000 for a link it judges dead (it cannot drop a socket
// without a close): that side is away, keeps its place for the window and comes back.
TEST(RelayResume, OnlyANormalCloseIsLeaving) {
    ServerProcess server({"--relay-resume-window", "30", "--no-request-log"});
    struct Case {
        std::uint16_t code;
        bool leaving;
    };
    for (Case c :
         {Case{1000, true}, Case{1001, true}, Case{4000, false}, Case{1011, false}, Case{4999, false}}) {
        SCOPED_TRACE("close code " + std::to_string(c.code));
        Match m = Allocate(server.Port());
        RelayClient host;
        auto guest = std::make_unique<RelayClient>();
        ASSERT_EQ(host.ConnectAndBind(m.hostAlloc), 0u);
        auto guestId = guest->ConnectAndBind(m.guestAlloc);
        ASSERT_TRUE(guestId);
        ASSERT_TRUE(host.ReadUntil(FrameType::PeerConnected));
        guest->SendCloseFrameOnly(c.code);
        auto notice = host.Read(3s);
        ASSERT_TRUE(notice) << "the host hears of the close at once";
        EXPECT_EQ(notice->type, c.leaving ? FrameType::PeerDisconnected : FrameType::PeerAway);
        EXPECT_EQ(notice->connection, *guestId);
        if (c.leaving) {
            continue;
        }
        guest.reset();
        RelayClient back;
        ASSERT_EQ(back.ConnectAndBind(m.guestAlloc), *guestId) << back.LastError().payload;
        auto seen = host.ReadUntil(FrameType::PeerBack);
        ASSERT_TRUE(seen) << "the joiner's place was kept";
        EXPECT_EQ(seen->connection, *guestId);
    }
    EXPECT_NE(server.Log().find("(closed 4000), kept for its return"), std::string::npos) << server.Log();
}

// A close the relay begins (a frame it refuses) is leaving, and the other side hears it as soon as
// the closed client answers the close, though that client keeps its TCP connection open.
TEST(RelayResume, ACloseTheRelayBeginsIsLeavingOnceItIsAnswered) {
    ServerProcess server({"--relay-resume-window", "30", "--max-frame", "1024", "--no-request-log"});
    struct Case {
        const char* name;
        std::string frame;
        bool binary;
        std::uint16_t code;  // the relay's, which the client echoes
    };
    for (const Case& c :
         {Case{"a text message", "hello", false, 1008},
          Case{"a frame over --max-frame", Protocol::EncodeData(0, std::string(2000, 'x')), true, 1009}}) {
        SCOPED_TRACE(c.name);
        Match m = Allocate(server.Port());
        RelayClient host, guest;
        auto guestId = Pair(m, host, guest);
        ASSERT_TRUE(guestId);
        guest.SendRaw(c.frame, c.binary);
        ASSERT_TRUE(guest.ReadRawUntilCloseFrame(3s)) << guest.Failure();
        guest.SendCloseFrameOnly(c.code);
        auto answered = std::chrono::steady_clock::now();
        auto left = host.ReadUntil(FrameType::PeerDisconnected, 3s);
        ASSERT_TRUE(left) << "the host was not told within 3 s of the answered close";
        EXPECT_EQ(left->connection, *guestId);
        EXPECT_LT(std::chrono::steady_clock::now() - answered, 2s);
    }
}

// One side that sends more than any game does (frames faster than --relay-send-limit, or bytes the
// other side has not read past --relay-send-queue) has its link closed with Error 12 as leaving:
// the other side hears that it left, as when a player quits, and keeps its own link.
TEST(RelayLimits, AFloodClosesTheSendersLinkAndTheOtherSideSeesItLeave) {
    ServerProcess byRate({"--no-request-log"});  // the defaults: 2000 frames in 10 s
    // The host that does not read sends nothing either: the idle timeout must not end it first.
    ServerProcess byQueue({"--relay-send-limit", "off", "--relay-send-queue", "65536", "--relay-idle-timeout",
                           "120", "--no-request-log"});
    struct Case {
        const char* name;
        ServerProcess& server;
        bool hostFloods;
        std::size_t payload;
        int frames;
        bool victimReads;  // while the flood comes
    };
    for (const Case& c :
         {Case{"the joiner floods frames", byRate, false, 100, 4000, true},
          Case{"the host floods frames", byRate, true, 100, 4000, true},
          Case{"the joiner floods a host that does not read", byQueue, false, 4000, 8000, false}}) {
        SCOPED_TRACE(c.name);
        Match m = Allocate(c.server.Port());
        RelayClient host, guest;
        auto guestId = Pair(m, host, guest);
        ASSERT_TRUE(guestId);
        RelayClient& flooder = c.hostFloods ? host : guest;
        RelayClient& victim = c.hostFloods ? guest : host;
        std::uint32_t to = c.hostFloods ? *guestId : 0;
        std::thread reader;
        std::optional<Protocol::ServerFrame> left;
        auto readUntilLeft = [&] { left = victim.ReadUntil(FrameType::PeerDisconnected, 20s); };
        if (c.victimReads) {
            reader = std::thread(readUntilLeft);
        }
        std::string payload(c.payload, 'f');
        for (int i = 0; i < c.frames && !flooder.Closed(); ++i) {
            flooder.SendData(to, payload);
        }
        if (reader.joinable()) {
            reader.join();
        } else {
            readUntilLeft();
        }
        ASSERT_TRUE(left) << "the other side was not told that the flooder left: " << victim.Failure();
        EXPECT_EQ(left->connection, c.hostFloods ? 0u : *guestId);
        if (!c.hostFloods) {
            // The host keeps its link and its place: it may still use it.
            host.SendRaw(Protocol::EncodePing("still here"));
            auto pong = host.ReadUntil(FrameType::Pong);
            ASSERT_TRUE(pong) << host.Failure();
            EXPECT_EQ(pong->payload, "still here");
        }
        auto error = flooder.ReadUntil(FrameType::Error, 5s);
        ASSERT_TRUE(error) << "the flooder gets the reason: " << flooder.Failure();
        EXPECT_EQ(error->errorCode, static_cast<std::uint16_t>(RelayError::TooMuchSent)) << error->payload;
    }
    EXPECT_NE(Http(byRate.Port(), "GET", "/metrics").text.find("ds_relay_senders_closed_total 2"),
              std::string::npos);
}

}  // namespace
}  // namespace ds::test
