// The numbering under the relay transport, without sockets: two channels joined by a lossy wire.
// Whatever a connection loses, after the next Resume each side sends again exactly what the other
// has not acknowledged, and every message arrives once, in order.
#include <gtest/gtest.h>

#include "Protocol/ReliableChannel.h"

namespace ds::nettest {
namespace {

using Protocol::ReliableChannel;

struct Side {
    ReliableChannel channel;
    std::vector<std::string> got;
    std::vector<std::string> wire;  // written, not yet delivered to the other side
};

void Flush(Side& from) {
    for (auto& f : from.channel.TakeOutgoing()) {
        from.wire.push_back(std::move(f));
    }
}

// Delivers the first `n` frames on the wire (all when n < 0) and drops the rest when `dropRest`.
void Deliver(Side& from, Side& to, int n = -1, bool dropRest = false) {
    std::size_t count =
        n < 0 ? from.wire.size() : std::min<std::size_t>(from.wire.size(), static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < count; ++i) {
        auto in = to.channel.OnFrame(from.wire[i]);
        EXPECT_EQ(in.refused, "");
        for (auto& m : in.messages) {
            to.got.push_back(m);
        }
        // As the transport does: whatever may go out now goes, else an acknowledgement if due.
        auto out = to.channel.TakeOutgoing();
        if (out.empty() && in.ackDue) {
            to.wire.push_back(to.channel.AckFrame());
        }
        for (auto& f : out) {
            to.wire.push_back(std::move(f));
        }
    }
    from.wire.erase(from.wire.begin(),
                    dropRest ? from.wire.end() : from.wire.begin() + static_cast<long>(count));
}

void Connect(Side& a, Side& b) {
    a.wire.clear();
    b.wire.clear();
    a.wire.push_back(a.channel.LinkUp());
    b.wire.push_back(b.channel.LinkUp());
}

void Settle(Side& a, Side& b) {
    for (int i = 0; i < 20 && (!a.wire.empty() || !b.wire.empty()); ++i) {
        Deliver(a, b);
        Deliver(b, a);
    }
}

std::vector<std::string> Numbers(const std::string& prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) {
        out.push_back(prefix + std::to_string(i));
    }
    return out;
}

TEST(ReliableChannel, NothingGoesOutBeforeTheOtherSidesResume) {
    Side a, b;
    a.channel.Queue("m");
    EXPECT_TRUE(a.channel.TakeOutgoing().empty());
    Connect(a, b);
    Flush(a);
    ASSERT_EQ(a.wire.size(), 1u) << "only the Resume";
    Settle(a, b);
    EXPECT_EQ(b.got, std::vector<std::string>{"m"});
    EXPECT_EQ(a.channel.Unacknowledged(), 0u);
}

// Each case loses a connection at another moment; the rule above holds for every one.
TEST(ReliableChannel, ResumeSendsExactlyWhatWasNotAcknowledged) {
    struct Case {
        const char* name;
        int deliveredToB;  // frames of a's wire that reach b before the drop
        int deliveredToA;
    };
    const Case cases[] = {
        {"nothing arrives", 0, 0},
        {"half of a's messages arrive, no ack returns", 6, 0},
        {"all of a's messages arrive, no ack returns", 11, 0},
        {"everything but b's last ack", 11, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Side a, b;
        Connect(a, b);
        Settle(a, b);
        for (auto& m : Numbers("a", 0, 10)) {
            a.channel.Queue(m);
        }
        for (auto& m : Numbers("b", 0, 3)) {
            b.channel.Queue(m);
        }
        Flush(a);
        Flush(b);
        Deliver(a, b, c.deliveredToB, true);
        Deliver(b, a, c.deliveredToA, true);
        a.channel.LinkDown();
        b.channel.LinkDown();
        // Sent while the link is down: numbered, kept, sent after the resume.
        a.channel.Queue("a10");
        Connect(a, b);
        Settle(a, b);
        EXPECT_EQ(b.got, Numbers("a", 0, 11));
        EXPECT_EQ(a.got, Numbers("b", 0, 3));
        EXPECT_EQ(a.channel.Unacknowledged(), 0u);
        EXPECT_EQ(b.channel.Unacknowledged(), 0u);
    }
}

TEST(ReliableChannel, DuplicatesAreDroppedAndGapsRefused) {
    ReliableChannel r;
    auto resume = r.OnFrame(Protocol::EncodeChannelAck(Protocol::ChannelKind::Resume, 0));
    EXPECT_EQ(resume.refused, "");
    EXPECT_EQ(r.OnFrame(Protocol::EncodeChannelMessage(1, 0, "x")).messages.size(), 1u);
    auto again = r.OnFrame(Protocol::EncodeChannelMessage(1, 0, "x"));
    EXPECT_TRUE(again.messages.empty());
    EXPECT_TRUE(again.ackDue) << "a duplicate is acknowledged again";
    auto gap = r.OnFrame(Protocol::EncodeChannelMessage(3, 0, "z"));
    EXPECT_TRUE(gap.messages.empty());
    EXPECT_NE(gap.refused, "");
    EXPECT_EQ(r.Received(), 1u);
}

TEST(ReliableChannel, TooManyUnacknowledgedIsRefused) {
    ReliableChannel c(3);
    EXPECT_TRUE(c.Queue("1"));
    EXPECT_TRUE(c.Queue("2"));
    EXPECT_TRUE(c.Queue("3"));
    EXPECT_FALSE(c.Queue("4"));
}

}  // namespace
}  // namespace ds::nettest
