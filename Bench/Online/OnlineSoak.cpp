// Soak of online play through the fault proxy: many matches, each between two devices wired as the
// app wires them (sign-in, a private lobby with its relay join code, allocations, the networking
// layer over the relay), while the proxy cuts and stalls relay links at random moments, and also on
// purpose during the start messages and during an emoji. Every match plays the five messages of the
// match protocol; each device checks that it received exactly what the other sent, once and in
// order. Prints the counts; exits non-zero when a match did not finish or anything was lost,
// duplicated or reordered.
//
//   ds_online_soak [--matches 200] [--concurrent 20] [--moves 60] [--seed 1]
//                  [--gap 300-900] [--outage 1000-15000] [--stall-share 0.3] [--window 20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Apps/command-line/CommandLine.h"
#include "Engine/Log.h"
#include "Engine/NetBuffer.h"
#include "Engine/Runtime.h"
#include "Engine/Task.h"
#include "FaultProxy.h"
#include "Platform/Net/DesktopOnline.h"
#include "Protocol/Bytes.h"
#include "ServiceHarness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Platform::Net::DesktopOnline;

// Defaults of the command line; the flags write straight into these fields. The drops hold a seed,
// the shortest and longest gap, the shortest and longest outage, and the share of stalls; main
// replaces that seed with the one above. The window is text because it is handed to the server as
// an argument.
struct Options {
    int matches = 200;
    int concurrent = 20;
    int moves = 60;
    std::uint64_t seed = 1;
    FaultProxy::RandomDrops drops{1, 300ms, 900ms, 1000ms, 15000ms, 0.3};
    std::string window = "20";
};

// Sums over all matches. Settle adds to them when a match ends, except for plannedCuts, which Cut
// raises at once and which counts stalls as well as cuts.
struct Totals {
    int finished = 0, failed = 0;
    long expected = 0, received = 0, lost = 0, duplicated = 0, reordered = 0;
    long aways = 0, ownAways = 0, resumes = 0, plannedCuts = 0;
};

// Packs a text for sending. The capacity has to be the one the receiving handler in Wire reads
// with, so Send and Wire both choose Long for message "3" and Short for the others.
Engine::FastBufferWriter Text(const std::string& s, std::size_t capacity) {
    Engine::FastBufferWriter w(1100);
    w.WriteText(Engine::FixedText(s, capacity));
    return w;
}

// One device of a match: what it sent and received, by message.
struct Side {
    Side(Engine::Runtime& rt, const std::string& address) : online(rt, address) {}
    DesktopOnline online;
    // Entries in got and sent have the same form, name, colon and text, such as "4:0,13", so that
    // Settle can compare the two lists directly.
    std::vector<std::string> got;
    std::vector<std::string> sent;
    bool connected = false, disconnected = false;
    long aways = 0, ownAways = 0;
    // The relay allocation's id in hex, by which the proxy finds this side's link. It stays empty
    // until Play has made or joined the allocation.
    std::string allocation;
    Engine::ClientId peer = 0;
};

// Held by unique_ptr in main, because the coroutine and the network callbacks keep pointers into
// it and its address must not change. The task is the last member, so it is destroyed before the
// two sides it uses.
struct Match {
    int index = 0;
    std::unique_ptr<Side> host, guest;
    bool done = false, ok = false;
    std::string why;
    Clock::time_point started;
    Engine::Task<void> task;
};

// Connects a side's network events to its records. The callbacks hold a reference to the side, so
// it must stay in place for as long as its network can call them.
void Wire(Side& s) {
    auto& net = *s.online.Services().network;
    net.OnClientConnectedCallback.Subscribe([&s](Engine::ClientId id) {
        // Id 0 is the host, as the joiner's sends show. The host therefore skips a notice about id
        // 0 and takes the joiner's id as its peer, while the joiner accepts any notice.
        if (id != 0 || !s.online.Layer().IsServer()) {
            s.connected = true;
            s.peer = id;
        }
    });
    net.OnClientDisconnectCallback.Subscribe([&s](Engine::ClientId) { s.disconnected = true; });
    net.OnPeerAway.Subscribe([&s](Engine::ClientId, bool own) { own ? ++s.ownAways : ++s.aways; });
    for (const char* name : {"1", "2", "3", "4", "5"}) {
        // The name is made a std::string so that == compares characters and not pointers.
        std::size_t capacity = std::string(name) == "3" ? Engine::FixedText::Long : Engine::FixedText::Short;
        net.RegisterNamedMessageHandler(name,
                                        [&s, name, capacity](Engine::ClientId, Engine::FastBufferReader& r) {
                                            // The captured name points to a string literal, which
                                            // lives as long as the program.
                                            std::string text;
                                            if (r.TryReadText(capacity, text)) {
                                                s.got.push_back(std::string(name) + ":" + text);
                                            } else {
                                                // A message that cannot be read still takes its
                                                // place in the list, so it shows up as a mismatch at
                                                // that position and not as a loss.
                                                s.got.push_back(std::string(name) + ":<refused>");
                                            }
                                        });
    }
}

// Polls a condition from a coroutine and throws when it takes too long, which fails the match
// through the catch in Run. The condition may refer to locals of Play, since Play stays suspended
// here until this returns.
Engine::Task<void> Until(Engine::Scheduler* clock, std::function<bool()> done, double seconds,
                         const char* what) {
    // Counts the requested delays, not measured time: a limit of 60 s is about 12000 steps of 5
    // ms. A delay that ends late because frames are slow makes the real limit longer.
    double waited = 0;
    while (!done()) {
        if (waited > seconds) {
            throw Engine::OperationError(std::string("timed out waiting for ") + what);
        }
        co_await Engine::DelaySeconds(clock, 0.005);
        waited += 0.005;
    }
}

void Send(Side& s, const std::string& name, Engine::ClientId to, const std::string& text) {
    std::size_t capacity = name == "3" ? Engine::FixedText::Long : Engine::FixedText::Short;
    // The expected text goes through the same fixed-size type as the one sent, so anything the
    // capacity does to it is already part of the expectation.
    s.sent.push_back(name + ":" + Engine::FixedText(text, capacity).str());
    s.online.Services().network->SendNamedMessage(name, to, Text(text, capacity));
}

// State shared by all matches. They are coroutines on one thread, so the generator and the totals
// need no lock. Matches draw random numbers in the order they happen to run, so timing can change
// which match gets which number, even with the same seed.
struct Soak {
    Options o;
    Engine::Runtime rt;
    FaultProxy::Proxy* proxy = nullptr;
    std::string address;
    std::mt19937_64 rng;
    Totals totals;

    void Cut(Match& m, bool duringStart) {
        // On purpose: one side, chosen at random, goes for 1 to 15 s at this moment.
        bool hostSide = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
        // The length of a planned outage and the 0.3 share of stalls below are constants of this
        // method. --outage and --stall-share set only the proxy's random drops.
        auto ms = std::uniform_int_distribution<int>(1000, 15000)(rng);
        const std::string& a = hostSide ? m.host->allocation : m.guest->allocation;
        if (std::uniform_real_distribution<double>(0, 1)(rng) < 0.3) {
            proxy->Stall(a, std::chrono::milliseconds(ms));
        } else {
            proxy->Cut(a, std::chrono::milliseconds(ms));
        }
        ++totals.plannedCuts;
        (void)duringStart;
    }

    // Plays one match from sign-in to the joiner's leaving, with both devices driven by this one
    // coroutine. A failed call or an expired wait leaves it as an exception.
    Engine::Task<void> Play(Match* m) {
        auto* clock = &rt.scheduler();
        Side& h = *m->host;
        Side& g = *m->guest;
        auto& hs = h.online.Services();
        auto& gs = g.online.Services();
        co_await hs.authentication->SignInAnonymouslyAsync();
        co_await gs.authentication->SignInAnonymouslyAsync();
        Engine::Allocation alloc = co_await hs.relay->CreateAllocationAsync(2);
        std::string joinCode = co_await hs.relay->GetJoinCodeAsync(alloc.allocationId);
        Engine::CreateLobbyOptions options;
        options.isPrivate = true;
        // The relay join code is visible to lobby members only, so the joiner can read it after
        // joining the lobby and not before.
        options.data["j"] = {joinCode, Engine::DataVisibility::Member, Engine::DataIndex::None};
        options.data["v"] = {"soak", Engine::DataVisibility::Public, Engine::DataIndex::S1};
        Engine::Lobby lobby = co_await hs.lobbies->CreateLobbyAsync("Match", 2, options);
        // Saved as soon as it is known, because Cut and the failure text in Run both use it.
        h.allocation = Protocol::HexEncode(alloc.allocationIdBytes);
        // The relay data must be set before the network starts, here and for the joiner below.
        hs.transport->SetHostRelayData(Engine::RelayDataOf(alloc));
        hs.network->StartHost();
        Engine::Lobby joined = co_await gs.lobbies->JoinLobbyByCodeAsync(lobby.lobbyCode);
        // The code is taken from the joined lobby's data and not from the local variable, so the
        // lobby really has to carry it across. at() throws if the entry is missing, which fails
        // the match.
        Engine::JoinAllocation ja = co_await gs.relay->JoinAllocationAsync(joined.data.at("j").value);
        g.allocation = Protocol::HexEncode(ja.allocationIdBytes);
        auto data = Engine::RelayDataOf(ja);
        // The joiner also needs the host's connection data, which is filled in separately.
        data.hostConnectionData = ja.hostConnectionData;
        gs.transport->SetClientRelayData(data);
        gs.network->StartClient();
        co_await Until(
            clock, [&] { return h.connected && g.connected; }, 60, "the two devices to meet");
        // Valid only after the wait above; until the connection notice the peer id is still 0.
        Engine::ClientId joiner = h.peer;

        // The start of a match, with a planned drop in every fourth one.
        bool dropAtStart = m->index % 4 == 0;
        // With the index modulo 4, matches 0, 4, 8 are cut at the start and 1, 5, 9 at an emoji.
        // The other half meets only the proxy's random drops.
        bool dropAtEmoji = m->index % 4 == 1;
        Send(h, "1", joiner, "Host " + std::to_string(m->index));
        // The cut follows the send directly, so the first name or the answer to it has to survive
        // the outage.
        if (dropAtStart) {
            Cut(*m, true);
        }
        co_await Until(
            clock, [&] { return !g.got.empty(); }, 60, "the host's name");
        Send(g, "2", 0, "Joiner " + std::to_string(m->index));
        co_await Until(
            clock, [&] { return !h.got.empty(); }, 60, "the joiner's name");
        std::string start;
        for (int i = 0; i < 28; ++i) {
            start += (i ? "|" : "") + std::string("-0.21,-0.21,359.99");
        }
        // 28 entries of 18 characters and 27 separators make 531 characters, of which 509 are
        // sent. This is by far the longest message of the match.
        Send(h, "3", joiner, start.substr(0, 509));
        // Two, because the host's name arrived first.
        co_await Until(
            clock, [&] { return g.got.size() >= 2; }, 60, "the start positions");

        // Turns alternate; each side answers the other's move after a moment's thought.
        std::uniform_int_distribution<int> think(10, 60), tile(0, 27);
        for (int move = 0; move < o.moves; ++move) {
            bool hostTurn = move % 2 == 0;
            Side& me = hostTurn ? h : g;
            Side& other = hostTurn ? g : h;
            // Read before the send, so the wait at the end of the turn sees this turn's message as
            // new.
            std::size_t before = other.got.size();
            co_await Engine::DelaySeconds(clock, think(rng) / 1000.0);
            Send(me, "4", hostTurn ? joiner : 0,
                 std::to_string(hostTurn ? 0 : 1) + "," + std::to_string(tile(rng)));
            // Moves 5, 15, 25 and so on carry an emoji as well. They are all odd, so the joiner
            // sends it.
            if (move % 10 == 5) {
                Send(me, "5", hostTurn ? joiner : 0, std::to_string(move % 7));
                // The planned cut comes at move 15, right after its move and emoji were sent. A
                // run with fewer than 16 moves never reaches it.
                if (dropAtEmoji && move == 15) {
                    Cut(*m, false);
                }
            }
            // One new message is enough here, so an emoji may still be on its way when the next
            // turn starts. The wait after the loop catches up with it.
            co_await Until(
                clock, [&] { return other.got.size() > before; }, 60, "a move");
        }
        // The counts must be equal, not just large enough: a surplus message keeps this from
        // holding and the match times out. Settle compares the contents later.
        co_await Until(
            clock, [&] { return h.got.size() == g.sent.size() && g.got.size() == h.sent.size(); }, 60,
            "the last messages");
        // The joiner leaves; the host hears it.
        gs.network->Shutdown();
        // The host stays up until it has heard the joiner go, since the notice of leaving is part
        // of what is tested.
        co_await Until(
            clock, [&] { return h.disconnected; }, 60, "the joiner's leaving");
        hs.network->Shutdown();
    }

    // Wraps Play so that a failure ends this match only. done is set last on both paths, because
    // main settles and destroys the match once it sees it.
    Engine::Task<void> Run(Match* m) {
        try {
            co_await Play(m);
            m->ok = true;
        } catch (const std::exception& e) {
            // substr(0, 8) is valid on an empty id too, as when the match failed before the
            // allocation.
            m->why = e.what() + std::string(" (host ") + m->host->allocation.substr(0, 8) + ", joiner " +
                     m->guest->allocation.substr(0, 8) + ")";
            for (Side* s : {m->host.get(), m->guest.get()}) {
                auto st = s->online.Layer().Stats();
                m->why += "; " + std::string(s == m->host.get() ? "host" : "joiner") + " sent " +
                          std::to_string(st.sent) + " received " + std::to_string(st.received) + " unacked " +
                          std::to_string(st.unacknowledged) + " bound " + std::to_string(st.bound) +
                          " resumes " + std::to_string(st.resumes) + " connections " +
                          std::to_string(st.connections);
            }
        }
        m->done = true;
    }

    // Adds a finished or failed match to the totals. It needs both sides intact, so it runs after
    // done is set and before the match is erased.
    void Settle(Match& m) {
        Side& h = *m.host;
        Side& g = *m.guest;
        // Each direction is checked by itself: what one side sent against what the other got.
        for (auto [from, to] : {std::pair<Side*, Side*>{&h, &g}, {&g, &h}}) {
            totals.expected += static_cast<long>(from->sent.size());
            totals.received += static_cast<long>(to->got.size());
            std::vector<std::string> want = from->sent, have = to->got;
            if (want != have) {
                // Messages are unique within a match only up to repeats of moves; count by position.
                std::size_t i = 0;
                // Finds the first position where the lists differ. If a b c d was sent and a b d
                // arrived, i stops at 2, below the shorter length 3, which counts as one reordered
                // and one lost. If only a b arrived, i reaches the shorter length, so two are lost
                // and none reordered.
                while (i < want.size() && i < have.size() && want[i] == have[i]) {
                    ++i;
                }
                totals.reordered += i < std::min(want.size(), have.size()) ? 1 : 0;
                if (have.size() < want.size()) {
                    totals.lost += static_cast<long>(want.size() - have.size());
                } else {
                    // Lists of equal length but different content add 0 here and show up only as
                    // reordered.
                    totals.duplicated += static_cast<long>(have.size() - want.size());
                }
            }
        }
        totals.aways += h.aways + g.aways;
        totals.ownAways += h.ownAways + g.ownAways;
        if (m.ok) {
            ++totals.finished;
        } else {
            ++totals.failed;
            std::fprintf(stderr, "match %d failed: %s\n", m.index, m.why.c_str());
        }
    }
};

// Reads a range such as "300-900" into its two ends. "900-300" is refused because the second
// number is smaller, and text after it is refused too. The outputs are written only on success, so
// a refused value leaves the defaults alone.
bool Range(const char* text, std::chrono::milliseconds* lo, std::chrono::milliseconds* hi) {
    char* end = nullptr;
    long a = std::strtol(text, &end, 10);
    if (end == text || *end != '-') {
        return false;
    }
    // The start, end + 1, is worked out before the call, so end can safely be reused for the
    // second number.
    long b = std::strtol(end + 1, &end, 10);
    if (*end != '\0' || a < 0 || b < a) {
        return false;
    }
    *lo = std::chrono::milliseconds(a);
    *hi = std::chrono::milliseconds(b);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Soak soak;
    Options& o = soak.o;
    // Builds a flag whose reader writes directly into the two given fields. They belong to the
    // options, which live as long as main, so the references stay valid after this lambda returns.
    auto range = [](const std::string& name, const std::string& help, std::chrono::milliseconds& lo,
                    std::chrono::milliseconds& hi) {
        return CommandLine::Flag{name, "MIN-MAX", help,
                                 "milliseconds MIN-MAX, two whole numbers with 0 <= MIN <= MAX",
                                 [&lo, &hi](const std::string& v) { return Range(v.c_str(), &lo, &hi); }};
    };
    double window = 20;
    const int exitCode = CommandLine::Read(
        argc, argv, "ds_online_soak",
        "Plays many matches between devices wired as the app wires them, through the fault proxy, which\n"
        "cuts and stalls relay links at random moments; prints what was lost, duplicated or reordered\n"
        "and exits with status 1 when a match did not finish or anything was.",
        {CommandLine::WholeNumber("--matches", "N", "matches to play, 1 to 100000 (default 200)", o.matches,
                                  1, 100000),
         CommandLine::WholeNumber("--concurrent", "C", "matches at once, 1 to 1000 (default 20)",
                                  o.concurrent, 1, 1000),
         CommandLine::WholeNumber("--moves", "M", "moves each way per match, 0 to 1000000 (default 60)",
                                  o.moves, 0, 1000000),
         CommandLine::Unsigned("--seed", "S", "seed of the drops and the moves (default 1)", o.seed),
         range("--gap", "milliseconds between a link's cuts, MIN-MAX (default 300-900)", o.drops.minGap,
               o.drops.maxGap),
         range("--outage", "milliseconds a cut lasts, MIN-MAX (default 1000-15000)", o.drops.minOutage,
               o.drops.maxOutage),
         CommandLine::Number("--stall-share", "X",
                             "share of cuts that stall instead of closing, 0 to 1 (default 0.3)",
                             o.drops.stallShare, 0, 1),
         CommandLine::Number("--window", "S", "the relay's resume window in seconds, 1 to 600 (default 20)",
                             window, 1, 600)});
    if (exitCode >= 0) {
        return exitCode;
    }
    {
        // %g writes 20 as "20" and 2.5 as "2.5", without trailing zeros. With at most 600 allowed,
        // the text fits the buffer easily.
        char text[32];
        std::snprintf(text, sizeof text, "%g", window);
        o.window = text;
    }
    // The log is shown when the variable is set to anything, even to an empty value.
    Engine::Log::SetQuiet(std::getenv("DS_SOAK_LOG") == nullptr);
    soak.rng.seed(o.seed);
    // The proxy and the server need each other's port. The proxy starts first so that the server
    // can announce the proxy's port as its public address, and learns the server's port
    // afterwards. The devices are given the proxy's address too, so their traffic passes through
    // it.
    FaultProxy::Proxy proxy;
    ds::test::ServerProcess server({"--no-request-log", "--public-address",
                                    "127.0.0.1:" + std::to_string(proxy.Port()), "--relay-resume-window",
                                    o.window, "--lobby-timeout", "600"});
    proxy.SetTarget(static_cast<std::uint16_t>(server.Port()));
    soak.proxy = &proxy;
    soak.address = "http://127.0.0.1:" + std::to_string(proxy.Port());
    o.drops.seed = o.seed;
    // Started only once the proxy knows its target.
    proxy.StartRandomDrops(o.drops);

    auto began = Clock::now();
    auto last = began;
    std::vector<std::unique_ptr<Match>> running;
    int next = 0;
    // Each pass tops up the running matches, runs one frame for all of them, and then settles
    // those that are done. The loop ends when none are left to start or to finish.
    while (next < o.matches || !running.empty()) {
        while (next < o.matches && static_cast<int>(running.size()) < o.concurrent) {
            auto m = std::make_unique<Match>();
            m->index = next++;
            m->host = std::make_unique<Side>(soak.rt, soak.address);
            m->guest = std::make_unique<Side>(soak.rt, soak.address);
            // The handlers are registered before the match's task is created, so no early message
            // finds them missing.
            Wire(*m->host);
            Wire(*m->guest);
            m->started = Clock::now();
            m->task = soak.Run(m.get());
            running.push_back(std::move(m));
        }
        auto now = Clock::now();
        // The frame gets the real time since the last one, so the delays and waits in Play run in
        // real seconds.
        soak.rt.Frame(std::chrono::duration<double>(now - last).count());
        last = now;
        for (auto it = running.begin(); it != running.end();) {
            if ((*it)->done) {
                // Settled first, because erasing the match destroys both sides and their lists.
                // This happens between frames, when no match coroutine is running.
                soak.Settle(**it);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        // Keeps the loop from using a whole core; the waits in Play are 5 ms and longer, so the
        // pause costs them little.
        std::this_thread::sleep_for(1ms);
    }
    proxy.StopRandomDrops();
    auto ps = proxy.GetStats();
    const Totals& t = soak.totals;
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("online soak through the fault proxy: %d matches, %d at a time, %d moves each, seed %llu\n",
                o.matches, o.concurrent, o.moves, static_cast<unsigned long long>(o.seed));
    std::printf(
        "faults: %llu cuts, %llu stalls (%ld of them on purpose during a start or an emoji), outages "
        "%lld-%lld ms\n",
        static_cast<unsigned long long>(ps.cuts), static_cast<unsigned long long>(ps.stalls), t.plannedCuts,
        static_cast<long long>(o.drops.minOutage.count()), static_cast<long long>(o.drops.maxOutage.count()));
    std::printf("matches: %d finished, %d failed; away notices: %ld of the other side, %ld of the own link\n",
                t.finished, t.failed, t.aways, t.ownAways);
    std::printf("messages: %ld sent, %ld received, %ld lost, %ld duplicated, %ld matches out of order\n",
                t.expected, t.received, t.lost, t.duplicated, t.reordered);
    std::printf("time: %.1f s\n", seconds);
    if (t.failed > 0) {
        // What the relay saw of the failed matches' sides.
        std::string log = server.Log();
        std::size_t pos = 0;
        while ((pos = log.find("window passed", pos)) != std::string::npos) {
            // Prints the whole line around each hit. On the first line rfind gives npos, and npos
            // + 1 wraps to 0, the start of the log. Continuing from the line's end prints each
            // line once, and an end of npos finishes the search.
            std::size_t start = log.rfind('\n', pos);
            std::size_t end = log.find('\n', pos);
            std::fprintf(stderr, "%s\n", log.substr(start + 1, end - start - 1).c_str());
            pos = end;
        }
    }
    // A match can finish with the right number of messages and still hold different ones, so the
    // order count is tested along with the failures.
    return t.failed == 0 && t.lost == 0 && t.duplicated == 0 && t.reordered == 0 && t.expected == t.received
               ? 0
               : 1;
}
