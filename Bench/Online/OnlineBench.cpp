// The network part of an online move: the time from one device's send of a choice to the other
// device's receipt of it on its main thread, through a real double-six-services relay on loopback,
// beside the relay's own round trip (a WebSocket Ping and its Pong) measured in the same run.
//
//   ds_online_bench [--moves 1000] [--gap-ms 2]
//
// Both devices run in this process, each with its own I/O thread and runtime, as two phones would;
// one thread runs both main loops. Prints medians and 99th percentiles in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Apps/command-line/CommandLine.h"
#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Engine/Task.h"
#include "Platform/Net/NetIo.h"
#include "Platform/Net/RelayTransport.h"
#include "Platform/Net/ServicesClient.h"
#include "Protocol/RelayFrames.h"
#include "ServiceHarness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;
using Platform::Net::NetIo;
using Platform::Net::RelayTransport;
using Platform::Net::ServicesClient;

// One phone of the pair: its runtime stands in for the app's main loop, and the listener records
// what the relay link reports. The runtime is declared before the I/O object, so it outlives it
// when the device is destroyed.
struct Device : Platform::Net::RelayTransportListener {
    Engine::Runtime rt;
    // Work finished on the I/O thread is posted to the runtime and runs inside a later rt.Frame
    // call. That hop is part of what the benchmark measures.
    NetIo io{[this](std::function<void()> job) { rt.Post(std::move(job)); }};
    std::vector<std::string> received;
    std::vector<Clock::time_point> receivedAt;
    bool bound = false, peer = false;
    std::string failure;

    void OnRelayBound(std::uint32_t) override { bound = true; }
    void OnRelayPeerConnected(std::uint32_t) override { peer = true; }
    void OnRelayPeerDisconnected(std::uint32_t) override {}
    void OnRelayMessage(std::uint32_t, std::string body) override {
        // The clock is read before the body is stored. Both vectors grow together, so
        // receivedAt.back() belongs to received.back().
        receivedAt.push_back(Clock::now());
        received.push_back(std::move(body));
    }
    void OnRelayPeerAway(std::uint32_t) override {}
    void OnRelayPeerBack(std::uint32_t) override {}
    void OnRelayReconnecting() override {}
    void OnRelayReconnected() override {}
    void OnRelayFailed(const std::string& text) override { failure = text; }
};

// Runs both main loops in turn on this thread until done() holds, and returns false once the
// timeout has passed. There is no sleep in the loop, so a message waits at most about one pass to
// be noticed. If done() already holds, no frame runs at all.
template <class F>
bool Pump(Device& a, Device& b, F done, std::chrono::milliseconds timeout = 10s) {
    auto until = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        // A step of 0 lets posted jobs run without advancing game time.
        a.rt.Frame(0);
        b.rt.Frame(0);
    }
    return true;
}

// Turns an awaited service call into a blocking one by pumping both devices until the coroutine
// sets done.
template <class T>
T Wait(Device& d, Device& other, Engine::Task<T> task) {
    std::optional<T> value;
    std::string error;
    bool done = false;
    // The coroutine gets everything as parameters, which are copied into its frame. Captures would
    // live in the temporary lambda, which is gone by the time a suspended coroutine resumes.
    auto driver = [](Engine::Task<T> t, std::optional<T>* v, std::string* e, bool* d) -> Engine::Task<void> {
        try {
            v->emplace(co_await t);
        } catch (const std::exception& ex) {
            *e = ex.what();
        }
        *d = true;
    }(std::move(task), &value, &error, &done);
    // No value means that the call threw or that the time ran out. The process exits here because
    // after a timeout the coroutine still holds pointers to these locals, so returning would leave
    // them dangling.
    if (!Pump(d, other, [&] { return done; }) || !value) {
        std::fprintf(stderr, "ds_online_bench: a service call failed: %s\n", error.c_str());
        std::exit(1);
    }
    return std::move(*value);
}

void WaitSignIn(Device& d, Device& other, ServicesClient& c) {
    bool done = false;
    std::string error;
    // Sign-in yields no value, so success is read from an error text that stayed empty. Pointers
    // go in as parameters for the same reason as in Wait.
    auto driver = [](ServicesClient* c, std::string* e, bool* d) -> Engine::Task<void> {
        try {
            co_await c->SignInAnonymously();
        } catch (const std::exception& ex) {
            *e = ex.what();
        }
        *d = true;
    }(&c, &error, &done);
    if (!Pump(d, other, [&] { return done; }) || !error.empty()) {
        std::fprintf(stderr, "ds_online_bench: sign-in failed: %s\n", error.c_str());
        std::exit(1);
    }
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value because it sorts them. The sample at quantile q has index q * n, cut
// to a whole number: with n = 10 the median is v[5] and the 99th percentile is v[9], from 9.9. The
// list must not be empty; --moves is at least 1, which guarantees that.
void Print(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    std::printf("%-44s n=%zu  median %.3f ms  p99 %.3f ms  max %.3f ms\n", what, v.size(), at(0.5), at(0.99),
                v.back());
}

}  // namespace

int main(int argc, char** argv) {
    int moves = 1000;
    int gapMs = 2;
    const int exitCode = CommandLine::Read(
        argc, argv, "ds_online_bench",
        "Sends moves between two devices in this process through a real double-six-services relay on\n"
        "loopback and prints medians and 99th percentiles, in milliseconds, of a move's way from one\n"
        "device's send to the other's main thread, beside the relay's own round trip.",
        {CommandLine::WholeNumber("--moves", "N", "moves to send, 1 to 1000000 (default 1000)", moves, 1,
                                  1000000),
         CommandLine::WholeNumber("--gap-ms", "MS", "milliseconds between moves, 0 to 10000 (default 2)",
                                  gapMs, 0, 10000)});
    // A negative result means the command line was read and the run goes on; anything else is the
    // exit status.
    if (exitCode >= 0) {
        return exitCode;
    }
    Engine::Log::SetQuiet(true);
    // Declared before the devices and their clients, so the server is still there while they are
    // destroyed.
    ds::test::ServerProcess server({"--no-request-log"});
    Platform::Net::ServiceAddress at{"127.0.0.1", static_cast<unsigned short>(server.Port())};

    Device host, guest;
    ServicesClient hostServices(host.io, at), guestServices(guest.io, at);
    // Both devices sign in before any allocation call is made for them.
    WaitSignIn(host, guest, hostServices);
    WaitSignIn(guest, host, guestServices);
    // The steps form a chain: the host's allocation id gives the join code, and the join code
    // gives the joiner its own allocation on the same relay.
    json hostAlloc = Wait(host, guest, hostServices.CreateAllocation(2, std::nullopt));
    std::string code = Wait(host, guest, hostServices.GetJoinCode(hostAlloc["allocationId"]));
    json guestAlloc = Wait(guest, host, guestServices.JoinAllocation(code));

    RelayTransport hostRelay(host.io), guestRelay(guest.io);
    // The listeners are set before Start, so that the first events already have somewhere to go.
    hostRelay.SetListener(&host);
    guestRelay.SetListener(&guest);
    hostRelay.Start(Platform::Net::RelayEndpointOf(hostAlloc, true));
    guestRelay.Start(Platform::Net::RelayEndpointOf(guestAlloc, false));
    // Both sides must have seen each other, since the first move goes from host to joiner and the
    // second one back.
    if (!Pump(host, guest, [&] { return host.peer && guest.peer; })) {
        std::fprintf(stderr, "ds_online_bench: the two devices did not meet: %s%s\n", host.failure.c_str(),
                     guest.failure.c_str());
        return 1;
    }

    // The relay's own round trip, on a connection of its own to the same relay.
    ds::test::RelayClient probe;
    if (!probe.Connect("127.0.0.1", server.Port())) {
        std::fprintf(stderr, "ds_online_bench: the probe could not reach the relay\n");
        return 1;
    }

    std::vector<double> oneWay, relayRtt;
    oneWay.reserve(static_cast<std::size_t>(moves));
    for (int i = 0; i < moves; ++i) {
        // Turns alternate as in a game: the host's choice, then the joiner's.
        bool fromHost = i % 2 == 0;
        Device& to = fromHost ? guest : host;
        RelayTransport& via = fromHost ? hostRelay : guestRelay;
        // Taken before the send, so that the wait below ends on a new message and not on one from
        // an earlier turn.
        std::size_t before = to.received.size();
        // A move message as the networking layer frames it: name "4", then the payload "1,27".
        std::string move = std::string(
                               "\x01"
                               "4",
                               2) +
                           std::string(
                               "\x04\x00\x00\x00"
                               "1,27",
                               8);
        // The message is already built, so its construction is not timed. Its parts were given
        // explicit lengths because the payload's length prefix holds zero bytes, which would end
        // an ordinary C string.
        auto sent = Clock::now();
        via.Send(move);
        // Just one move is under way at a time, so the newest receipt belongs to this send.
        if (!Pump(host, guest, [&] { return to.received.size() > before; })) {
            std::fprintf(stderr, "ds_online_bench: move %d was not received\n", i);
            return 1;
        }
        oneWay.push_back(Ms(to.receivedAt.back() - sent));

        // The probe reads with a blocking call and the devices are not pumped meanwhile. A move
        // also crosses the loopback twice, device to relay and relay to device, which makes the
        // two figures comparable.
        auto pingAt = Clock::now();
        probe.SendRaw(Protocol::EncodePing("rtt"));
        auto pong = probe.Read(5s);
        if (!pong || pong->type != Protocol::FrameType::Pong) {
            std::fprintf(stderr, "ds_online_bench: the relay did not answer a ping\n");
            return 1;
        }
        relayRtt.push_back(Ms(Clock::now() - pingAt));
        // The pause lies outside both timed spans, so a larger gap changes the pacing but is not
        // added to the results.
        if (gapMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
    }
    std::printf("online move latency, loopback relay, %d moves (alternating sides)\n", moves);
    Print("send -> other device's main thread", oneWay);
    Print("relay round trip (Ping -> Pong)", relayRtt);

    // The counters are read before the shutdown below and also decide the exit status.
    auto hs = hostRelay.Stats();
    auto gs = guestRelay.Stats();
    std::printf("messages: host sent %u received %u, joiner sent %u received %u, unacknowledged %u/%u\n",
                hs.sent, hs.received, gs.sent, gs.received, hs.unacknowledged, gs.unacknowledged);
    hostRelay.Shutdown();
    guestRelay.Shutdown();
    probe.Close();
    // Each side must have received as many messages as the other sent. The unacknowledged counts
    // are printed but do not affect the status.
    return hs.received == gs.sent && gs.received == hs.sent ? 0 : 1;
}
