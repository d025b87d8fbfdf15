// The relay link as tables: frames and clock steps in, frames and events out. The driver below is
// a recorder, the clock a number; every row says what goes in and what must come out of the link
// (written frames, socket calls and what the layer above is told), in order.
//
// Inputs: "opened", "lost" (the connection ends without a close frame), "closed C" (the relay
// closes with code C), "+N" (N ms pass), "send X", "drain", and the relay's frames: "hello",
// "bound N", "connected N", "left N" (PeerDisconnected), "away N", "back N", "error C", "pong",
// and Data from the other side carrying "resume A", "ack A" or "msg N A X".
// Outputs: "open", "close", "abandon", "ended", "write bind", "write resume A", "write ack A",
// "write msg N A X" (heartbeat pings are left out), and the events "bound N", "connected N",
// "left N", "away N", "back N", "message X", "reconnecting", "reconnected", "failed".
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "GoldenFrames.h"
#include "Protocol/RelayLink.h"

namespace ds::linktest {
namespace {

using namespace Protocol;

class Recorder : public RelayLinkDriver, public RelayLinkListener {
  public:
    std::vector<std::string> out;
    std::vector<std::string> written;  // every frame, pings too, as bytes
    std::optional<Millis> wake;
    std::string lastFailure;

    void Open() override { out.push_back("open"); }
    void Write(std::string frame) override {
        written.push_back(frame);
        auto f =
            DecodeClientFrame(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size(), nullptr);
        if (!f) {
            out.push_back("write malformed");
        } else if (f->type == FrameType::Bind) {
            out.push_back("write bind");
        } else if (f->type == FrameType::Data) {
            auto c = DecodeChannelFrame(f->data.payload, nullptr);
            std::string to = " to " + std::to_string(f->data.connection);
            if (!c) {
                out.push_back("write malformed channel frame" + to);
            } else if (c->kind == ChannelKind::Message) {
                out.push_back("write msg " + std::to_string(c->seq) + " " + std::to_string(c->ack) + " " +
                              c->body + to);
            } else {
                out.push_back(std::string(c->kind == ChannelKind::Ack ? "write ack " : "write resume ") +
                              std::to_string(c->ack) + to);
            }
        }
    }
    void Close() override { out.push_back("close"); }
    void Abandon() override { out.push_back("abandon"); }
    void WakeAt(std::optional<Millis> at) override { wake = at; }
    void Log(const std::string&) override {}
    void Ended() override { out.push_back("ended"); }

    void OnRelayBound(std::uint32_t self) override { out.push_back("bound " + std::to_string(self)); }
    void OnRelayPeerConnected(std::uint32_t p) override { out.push_back("connected " + std::to_string(p)); }
    void OnRelayPeerDisconnected(std::uint32_t p) override { out.push_back("left " + std::to_string(p)); }
    void OnRelayMessage(std::uint32_t, std::string body) override { out.push_back("message " + body); }
    void OnRelayPeerAway(std::uint32_t p) override { out.push_back("away " + std::to_string(p)); }
    void OnRelayPeerBack(std::uint32_t p) override { out.push_back("back " + std::to_string(p)); }
    void OnRelayReconnecting() override { out.push_back("reconnecting"); }
    void OnRelayReconnected() override { out.push_back("reconnected"); }
    void OnRelayFailed(const std::string& text) override {
        lastFailure = text;
        out.push_back("failed");
    }
};

struct Step {
    std::string in;
    std::string out;  // the outputs, joined by ", "
};

struct Case {
    std::string name;
    bool host = true;
    std::vector<Step> steps;
    RelayLinkSettings settings{};
};

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) {
        s += (s.empty() ? "" : ", ") + x;
    }
    return s;
}

// Runs one table; the link starts at time 0 (its "open" is the first row's output when the first
// row is "start").
class Rig {
  public:
    Rig(const Case& c) : host_(c.host), link_(rec_, rec_, c.settings) {}

    std::string Run(const std::string& in) {
        rec_.out.clear();
        std::istringstream words(in);
        std::string verb;
        words >> verb;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') {
            rest.erase(0, 1);
        }
        const std::uint32_t peer = host_ ? 1 : 0;
        auto number = [&rest] { return static_cast<std::uint32_t>(std::stoul(rest)); };
        auto frame = [this](const std::string& bytes) { link_.Frame(bytes, true, now_); };
        auto channel = [&](const std::string& payload) { frame(EncodeData(peer, payload)); };
        if (verb == "start") {
            RelayData d;
            d.host = "127.0.0.1";
            d.port = 9;
            d.allocationIdBytes = golden::Range(0x10, 0x1f);
            d.connectionData = golden::Range(0x20, 0x2f);
            d.key = golden::Range(0x40, 0x7f);
            d.isHost = host_;
            link_.Start(d, now_);
        } else if (verb == "opened") {
            link_.Opened(now_);
        } else if (verb == "lost") {
            link_.Closed({false, 0, "reset"}, now_);
        } else if (verb == "closed") {
            link_.Closed({true, static_cast<std::uint16_t>(number()), ""}, now_);
        } else if (verb[0] == '+') {
            const Millis until = now_ + Millis(std::stol(verb.substr(1)));
            for (int guard = 0; rec_.wake && *rec_.wake <= until && guard < 100000; ++guard) {
                now_ = std::max(now_, *rec_.wake);
                rec_.wake.reset();
                link_.Timer(now_);
            }
            now_ = until;
        } else if (verb == "send") {
            link_.Send(rest, now_);
        } else if (verb == "drain") {
            link_.Drain(now_);
        } else if (verb == "hello") {
            frame(EncodeHello(golden::Range(0, 31)));
        } else if (verb == "bound") {
            frame(EncodeConnection(FrameType::Bound, number()));
        } else if (verb == "connected") {
            frame(EncodeConnection(FrameType::PeerConnected, number()));
        } else if (verb == "left") {
            frame(EncodeConnection(FrameType::PeerDisconnected, number()));
        } else if (verb == "away") {
            frame(EncodeConnection(FrameType::PeerAway, number()));
        } else if (verb == "back") {
            frame(EncodeConnection(FrameType::PeerBack, number()));
        } else if (verb == "error") {
            frame(EncodeError(static_cast<std::uint16_t>(number()), "refused"));
        } else if (verb == "pong") {
            frame(EncodePong("hb"));
        } else if (verb == "resume" || verb == "ack") {
            channel(EncodeChannelAck(verb == "ack" ? ChannelKind::Ack : ChannelKind::Resume, number()));
        } else if (verb == "msg") {
            std::istringstream m(rest);
            std::uint32_t seq = 0, ack = 0;
            std::string body;
            m >> seq >> ack >> body;
            channel(EncodeChannelMessage(seq, ack, body));
        } else {
            ADD_FAILURE() << "unknown input " << in;
        }
        return Joined(rec_.out);
    }

    Recorder& Rec() { return rec_; }
    RelayLink& Link() { return link_; }

  private:
    bool host_;
    Millis now_{0};
    Recorder rec_;
    RelayLink link_;
};

void RunCase(const Case& c) {
    Rig rig(c);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        const std::string got = rig.Run(s.in);
        ASSERT_EQ(got, s.out) << c.name << ", row " << i + 1 << ": in \"" << s.in
                              << "\"\n  expected: " << s.out << "\n  got:      " << got;
    }
}

// The host bound with its joiner (1) reachable on the channel.
std::vector<Step> HostUp() {
    return {{"start", "open"},
            {"opened", ""},
            {"hello", "write bind"},
            {"bound 0", "bound 0"},
            {"connected 1", "write resume 0 to 1, connected 1"},
            {"resume 0", ""}};
}

// The host drops its own connection and comes back on a new one.
std::vector<Step> HostReturns(const std::string& afterBound = "reconnected") {
    return {{"lost", "abandon, reconnecting"},
            {"+250", "open"},
            {"opened", ""},
            {"hello", "write bind"},
            {"bound 0", afterBound}};
}

std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RelayLinkTable, BindAndBound) {
    RunCase({"host", true, HostUp()});
    RunCase({"joiner",
             false,
             {{"start", "open"},
              {"opened", ""},
              {"hello", "write bind"},
              {"hello", ""},  // a second Hello is refused, nothing written
              {"bound 1", "bound 1"},
              {"connected 0", "write resume 0 to 0, connected 0"},
              {"send 2,Ann", ""},  // nothing before the other side's Resume
              {"resume 0", "write msg 1 0 2,Ann to 0"},
              {"msg 1 1 3,scatter", "message 3,scatter, write ack 1 to 0"},
              {"msg 1 1 3,scatter", "write ack 1 to 0"}}});  // sent again: acknowledged, not delivered
    // No Hello or Bound within the attempt's bound: connect again.
    RunCase({"no answer",
             true,
             {{"start", "open"}, {"opened", ""}, {"+4999", ""}, {"+1", "abandon"}, {"+250", "open"}}});
}

// The Bind the link writes for the golden Hello and relay data is the golden Bind.
TEST(RelayLinkTable, WritesTheGoldenBind) {
    const auto golden = golden::LoadGoldenFrames();
    Rig rig({"bind", true, {}});
    rig.Run("start");
    rig.Run("opened");
    rig.Run("hello");
    ASSERT_EQ(rig.Rec().written.size(), 1u);
    EXPECT_EQ(HexEncode(rig.Rec().written[0]), HexEncode(golden.at("bind").bytes));
}

TEST(RelayLinkTable, ADropAndAResumeWithResends) {
    RunCase({"resends", true,
             Then(Then(HostUp(), {{"send a", "write msg 1 0 a to 1"},
                                  {"send b", "write msg 2 0 b to 1"},
                                  {"ack 1", ""},
                                  {"msg 1 0 x", "message x, write ack 1 to 1"}}),
                  Then(HostReturns(), {{"connected 1", "write resume 1 to 1"},
                                       {"send c", ""},
                                       // The other side holds 1: 2 and 3 go again, in order.
                                       {"resume 1", "write msg 2 1 b to 1, write msg 3 1 c to 1"},
                                       {"msg 2 3 y", "message y, write ack 2 to 1"}}))});
    // A silent connection is dead after 4 s without a frame; pongs keep it.
    RunCase({"silent", true,
             Then(HostUp(), {{"+3000", ""},
                             {"pong", ""},
                             {"+4000", ""},
                             {"+1000", "abandon, reconnecting"},
                             {"+250", "open"}})});
}

// Every code the relay may close with after a resume's Bind: 3, 9 and 11 are tried again within
// the window; the others (and codes this client does not know) end the link.
TEST(RelayLinkTable, AResumeRefused) {
    struct Refusal {
        int code;
        bool retried;
    };
    const Refusal refusals[] = {{1, false}, {2, false}, {3, true},   {4, false}, {5, false},  {6, false},
                                {7, false}, {9, true},  {10, false}, {11, true}, {12, false}, {63, false}};
    for (const Refusal& r : refusals) {
        const std::string code = std::to_string(r.code);
        std::vector<Step> refused = {{"lost", "abandon, reconnecting"},
                                     {"+250", "open"},
                                     {"opened", ""},
                                     {"hello", "write bind"},
                                     {"error " + code, ""}};
        if (r.retried) {
            refused.push_back({"closed 1008", "abandon"});
            refused.push_back({"+499", ""});
            refused.push_back({"+1", "open"});
            refused.push_back({"opened", ""});
            refused.push_back({"hello", "write bind"});
            refused.push_back({"bound 0", "reconnected"});
        } else {
            refused.push_back({"closed 1008", "abandon, failed, ended"});
            refused.push_back({"+5000", ""});
        }
        RunCase({"error " + code, true, Then(HostUp(), refused)});
    }
    // Error 8 (data to a side that has just gone) closes nothing.
    RunCase({"error 8", true, Then(HostUp(), {{"error 8", ""}, {"send a", "write msg 1 0 a to 1"}})});
    // The store stays away: binds are refused with 11 until the window of a return is over.
    RelayLinkSettings shortWindow;
    shortWindow.giveUpAfter = Millis(1500);
    RunCase({"store away for good", true,
             Then(HostUp(), {{"lost", "abandon, reconnecting"},
                             {"+250", "open"},
                             {"opened", ""},
                             {"hello", "write bind"},
                             {"error 11", ""},
                             {"closed 1008", "abandon"},
                             {"+500", "open"},
                             {"opened", ""},
                             {"hello", "write bind"},
                             {"error 11", ""},
                             {"closed 1008", "abandon, failed, ended"}}),
             shortWindow});
}

TEST(RelayLinkTable, PeerAwayAndBackTwiceOneNoticeEachTime) {
    RunCase({"away and back", true,
             Then(HostUp(), {{"away 1", "away 1"},
                             {"send a", ""},  // kept for its return
                             {"away 1", ""},
                             {"back 1", "write resume 0 to 1, back 1"},
                             {"resume 0", "write msg 1 0 a to 1"},
                             {"away 1", "away 1"},
                             {"back 1", "write resume 0 to 1, back 1"},
                             {"back 1", "write resume 0 to 1"}})});
    // This side drops while the other is away: after its return the relay says the other side is
    // there and at once that it is away; that is no new absence. It is back once it speaks or the
    // relay says so.
    RunCase({"away across this side's return", true,
             Then(Then(Then(HostUp(), {{"away 1", "away 1"}}), HostReturns()),
                  {{"connected 1", "write resume 0 to 1"},
                   {"away 1", ""},
                   {"back 1", "write resume 0 to 1, back 1"},
                   {"away 1", "away 1"}})});
    RunCase({"back while this side was away", true,
             Then(Then(Then(HostUp(), {{"away 1", "away 1"}}), HostReturns()),
                  {{"connected 1", "write resume 0 to 1"}, {"resume 0", "back 1"}, {"away 1", "away 1"}})});
}

TEST(RelayLinkTable, ACleanCloseAndALostLink) {
    // The host leaves: the joiner is told, then the relay closes normally; no failure.
    RunCase({"the host leaves",
             false,
             {{"start", "open"},
              {"opened", ""},
              {"hello", "write bind"},
              {"bound 1", "bound 1"},
              {"connected 0", "write resume 0 to 0, connected 0"},
              {"left 0", "left 0"},
              {"closed 1000", "abandon, ended"}}});
    // This side leaves with nothing unacknowledged: a normal close at once.
    RunCase({"leaving", true, Then(HostUp(), {{"drain", "close"}, {"closed 1000", "ended"}})});
    // The relay stops (going away): not cured by connecting again.
    RunCase({"relay stops", true, Then(HostUp(), {{"closed 1001", "abandon, failed, ended"}})});
    // The link is lost and cannot be made again within the window.
    RelayLinkSettings shortWindow;
    shortWindow.giveUpAfter = Millis(3000);
    RunCase({"lost for good", true,
             Then(HostUp(), {{"lost", "abandon, reconnecting"},
                             {"+250", "open"},
                             {"lost", "abandon"},
                             {"+500", "open"},
                             {"lost", "abandon"},
                             {"+1000", "open"},
                             {"lost", "abandon, failed, ended"}}),
             shortWindow});
    // A first connection that cannot be made is given up sooner (twice the attempt's bound).
    RunCase({"never made",
             true,
             {{"start", "open"},
              {"lost", "abandon"},
              {"+250", "open"},
              {"lost", "abandon"},
              {"+500", "open"},
              {"lost", "abandon"},
              {"+1000", "open"},
              {"lost", "abandon"},
              {"+2000", "open"},
              {"lost", "abandon"},
              {"+2000", "open"},
              {"lost", "abandon"},
              {"+2000", "open"},
              {"lost", "abandon"},
              {"+2000", "open"},
              {"lost", "abandon, failed, ended"}}});
}

TEST(RelayLinkTable, ADrainAtQuitWithUnacknowledgedMessages) {
    RunCase({"acknowledged in time", true,
             Then(HostUp(), {{"send a", "write msg 1 0 a to 1"},
                             {"drain", ""},
                             {"send b", ""},  // nothing new once draining
                             {"+1000", ""},
                             {"ack 1", "close"},
                             {"closed 1000", "ended"}})});
    RunCase({"never acknowledged", true,
             Then(HostUp(), {{"send a", "write msg 1 0 a to 1"},
                             {"drain", ""},
                             {"+1999", ""},
                             {"+1", "close"},
                             {"+999", ""},
                             {"+1", "abandon, ended"}})});
    // The other side is away at quit: its return within the bound still gets the message.
    RunCase({"the other side away", true,
             Then(HostUp(), {{"away 1", "away 1"},
                             {"send a", ""},
                             {"drain", ""},
                             {"back 1", "write resume 0 to 1"},
                             {"resume 0", "write msg 1 0 a to 1"},
                             {"ack 1", "close"},
                             {"closed 1000", "ended"}})});
    // This side's own link is away at quit: it connects again within the bound and the message
    // goes; the layer above hears nothing of it.
    RunCase({"this side away", true,
             Then(HostUp(), {{"send a", "write msg 1 0 a to 1"},
                             {"lost", "abandon, reconnecting"},
                             {"drain", ""},
                             {"+250", "open"},
                             {"opened", ""},
                             {"hello", "write bind"},
                             {"bound 0", ""},
                             {"connected 1", "write resume 0 to 1"},
                             {"resume 0", "write msg 1 0 a to 1"},
                             {"ack 1", "close"},
                             {"closed 1000", "ended"}})});
    // The other side leaves meanwhile: nobody is left to acknowledge.
    RunCase({"the other side leaves", true,
             Then(HostUp(), {{"send a", "write msg 1 0 a to 1"}, {"drain", ""}, {"left 1", "close"}})});
    // Not even connected at quit: the bound still holds.
    RunCase({"never bound",
             true,
             {{"start", "open"}, {"send a", ""}, {"drain", ""}, {"+1999", ""}, {"+1", "abandon, ended"}}});
}

}  // namespace
}  // namespace ds::linktest
