// The relay's binary frames as a client speaks them, and the match channel that two clients speak
// to each other inside the relay's Data frames (docs/relay.md). Pure encoding and decoding: no
// sockets here. Decoders never read past the bytes given and refuse what is malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Net {

using Bytes = std::vector<std::uint8_t>;

enum class RelayFrameType : std::uint8_t {
    Hello = 1,
    Bind = 2,
    Bound = 3,
    PeerConnected = 4,
    PeerDisconnected = 5,
    Data = 6,
    Error = 7,
    Ping = 8,
    Pong = 9,
    PeerAway = 10,
    PeerBack = 11,
};

inline constexpr std::size_t kNonceSize = 32;

// A frame from the relay. Hello: payload is the nonce; Data: connection is the sender, payload the
// bytes; Error: errorCode and payload the text; Pong: payload the echoed bytes.
struct RelayFrame {
    RelayFrameType type = RelayFrameType::Error;
    std::uint32_t connection = 0;
    std::uint16_t errorCode = 0;
    std::string payload;
};

// A frame from the relay, or none with the reason when it is malformed.
std::optional<RelayFrame> DecodeRelayFrame(const std::uint8_t* data, std::size_t size, std::string* reason);

std::string EncodeBind(const Bytes& allocationId, const Bytes& connectionData, const Bytes& proof);
std::string EncodeData(std::uint32_t to, std::string_view payload);
std::string EncodePing(std::string_view payload);

// HMAC-SHA256(key, "double-six relay bind v1" || nonce || allocationId || connectionData).
Bytes BindProof(const Bytes& key, std::string_view nonce, const Bytes& allocationId,
                const Bytes& connectionData);
std::optional<Bytes> Base64Decode(std::string_view text);

// The match channel inside Data payloads. Every message carries its number (from 1 upwards, per
// direction) and the number of the last message received from the other side; Ack carries only
// the latter; Resume opens every (re)connection to the other side and asks it to send again
// everything after the number it carries.
enum class ChannelKind : std::uint8_t { Message = 1, Ack = 2, Resume = 3 };

struct ChannelFrame {
    ChannelKind kind = ChannelKind::Ack;
    std::uint32_t seq = 0;  // Message only
    std::uint32_t ack = 0;
    std::string body;  // Message only
};

std::string EncodeChannelMessage(std::uint32_t seq, std::uint32_t ack, std::string_view body);
std::string EncodeChannelAck(ChannelKind kind, std::uint32_t ack);
std::optional<ChannelFrame> DecodeChannelFrame(std::string_view data, std::string* reason);

}  // namespace Platform::Net
