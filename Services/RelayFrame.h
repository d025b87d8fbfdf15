#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Crypto.h"

namespace ds::services {

// Binary frames of the relay, one per WebSocket binary message. Integers are little-endian.
enum class FrameType : std::uint8_t {
    Hello = 1,             // server: nonce[32]
    Bind = 2,              // client: allocationId[16] connectionData[16] mac[32]
    Bound = 3,             // server: connectionId u32
    PeerConnected = 4,     // server: connectionId u32
    PeerDisconnected = 5,  // server: connectionId u32
    Data = 6,              // client: to u32, payload; server: from u32, payload
    Error = 7,             // server: code u16, UTF-8 text
    Ping = 8,              // client: up to 64 bytes, echoed in a Pong
    Pong = 9,              // server
    PeerAway = 10,         // server: connectionId u32; that side lost its connection, its place is kept
    PeerBack = 11,         // server: connectionId u32; that side is back within the resume window
};

enum class RelayError : std::uint16_t {
    MalformedFrame = 1,
    NotBound = 2,
    AlreadyBound = 3,
    BadProof = 4,
    UnknownAllocation = 5,
    AllocationFull = 6,
    WrongRelay = 7,
    UnknownConnection = 8,
    BindTimeout = 9,
    PeerTooSlow = 10,
    StoreUnavailable = 11,
    TooMuchSent = 12,
};

inline constexpr std::size_t kNonceSize = 32;
inline constexpr std::size_t kConnectionDataSize = 16;
inline constexpr std::size_t kMaxPingSize = 64;

struct BindFrame {
    Bytes allocationId;    // 16
    Bytes connectionData;  // 16
    Bytes mac;             // 32
};

struct DataFrame {
    std::uint32_t connection = 0;
    std::string_view payload;  // points into the decoded buffer
};

struct ClientFrame {
    FrameType type = FrameType::Ping;
    BindFrame bind;
    DataFrame data;
    std::string_view ping;
};

// A frame from a client, or none with the reason when it is malformed; never reads past size.
std::optional<ClientFrame> DecodeClientFrame(const std::uint8_t* data, std::size_t size, std::string* reason);

std::string EncodeHello(const Bytes& nonce);
std::string EncodeBind(const Bytes& allocationId, const Bytes& connectionData, const Bytes& mac);
std::string EncodeConnection(FrameType type, std::uint32_t connection);
std::string EncodeData(std::uint32_t connection, std::string_view payload);
// What comes before the payload in a Data frame: its type and the connection id.
struct DataHead {
    char bytes[5];
    std::string_view View() const { return {bytes, sizeof bytes}; }
};
DataHead DataHeader(std::uint32_t connection);
std::string EncodeError(RelayError code, std::string_view text);
std::string EncodePing(FrameType type, std::string_view payload);

// The proof of the allocation key that a Bind carries.
Bytes BindMac(const Bytes& key, const Bytes& nonce, const Bytes& allocationId, const Bytes& connectionData);

// Server frames decoded by clients (tests, the benchmark).
struct ServerFrame {
    FrameType type = FrameType::Error;
    std::uint32_t connection = 0;
    std::uint16_t errorCode = 0;
    std::string payload;  // Hello: nonce; Data: payload; Error: text; Pong: payload
};
std::optional<ServerFrame> DecodeServerFrame(const std::uint8_t* data, std::size_t size);

}  // namespace ds::services
