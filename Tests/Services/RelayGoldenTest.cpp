// The golden frames (Tests/data/relay-frames.txt) from the relay's end: every client frame decodes
// to what its line says, every relay frame is what the relay's encoders write. (The clients' tests
// read the same file from the other end.)
#include <gtest/gtest.h>

#include "GoldenFrames.h"
#include "RelayHub.h"

namespace ds::services {
namespace {

const std::map<std::string, golden::GoldenFrame>& Golden() {
    static const auto frames = golden::LoadGoldenFrames();
    return frames;
}

std::string GoldenHex(const std::string& name) {
    return Protocol::HexEncode(Golden().at(name).bytes);
}

std::optional<Protocol::ClientFrame> Decoded(const std::string& name) {
    const std::string& b = Golden().at(name).bytes;
    EXPECT_EQ(Golden().at(name).sender, "client") << name;
    std::string why;
    auto f = DecodeClientFrame(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &why);
    EXPECT_TRUE(f) << name << ": " << why;
    return f;
}

TEST(RelayGolden, TheRelayDecodesTheClientsFrames) {
    auto bind = Decoded("bind");
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->type, FrameType::Bind);
    EXPECT_EQ(bind->bind.allocationId, golden::Range(0x10, 0x1f));
    EXPECT_EQ(bind->bind.connectionData, golden::Range(0x20, 0x2f));
    // The proof the relay checks, from the allocation's key and the Hello's nonce.
    EXPECT_EQ(bind->bind.proof, BindProof(golden::Range(0x40, 0x7f), golden::Range(0, 31),
                                          bind->bind.allocationId, bind->bind.connectionData));
    auto data = Decoded("data-to");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, FrameType::Data);
    EXPECT_EQ(data->data.connection, 1u);
    EXPECT_EQ(data->data.payload, "hi");
    auto ping = Decoded("ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->type, FrameType::Ping);
    EXPECT_EQ(ping->ping, "hb");
    // A relay frame sent by a client is refused, a Bind one byte short or long too.
    for (const char* name : {"hello", "bound-host", "pong", "error"}) {
        const std::string& b = Golden().at(name).bytes;
        EXPECT_FALSE(DecodeClientFrame(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), nullptr))
            << name;
    }
    std::string b = Golden().at("bind").bytes;
    EXPECT_FALSE(DecodeClientFrame(reinterpret_cast<const std::uint8_t*>(b.data()), b.size() - 1, nullptr));
    b.push_back('\0');
    EXPECT_FALSE(DecodeClientFrame(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), nullptr));
}

TEST(RelayGolden, TheRelayWritesTheGoldenBytes) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"hello", EncodeHello(golden::Range(0, 31))},
        {"bound-host", EncodeConnection(FrameType::Bound, 0)},
        {"bound-joiner", EncodeConnection(FrameType::Bound, 1)},
        {"peer-connected", EncodeConnection(FrameType::PeerConnected, 1)},
        {"peer-disconnected", EncodeConnection(FrameType::PeerDisconnected, 1)},
        {"peer-away", EncodeConnection(FrameType::PeerAway, 1)},
        {"peer-back", EncodeConnection(FrameType::PeerBack, 0)},
        // As the relay forwards: the header apart from the payload.
        {"data-from", std::string(DataHeader(0).View()) + "hi"},
        {"data-empty", std::string(DataHeader(258).View())},
        {"error", EncodeError(RelayError::StoreUnavailable, "store")},
        {"error-bare", EncodeError(RelayError::UnknownAllocation, "")},
        {"pong", EncodePong("hb")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Golden().at(c.name).sender, "relay") << c.name;
        EXPECT_EQ(Protocol::HexEncode(c.bytes), GoldenHex(c.name)) << c.name;
    }
}

}  // namespace
}  // namespace ds::services
