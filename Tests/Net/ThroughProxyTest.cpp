// The relay transport through the fault proxy, with the services' --public-address naming the
// proxy: cuts and stalls of either side, at moments with messages in flight both ways, resume with
// every message once and in order; a drop longer than the relay's window ends the match on both
// sides.
#include <gtest/gtest.h>

#include "FaultProxy.h"
#include "NetFixture.h"
#include "Protocol/Bytes.h"
#include "ServiceHarness.h"

namespace ds::nettest {
namespace {

using nlohmann::json;
using Platform::Net::NetIo;
using Platform::Net::RelayEndpointOf;
using Platform::Net::RelayTransport;
using Platform::Net::ServicesClient;

struct Rig {
    explicit Rig(const std::string& window)
        : server({"--no-request-log", "--public-address", "127.0.0.1:" + std::to_string(proxy.Port()),
                  "--relay-resume-window", window}) {
        proxy.SetTarget(static_cast<std::uint16_t>(server.Port()));
    }
    FaultProxy::Proxy proxy;
    test::ServerProcess server;
};

class ThroughProxy : public ::testing::Test {
  protected:
    // Allocations made through the proxy, so the relay address they name is the proxy's.
    void Meet(Rig& rig, RelayTransport& host, RelayTransport& guest, Recorder& h, Recorder& g) {
        Platform::Net::ServiceAddress at{"127.0.0.1", rig.proxy.Port()};
        ServicesClient hs(io, at), gs(io, at);
        ASSERT_EQ(AwaitVoid(rt, hs.SignInAnonymously()).error, "");
        ASSERT_EQ(AwaitVoid(rt, gs.SignInAnonymously()).error, "");
        auto a = Await(rt, hs.CreateAllocation(2, std::nullopt));
        ASSERT_EQ(a.error, "");
        EXPECT_EQ((*a.value)["relayServer"]["port"], rig.proxy.Port());
        auto code = Await(rt, hs.GetJoinCode((*a.value)["allocationId"]));
        auto j = Await(rt, gs.JoinAllocation(*code.value));
        ASSERT_EQ(j.error, "");
        hostAllocation = Protocol::HexEncode(RelayEndpointOf(*a.value, true).allocationIdBytes);
        guestAllocation = Protocol::HexEncode(RelayEndpointOf(*j.value, false).allocationIdBytes);
        host.SetListener(&h);
        guest.SetListener(&g);
        host.Start(RelayEndpointOf(*a.value, true));
        guest.Start(RelayEndpointOf(*j.value, false));
        ASSERT_TRUE(PumpUntil(rt, [&] { return h.peer && g.peer; }));
    }

    Engine::Runtime rt;
    NetIo io{[this](std::function<void()> job) { rt.Post(std::move(job)); }};
    std::string hostAllocation, guestAllocation;
};

TEST_F(ThroughProxy, CutsAndStallsOfEitherSideLoseAndDuplicateNothing) {
    Rig rig("20");
    RelayTransport host(io), guest(io);
    Recorder h, g;
    Meet(rig, host, guest, h, g);

    struct Fault {
        const char* name;
        bool hostSide;
        bool stall;
        int ms;
    };
    // A stall longer than the transport's dead-link time (4 s) makes it connect again; a shorter one
    // only delays.
    const Fault faults[] = {
        {"the host is cut for 1.5 s", true, false, 1500},
        {"the joiner is cut for 1 s", false, false, 1000},
        {"the joiner stalls for 5 s", false, true, 5000},
        {"the host stalls for 1 s", true, true, 1000},
    };
    int sent = 0;
    auto send = [&](int n) {
        for (int i = 0; i < n; ++i, ++sent) {
            host.Send("h" + std::to_string(sent));
            guest.Send("g" + std::to_string(sent));
        }
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        send(5);
        PumpFor(rt, 20ms);
        send(5);  // in flight when the fault strikes
        const std::string& side = f.hostSide ? hostAllocation : guestAllocation;
        if (f.stall) {
            rig.proxy.Stall(side, std::chrono::milliseconds(f.ms));
        } else {
            rig.proxy.Cut(side, std::chrono::milliseconds(f.ms));
        }
        send(10);  // during the fault
        ASSERT_TRUE(PumpUntil(
            rt,
            [&] {
                return h.messages.size() == static_cast<std::size_t>(sent) &&
                       g.messages.size() == static_cast<std::size_t>(sent);
            },
            std::chrono::milliseconds(f.ms) + 15s))
            << h.messages.size() << " and " << g.messages.size() << " of " << sent;
        EXPECT_FALSE(h.Saw("failed") || g.Saw("failed")) << h.failure << g.failure;
    }
    for (int i = 0; i < sent; ++i) {
        ASSERT_EQ(h.messages[static_cast<std::size_t>(i)], "g" + std::to_string(i));
        ASSERT_EQ(g.messages[static_cast<std::size_t>(i)], "h" + std::to_string(i));
    }
    EXPECT_FALSE(h.Saw("disconnected " + std::to_string(*g.self)));
    EXPECT_FALSE(g.Saw("disconnected 0"));
    // A cut reaches the relay at once: the other side was told away and back.
    EXPECT_TRUE(g.Saw("away 0") && g.Saw("back 0"));
    EXPECT_TRUE(h.Saw("reconnecting") && h.Saw("reconnected"));
    EXPECT_GE(host.Stats().resumes + guest.Stats().resumes, 3u);
    EXPECT_GE(rig.proxy.GetStats().cuts, 2u);
}

// A link that stops carrying bytes without closing is noticed while the stall lasts, by the
// heartbeat on both ends: the stalled device's transport takes its link as dead and tries to get
// back, and the relay, hearing nothing of that side, tells the other device that it is away.
// When the stall ends the stalled side comes back and what was sent meanwhile arrives once.
TEST_F(ThroughProxy, AStallIsNoticedOnBothEndsWhileItLasts) {
    Rig rig("20");
    RelayTransport host(io), guest(io);
    Recorder h, g;
    Meet(rig, host, guest, h, g);
    const std::string joiner = std::to_string(*g.self);

    rig.proxy.Stall(guestAllocation, 10s);
    host.Send("during the stall");
    guest.Send("from the stalled side");
    // The relay drops a bound side after 5 s without a frame, the transport its link after 4 s.
    EXPECT_TRUE(PumpUntil(
        rt, [&] { return h.Saw("away " + joiner) && g.Saw("reconnecting"); }, 8s))
        << "the host saw the joiner away: " << h.Saw("away " + joiner)
        << ", the joiner noticed its own link: " << g.Saw("reconnecting");
    EXPECT_FALSE(h.Saw("back " + joiner)) << "the stall is still on";
    ASSERT_TRUE(PumpUntil(
        rt, [&] { return h.messages.size() == 1 && g.messages.size() == 1; }, 20s));
    EXPECT_EQ(h.messages[0], "from the stalled side");
    EXPECT_EQ(g.messages[0], "during the stall");
    EXPECT_TRUE(h.Saw("back " + joiner) && g.Saw("reconnected"));
    EXPECT_FALSE(h.Saw("disconnected " + joiner) || h.Saw("failed") || g.Saw("failed"));
}

TEST_F(ThroughProxy, ADropLongerThanTheWindowEndsTheMatchOnBothSides) {
    Rig rig("1.5");
    Platform::Net::RelayTransportSettings settings;
    settings.giveUpAfter = 8s;
    RelayTransport host(io, settings), guest(io, settings);
    Recorder h, g;
    Meet(rig, host, guest, h, g);
    rig.proxy.Cut(guestAllocation, 4s);
    ASSERT_TRUE(PumpUntil(
        rt, [&] { return h.Saw("disconnected " + std::to_string(*g.self)); }, 10s))
        << "the host hears the joiner leave when the window passes";
    EXPECT_TRUE(h.Saw("away " + std::to_string(*g.self)));
    ASSERT_TRUE(PumpUntil(
        rt, [&] { return g.Saw("failed"); }, 15s))
        << "the joiner cannot get back";
    EXPECT_TRUE(g.Saw("reconnecting"));
    EXPECT_FALSE(g.Saw("disconnected 0")) << "the joiner lost its own link; the host did not leave";
}

}  // namespace
}  // namespace ds::nettest
