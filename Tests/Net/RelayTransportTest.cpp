// The relay transport against a real relay: binding, the round trip between two transports,
// leaving, the shut-down that sends what is queued, and frames from a misbehaving peer.
#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "NetFixture.h"
#include "ServiceHarness.h"

namespace ds::nettest {
namespace {

using nlohmann::json;
using Platform::Net::NetIo;
using Platform::Net::RelayEndpointOf;
using Platform::Net::RelayTransport;
using Platform::Net::ServicesClient;

// The services' answers as they came: the host's from creating the allocation, the guest's from
// joining it. RelayEndpointOf turns either one into what a transport needs to start.
struct Allocations {
    json host;
    json guest;
};

class RelayTransportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new test::ServerProcess({"--no-request-log"}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static int Port() { return server_->Port(); }

    // Signs in two separate players, creates an allocation as one and joins it by code as the
    // other. The clients end with this function; the transports work from the returned answers
    // alone.
    Allocations Allocate() {
        Platform::Net::ServiceAddress at{"127.0.0.1", static_cast<unsigned short>(Port())};
        ServicesClient host(io, at), guest(io, at);
        EXPECT_EQ(AwaitVoid(rt, host.SignInAnonymously()).error, "");
        EXPECT_EQ(AwaitVoid(rt, guest.SignInAnonymously()).error, "");
        auto a = Await(rt, host.CreateAllocation(2, std::nullopt));
        auto code = Await(rt, host.GetJoinCode((*a.value)["allocationId"]));
        auto g = Await(rt, guest.JoinAllocation(*code.value));
        return {*a.value, *g.value};
    }

    Engine::Runtime rt;
    // Work from the network is posted to the runtime and runs inside its frames on the test's
    // thread, so the recorders need no locks and nothing reaches them unless a test pumps. It is
    // declared after rt and so destroyed before it, which keeps the runtime there for late posts.
    NetIo io{[this](std::function<void()> job) { rt.Post(std::move(job)); }};
    static inline test::ServerProcess* server_ = nullptr;
};

// The number makes each body unique, so a lost, doubled or swapped message shows up. The length
// varies in a cycle of seven: 6 adds 240 dots, 7 adds none.
std::string Body(int i) {
    return "message " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 40, '.');
}

TEST_F(RelayTransportTest, TwoTransportsCarryMessagesBothWaysInOrderAndLeavingIsToldAtOnce) {
    auto a = Allocate();
    RelayTransport host(io), guest(io);
    Recorder h, g;
    host.SetListener(&h);
    guest.SetListener(&g);
    // The flag tells the host's side from the guest's. The host is started alone first, so that
    // the message below is sent with nobody there to receive it.
    host.Start(RelayEndpointOf(a.host, true));
    ASSERT_TRUE(PumpUntil(rt, [&] { return h.self.has_value(); }));
    EXPECT_EQ(*h.self, 0u) << "the host's own client is connection 0";

    // Sent before the other side exists: kept until it binds.
    host.Send("early");
    guest.Start(RelayEndpointOf(a.guest, false));
    // Waits for both directions, since each side hears of the other in its own notice and the ids
    // are compared next.
    ASSERT_TRUE(PumpUntil(rt, [&] { return h.peer && g.peer; }));
    EXPECT_EQ(*g.peer, 0u);
    EXPECT_EQ(*h.peer, *g.self);

    // Both sides send without a frame in between, so 300 messages pile up each way and have to
    // leave in order.
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        host.Send(Body(i));
        guest.Send(Body(i));
    }
    // The guest expects one more than the host, because "early" comes before the numbered
    // messages.
    ASSERT_TRUE(PumpUntil(rt, [&] { return h.messages.size() == count && g.messages.size() == count + 1; }))
        << h.messages.size() << " " << g.messages.size();
    EXPECT_EQ(g.messages[0], "early");
    // That extra message shifts the guest's list by one: Body(0) is at index 0 for the host and at
    // index 1 for the guest.
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(h.messages[static_cast<std::size_t>(i)], Body(i)) << "at " << i;
        ASSERT_EQ(g.messages[static_cast<std::size_t>(i) + 1], Body(i)) << "at " << i;
    }
    // Acknowledgements travel back after the messages they confirm, so having received everything
    // does not yet mean that the senders know it.
    ASSERT_TRUE(PumpUntil(rt, [&] {
        return host.Stats().unacknowledged == 0 && guest.Stats().unacknowledged == 0;
    })) << "every message is acknowledged";

    // The last messages before a shut-down are not lost: the shut-down sends them first.
    for (int i = 0; i < 5; ++i) {
        guest.Send("last " + std::to_string(i));
    }
    // No frame has run since the five sends. The host has to get them before the notice of
    // leaving, giving 300 + 5 messages.
    guest.Shutdown();
    ASSERT_TRUE(PumpUntil(rt, [&] { return h.Saw("disconnected " + std::to_string(*g.self)); }));
    ASSERT_EQ(h.messages.size(), count + 5u);
    EXPECT_EQ(h.messages.back(), "last 4");
    EXPECT_FALSE(h.Saw("away " + std::to_string(*g.self))) << "a normal close is leaving, not a drop";
    // Compares the guest's whole list, so any extra notice, such as a failure or its own
    // disconnect, would show.
    EXPECT_TRUE(g.events == std::vector<std::string>({"bound " + std::to_string(*g.self), "connected 0"}))
        << "the guest hears nothing after its own shut-down";
}

// The reverse of the test above: here the host leaves, and its last message has to reach the guest
// ahead of the notice.
TEST_F(RelayTransportTest, TheJoinerHearsTheHostLeave) {
    auto a = Allocate();
    RelayTransport host(io), guest(io);
    Recorder h, g;
    host.SetListener(&h);
    guest.SetListener(&g);
    host.Start(RelayEndpointOf(a.host, true));
    guest.Start(RelayEndpointOf(a.guest, false));
    ASSERT_TRUE(PumpUntil(rt, [&] { return h.peer && g.peer; }));
    host.Send("bye");
    host.Shutdown();
    ASSERT_TRUE(PumpUntil(rt, [&] { return g.Saw("disconnected 0"); }));
    EXPECT_EQ(g.messages, std::vector<std::string>{"bye"});
    // That no failure comes cannot be waited for as a condition, so frames run a little longer to
    // let a late one arrive before the check.
    PumpFor(rt, 200ms);
    EXPECT_FALSE(g.Saw("failed")) << "the relay's close after the host left is no failure: " << g.failure;
}

// The allocation's relayServer.secure -> RelayEndpoint::isSecure; absent (older services) is plain,
// and anything but a boolean is refused.
TEST(RelayEndpointOf, ReadsTheSecureFlag) {
    json a = {{"allocationIdBytes", "NDkq3eEVTbCva0R2gQX3lQ=="},
              {"connectionData", "r0CsVy9NXcj8LoQ8SmodHw=="},
              {"key", "TcFKXLNWuI8m96rXzgYPby8BV2lzvHQIHfVDzpLfUQs="},
              {"relayServer", {{"host", "play.example"}, {"port", 443}, {"path", "/relay"}}}};
    EXPECT_FALSE(RelayEndpointOf(a, true).isSecure);
    a["relayServer"]["secure"] = true;
    auto e = RelayEndpointOf(a, true);
    EXPECT_TRUE(e.isSecure);
    EXPECT_EQ(e.host, "play.example");
    EXPECT_EQ(e.port, 443);
    a["relayServer"]["secure"] = "yes";
    EXPECT_THROW(RelayEndpointOf(a, true), std::exception);
}

// relayServer.url, the address a browser opens, is kept as given when it is a ws:// or wss://
// address that agrees with the secure flag (and sets it when the flag is absent); anything else,
// and a relay server without host or port, is refused.
TEST(RelayEndpointOf, ReadsTheBrowsersAddress) {
    struct Case {
        const char* name;
        json relay;
        const char* url;  // nullptr: refused
        bool secure;
    };
    const json base = {{"host", "play.example"}, {"port", 443}, {"path", "/relay"}};
    auto with = [&](json extra) {
        json r = base;
        r.update(extra);
        return r;
    };
    const Case cases[] = {
        {"no url (older services)", base, "", false},
        {"plain", with({{"secure", false}, {"url", "ws://192.168.1.20:8080/relay"}}),
         "ws://192.168.1.20:8080/relay", false},
        {"through the TLS front", with({{"secure", true}, {"url", "wss://play.example/relay"}}),
         "wss://play.example/relay", true},
        {"wss without the flag", with({{"url", "wss://play.example/relay"}}), "wss://play.example/relay",
         true},
        {"flag and scheme disagree", with({{"secure", true}, {"url", "ws://play.example/relay"}}), nullptr,
         false},
        {"not WebSocket", with({{"url", "https://play.example/relay"}}), nullptr, false},
        {"no host", with({{"url", "wss:///relay"}}), nullptr, false},
        {"a space", with({{"url", "wss://play.example/re lay"}}), nullptr, false},
        {"not a string", with({{"url", 443}}), nullptr, false},
        {"relay without host", json{{"port", 443}}, nullptr, false},
        {"relay without port", json{{"host", "play.example"}}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json a = {{"allocationIdBytes", "NDkq3eEVTbCva0R2gQX3lQ=="},
                  {"connectionData", "r0CsVy9NXcj8LoQ8SmodHw=="},
                  {"key", "TcFKXLNWuI8m96rXzgYPby8BV2lzvHQIHfVDzpLfUQs="},
                  {"relayServer", c.relay}};
        if (!c.url) {
            EXPECT_THROW(RelayEndpointOf(a, false), std::exception);
            continue;
        }
        auto e = RelayEndpointOf(a, false);
        EXPECT_EQ(e.url, c.url);
        EXPECT_EQ(e.isSecure, c.secure);
    }
}

// Two failures that have to read differently to the player: a relay that answers but rejects the
// binding, and an address where no relay answers.
TEST_F(RelayTransportTest, AnAllocationThatDoesNotExistFails) {
    auto a = Allocate();
    auto endpoint = RelayEndpointOf(a.host, true);
    // Changing one bit leaves the allocation's id and address valid, so the relay is reached and
    // it is the proof that fails.
    endpoint.key[0] ^= 1;  // a wrong key: the proof does not match
    Platform::Net::RelayTransportSettings fast;
    // Kept well below PumpUntil's ten seconds, so that the transport gives up before the test
    // does.
    fast.connectTimeout = 1000ms;
    RelayTransport t(io, fast);
    Recorder r;
    t.SetListener(&r);
    t.Start(endpoint);
    ASSERT_TRUE(PumpUntil(rt, [&] { return r.Saw("failed"); }));
    EXPECT_NE(r.failure.find("bind proof"), std::string::npos) << r.failure;

    // A fresh transport and recorder, so that the failure seen below cannot be the one from the
    // first attempt.
    RelayTransport nowhere(io, fast);
    Recorder n;
    nowhere.SetListener(&n);
    auto closed = RelayEndpointOf(a.host, true);
    // Only the port differs from a valid endpoint, so what fails is reaching the relay.
    closed.port = static_cast<unsigned short>(test::FreeLoopbackPort());
    nowhere.Start(closed);
    ASSERT_TRUE(PumpUntil(rt, [&] { return n.Saw("failed"); }));
    EXPECT_NE(n.failure.find("destination host"), std::string::npos) << n.failure;
}

// A peer that does not follow the channel's rules: every bad frame is refused and logged, and the
// messages that do follow them arrive.
TEST_F(RelayTransportTest, BadFramesFromTheOtherDeviceAreRefusedAndLogged) {
    auto a = Allocate();
    Engine::LogCapture log;
    RelayTransport host(io);
    Recorder h;
    host.SetListener(&h);
    host.Start(RelayEndpointOf(a.host, true));
    // The host has to be bound before the other side appears, so that its later notice of a peer
    // means the raw client.
    ASSERT_TRUE(PumpUntil(rt, [&] { return h.self.has_value(); }));
    // Speaks to the relay directly, without a RelayTransport, which would only send well-formed
    // frames. It binds as the allocation's guest, so the host takes it for an ordinary peer.
    test::RelayClient raw;
    auto id = raw.ConnectAndBind(a.guest);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(PumpUntil(rt, [&] { return h.peer.has_value(); }));

    // Builds a message frame by hand: the kind byte 1, the message's number and the acknowledged
    // number as four bytes each, lowest first, then the body. message(5, 0, "x") gives 01, 05 00
    // 00 00, 00 00 00 00, 78.
    auto message = [](std::uint32_t seq, std::uint32_t ack, const std::string& body) {
        std::string s(1, '\x01');
        for (std::uint32_t v : {seq, ack}) {
            for (int i = 0; i < 4; ++i) {
                s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
            }
        }
        return s + body;
    };
    struct Case {
        const char* name;
        std::string frame;
        const char* logged;
    };
    // Each frame breaks one rule, and its log text is specific enough to tell which. Two of them
    // are given an explicit length, which for the short header is essential: its zero byte would
    // otherwise end the string early. The frame with acknowledgement 7 has a correct number, 1,
    // and is refused for the acknowledgement alone.
    std::vector<Case> cases = {
        {"empty", "", "empty channel frame"},
        {"unknown kind", "\x09hello", "unknown channel frame kind"},
        {"short message header", std::string("\x01\x01\x00", 3), "starts with its number"},
        {"message number 0", message(0, 0, "x"), "numbered from 1"},
        {"a gap", message(5, 0, "x"), "arrived after message 0"},
        {"ack of nothing sent", message(1, 7, "x"), "acknowledgement of message 7"},
        {"short ack", std::string("\x02\x01", 2), "exactly 4 bytes"},
    };
    for (const auto& c : cases) {
        raw.SendData(0, c.frame);
    }
    // Sent last, so its arrival shows that the bad frames were dealt with before it. It carries
    // number 1 again: had a refused frame used up that number, this one would be taken for a
    // duplicate.
    raw.SendData(0, message(1, 0, "good"));
    ASSERT_TRUE(PumpUntil(rt, [&] { return !h.messages.empty(); }));
    EXPECT_EQ(h.messages, std::vector<std::string>{"good"});
    for (const auto& c : cases) {
        EXPECT_TRUE(log.Contains(c.logged)) << c.name << ": nothing logged with '" << c.logged << "'";
    }
    // One refusal for each frame, so none was passed over or counted twice. The link itself
    // survives them, as the next check shows.
    EXPECT_EQ(host.Stats().framesRefused, cases.size());
    EXPECT_FALSE(h.Saw("failed"));
}

}  // namespace
}  // namespace ds::nettest

namespace ds::nettest {
namespace {

// A drop of either side's connection: the transport notices, binds again, and both sides send
// again what the other had not acknowledged. Every message arrives once, in order, and the other
// side hears "away" and "back" instead of a disconnect.
TEST_F(RelayTransportTest, ADroppedConnectionResumesWithNothingLostOrDuplicated) {
    auto a = Allocate();
    RelayTransport host(io), guest(io);
    Recorder h, g;
    host.SetListener(&h);
    guest.SetListener(&g);
    host.Start(RelayEndpointOf(a.host, true));
    guest.Start(RelayEndpointOf(a.guest, false));
    ASSERT_TRUE(PumpUntil(rt, [&] { return h.peer && g.peer; }));
    std::string guestId = std::to_string(*g.self);

    // Counts across bursts and rounds, so bodies stay unique for the whole test and the total is
    // also what each side must have received: 40 after the first round, 80 after the second.
    int sent = 0;
    auto burst = [&](int n) {
        for (int i = 0; i < n; ++i, ++sent) {
            host.Send(Body(sent));
            guest.Send(Body(sent));
        }
    };
    // One round of the test. The recorder of the dropped side shows the reconnecting, and the
    // other one shows what its peer was told meanwhile.
    struct Drop {
        const char* name;
        RelayTransport* side;
        Recorder* dropped;
        Recorder* other;
        std::string otherHearsAway;
    };
    const Drop drops[] = {
        {"the joiner drops", &guest, &g, &h, "away " + guestId},
        {"the host drops", &host, &h, &g, "away 0"},
    };
    for (const auto& d : drops) {
        SCOPED_TRACE(d.name);
        // No frame runs between this burst, the drop and the next burst, so the drop falls among
        // messages that are still unsent or unacknowledged.
        burst(20);
        d.side->DropConnectionForTest();
        burst(20);  // sent while the link is down or coming back
        // The reconnect is awaited on its own first, so that a failure to bind again is reported
        // with the transport's text and not as missing messages.
        ASSERT_TRUE(PumpUntil(
            rt, [&] { return d.dropped->Saw("reconnected"); }, 15s))
            << d.dropped->failure;
        // Requires the exact count on both sides, since the drop of one link affects traffic in
        // both directions.
        ASSERT_TRUE(PumpUntil(rt,
                              [&] {
                                  return h.messages.size() == static_cast<std::size_t>(sent) &&
                                         g.messages.size() == static_cast<std::size_t>(sent);
                              }))
            << h.messages.size() << " " << g.messages.size() << " of " << sent;
        EXPECT_TRUE(d.dropped->Saw("reconnecting"));
        // Each round has to find only its own notices; the next one swaps the two recorders'
        // roles.
        d.dropped->events.clear();
        // The relay may not have seen the drop before the return: then the other side hears neither.
        if (d.other->Saw(d.otherHearsAway)) {
            EXPECT_TRUE(d.other->Saw("back " + d.otherHearsAway.substr(5)));
        }
        EXPECT_FALSE(d.other->Saw("disconnected " + d.otherHearsAway.substr(5)));
        d.other->events.clear();
    }
    // Checked at the end over both rounds. The right count alone could hide one message lost and
    // another doubled; comparing the body at each position rules that out.
    for (int i = 0; i < sent; ++i) {
        ASSERT_EQ(h.messages[static_cast<std::size_t>(i)], Body(i)) << "host, at " << i;
        ASSERT_EQ(g.messages[static_cast<std::size_t>(i)], Body(i)) << "joiner, at " << i;
    }
    // Each side was dropped once, so each counts one resume; the other side's drop does not add to
    // it.
    EXPECT_EQ(host.Stats().resumes, 1u);
    EXPECT_EQ(guest.Stats().resumes, 1u);
}

}  // namespace
}  // namespace ds::nettest

namespace ds::nettest {
namespace {

// At quit, what the other side has not acknowledged gets the drain's time to go out, also while
// this side's own link is coming back or the other side is away; it is not dropped by closing at
// once.
TEST_F(RelayTransportTest, AtQuitTheLastMessageGoesOutWhileEitherSideIsAway) {
    for (bool hostDrops : {true, false}) {
        SCOPED_TRACE(hostDrops ? "the quitting side's own link is away" : "the other side is away");
        auto a = Allocate();
        RelayTransport host(io), guest(io);
        Recorder h, g;
        host.SetListener(&h);
        guest.SetListener(&g);
        host.Start(RelayEndpointOf(a.host, true));
        guest.Start(RelayEndpointOf(a.guest, false));
        ASSERT_TRUE(PumpUntil(rt, [&] { return h.peer && g.peer; }));
        const std::string guestId = std::to_string(*g.self);
        if (hostDrops) {
            host.DropConnectionForTest();
        } else {
            guest.DropConnectionForTest();
            ASSERT_TRUE(PumpUntil(rt, [&] { return h.Saw("away " + guestId); }));
        }
        host.Send("the last move");
        host.Shutdown();
        ASSERT_TRUE(PumpUntil(
            rt, [&] { return g.Saw("disconnected 0"); }, 10s))
            << g.failure;
        EXPECT_EQ(g.messages, std::vector<std::string>{"the last move"});
    }
}

}  // namespace
}  // namespace ds::nettest
