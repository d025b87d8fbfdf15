// The golden frames as a client reads and writes them: every relay frame decodes to what its line
// says, every client and channel frame is what the encoders write. (The relay's own tests read the
// same file from the other end.)
#include <gtest/gtest.h>

#include "GoldenFrames.h"
#include "Protocol/RelayFrames.h"
#include "Protocol/ReliableChannel.h"

namespace ds::prototest {
namespace {

using namespace Protocol;

// Loaded at the first call and then shared. If loading throws, the static stays unset and the next
// call tries again, so each test that needs the frames fails by itself, and nothing is thrown
// before main.
const std::map<std::string, golden::GoldenFrame>& Golden() {
    static const auto frames = golden::LoadGoldenFrames();
    return frames;
}

// at throws for a name that is not in the file. Hex keeps a mismatch readable, since the frames
// hold unprintable bytes.
std::string GoldenHex(const std::string& name) {
    return HexEncode(Golden().at(name).bytes);
}

// A frame that does not decode is recorded as a failure here, but the empty result is still
// returned, so callers must check it before using it.
std::optional<ServerFrame> Decoded(const std::string& name) {
    const std::string& b = Golden().at(name).bytes;
    std::string why;
    auto f = DecodeServerFrame(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &why);
    EXPECT_TRUE(f) << name << ": " << why;
    return f;
}

// Needed because ClippedFramesAreRefused walks over whatever the file holds and would not notice a
// missing line.
TEST(GoldenFrames, EveryKindIsThere) {
    const char* kinds[] = {
        "hello",   "bind",      "bound-host", "bound-joiner",    "peer-connected", "peer-disconnected",
        "data-to", "data-from", "data-empty", "error",           "error-bare",     "ping",
        "pong",    "peer-away", "peer-back",  "channel-message", "channel-ack",    "channel-resume"};
    for (const char* k : kinds) {
        EXPECT_TRUE(Golden().count(k)) << k;
    }
}

// Relay to client: the decoder's fields.
TEST(GoldenFrames, AClientDecodesTheRelaysFrames) {
    struct Case {
        const char* name;
        FrameType type;
        std::uint32_t connection;
        std::uint16_t errorCode;
        std::string payload;
    };
    // Starts with a zero byte, so the expected payload is built from iterators; built from a plain
    // character pointer it would end up empty.
    const Bytes nonce = golden::Range(0, 31);
    // Connection 258 is 0x00000102, whose bytes differ, so a decoder that reads them in the wrong
    // order is caught: it would get 33619968. With 0 alone such a mistake would not show.
    const Case cases[] = {
        {"hello", FrameType::Hello, 0, 0, std::string(nonce.begin(), nonce.end())},
        {"bound-host", FrameType::Bound, 0, 0, ""},
        {"bound-joiner", FrameType::Bound, 1, 0, ""},
        {"peer-connected", FrameType::PeerConnected, 1, 0, ""},
        {"peer-disconnected", FrameType::PeerDisconnected, 1, 0, ""},
        {"data-from", FrameType::Data, 0, 0, "hi"},
        {"data-empty", FrameType::Data, 258, 0, ""},
        {"error", FrameType::Error, 0, 11, "store"},
        {"error-bare", FrameType::Error, 0, 5, ""},
        {"pong", FrameType::Pong, 0, 0, "hb"},
        {"peer-away", FrameType::PeerAway, 1, 0, ""},
        {"peer-back", FrameType::PeerBack, 0, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Golden().at(c.name).sender, "relay") << c.name;
        auto f = Decoded(c.name);
        // Stops the test here, because the checks below dereference the result.
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->type, c.type) << c.name;
        EXPECT_EQ(f->connection, c.connection) << c.name;
        EXPECT_EQ(f->errorCode, c.errorCode) << c.name;
        EXPECT_EQ(f->payload, c.payload) << c.name;
    }
}

// Client to relay, and the channel inside Data: the encoders' bytes.
TEST(GoldenFrames, AClientWritesTheGoldenBytes) {
    const Bytes alloc = golden::Range(0x10, 0x1f), data = golden::Range(0x20, 0x2f),
                key = golden::Range(0x40, 0x7f);
    // The same 32 bytes as the golden hello carries, so the proof in the golden bind answers that
    // hello. All inputs are fixed, which makes the proof the same on every run.
    const Bytes nonce = golden::Range(0, 31);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"bind", EncodeBind(alloc, data, BindProof(key, nonce, alloc, data))},
        {"data-to", EncodeData(1, "hi")},
        {"ping", EncodePing("hb")},
        {"channel-message", EncodeChannelMessage(3, 2, "1,27")},
        {"channel-ack", EncodeChannelAck(ChannelKind::Ack, 5)},
        {"channel-resume", EncodeChannelAck(ChannelKind::Resume, 7)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexEncode(c.bytes), GoldenHex(c.name)) << c.name;
    }
    // And the channel frames read back.
    auto m = DecodeChannelFrame(Golden().at("channel-message").bytes, nullptr);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, ChannelKind::Message);
    // Sequence 3 and acknowledgement 2 differ on purpose of the check: swapped fields would be
    // noticed.
    EXPECT_EQ(m->seq, 3u);
    EXPECT_EQ(m->ack, 2u);
    EXPECT_EQ(m->body, "1,27");
    auto r = DecodeChannelFrame(Golden().at("channel-resume").bytes, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, ChannelKind::Resume);
    EXPECT_EQ(r->ack, 7u);
}

// Anything cut short or of an unknown type is refused with a reason, never read past its end.
TEST(GoldenFrames, ClippedFramesAreRefused) {
    for (const auto& [name, g] : Golden()) {
        // DecodeServerFrame reads only what the relay sends; client and channel frames have
        // decoders of their own.
        if (g.sender != "relay") {
            continue;
        }
        const auto* p = reinterpret_cast<const std::uint8_t*>(g.bytes.data());
        // These kinds end in a payload without a length of its own, so cutting the payload leaves
        // a shorter but valid frame. Every other kind must be refused at any cut.
        const bool variable = name.rfind("data", 0) == 0 || name.rfind("error", 0) == 0 || name == "pong";
        // Data has 1 type byte and 4 for the connection, an error 1 and 2 for the code, a pong
        // only the type. So data-from, 7 bytes with its payload hi, is refused when cut to 0 to 4
        // bytes and accepted at 5 and 6.
        const std::size_t fixedHead = name.rfind("data", 0) == 0 ? 5 : name.rfind("error", 0) == 0 ? 3 : 1;
        for (std::size_t n = 0; n < g.bytes.size(); ++n) {
            std::string why;
            auto f = DecodeServerFrame(p, n, &why);
            if (variable && n >= fixedHead) {
                EXPECT_TRUE(f) << name << " cut to " << n;
            } else {
                EXPECT_FALSE(f) << name << " cut to " << n;
                EXPECT_FALSE(why.empty()) << name;
            }
        }
    }
    // As long as the fixed head of a Data frame, so the refusal comes from type 12 and not from a
    // missing byte. The call also shows that the reason may be left out.
    const std::uint8_t unknown[] = {12, 0, 0, 0, 0};
    EXPECT_FALSE(DecodeServerFrame(unknown, sizeof unknown));
}

TEST(Bytes, Base64AndHex) {
    struct Case {
        std::string bytes;
        std::string base64;
    };
    // One, two and three bytes give two, one and no padding signs. For f (01100110) the groups are
    // 011001 = 25 = Z and 10 filled up to 100000 = 32 = g, hence Zg==.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.base64);
        auto back = Base64Decode(c.base64);
        ASSERT_TRUE(back) << c.base64;
        EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes);
    }
    // One encoding per byte string: leftover bits must be zero, padding only at the end.
    for (const char* bad : {"Zh==", "Zm9", "Zm=v", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v"}) {
        // In Zh== the h is 33 (100001), so the four bits beyond the single byte are not zero. The
        // others have a wrong length, misplaced padding, a line break or a character outside the
        // alphabet.
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    }
    EXPECT_EQ(HexEncode(golden::Range(0xfd, 0xff)), "fdfeff");
    // Blanks and line breaks between pairs are skipped and both letter cases are read, which lets
    // the frame file group its bytes. A lone digit or a g is refused.
    EXPECT_EQ(HexDecode("0a FF\n1b"), (Bytes{0x0a, 0xff, 0x1b}));
    EXPECT_FALSE(HexDecode("0a f"));
    EXPECT_FALSE(HexDecode("0g"));
}

// The codes a client acts on, one list for the relay and its clients.
TEST(RelayErrors, WhatAClientDoes) {
    EXPECT_EQ(ClientOutcome(8), ErrorOutcome::Continue);
    // RelayLinkTest expects the same split from the link itself: 3, 9 and 11 are tried again after
    // a refused bind, while a code such as 63 ends the link.
    for (std::uint16_t c : {3, 9, 11}) {
        EXPECT_EQ(ClientOutcome(c), ErrorOutcome::Retry) << c;
    }
    for (std::uint16_t c : {1, 2, 4, 5, 6, 7, 10, 12, 63, 1000}) {
        EXPECT_EQ(ClientOutcome(c), ErrorOutcome::Final) << c;
    }
}

}  // namespace
}  // namespace ds::prototest
