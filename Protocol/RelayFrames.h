// The relay's binary frames, both ways (docs/relay.md): what a client sends, what the relay
// sends, the error codes, the bind proof and the sizes. Pure encoding and decoding: decoders never
// read past the bytes given and refuse what is malformed with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Protocol/Bytes.h"

namespace Protocol {

enum class FrameType : std::uint8_t {
    Hello = 1,             // relay: nonce[32]
    Bind = 2,              // client: allocationId[16] connectionData[16] proof[32]
    Bound = 3,             // relay: own connection id u32
    PeerConnected = 4,     // relay: connection id u32
    PeerDisconnected = 5,  // relay: connection id u32
    Data = 6,              // client: to u32, payload; relay: from u32, payload
    Error = 7,             // relay: code u16, UTF-8 text
    Ping = 8,              // client: up to 64 bytes, echoed in a Pong
    Pong = 9,              // relay: the Ping's bytes
    PeerAway = 10,         // relay: connection id u32; that side lost its connection, its place is kept
    PeerBack = 11,         // relay: connection id u32; that side is back within the resume window
};

// The codes of the relay's Error frame, one list for the relay and its clients.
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
    TooMuchSent = 12,  // the connection sent more than the relay carries for one side; it has left
};

// What a client does once the relay has sent an error and closed: go on (only after code 8, which
// closes nothing), connect and bind again within its window, or give up. Codes it does not know
// count as final, like 5.
enum class ErrorOutcome { Continue, Retry, Final };
ErrorOutcome ClientOutcome(std::uint16_t code);

inline constexpr std::size_t kNonceSize = 32;
inline constexpr std::size_t kAllocationIdSize = 16;
inline constexpr std::size_t kConnectionDataSize = 16;
inline constexpr std::size_t kProofSize = 32;
inline constexpr std::size_t kBindFrameSize = 1 + kAllocationIdSize + kConnectionDataSize + kProofSize;
inline constexpr std::size_t kMaxPingSize = 64;
inline constexpr std::size_t kDataHeaderSize = 5;
// The relay's default --max-frame: the largest frame it takes, type byte included.
inline constexpr std::size_t kDefaultMaxFrame = 4096;
inline constexpr std::string_view kBindLabel = "double-six relay bind v1";

// The bytes the bind proof is the HMAC of: label || nonce || allocationId || connectionData.
std::string BindProofInput(std::string_view nonce, const Bytes& allocationId, const Bytes& connectionData);
// HMAC-SHA256(key, BindProofInput(...)): 32 bytes.
Bytes BindProof(const Bytes& key, std::string_view nonce, const Bytes& allocationId,
                const Bytes& connectionData);
inline Bytes BindProof(const Bytes& key, const Bytes& nonce, const Bytes& allocationId,
                       const Bytes& connectionData) {
    return BindProof(key, std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()),
                     allocationId, connectionData);
}

// ---- client to relay ----

struct BindFrame {
    Bytes allocationId;    // 16
    Bytes connectionData;  // 16
    Bytes proof;           // 32
};

struct DataFrame {
    std::uint32_t connection = 0;
    std::string_view payload;  // points into the decoded buffer
};

struct ClientFrame {
    FrameType type = FrameType::Ping;
    BindFrame bind;
    DataFrame data;
    std::string_view ping;  // points into the decoded buffer
};

std::optional<ClientFrame> DecodeClientFrame(const std::uint8_t* data, std::size_t size, std::string* reason);

std::string EncodeBind(const Bytes& allocationId, const Bytes& connectionData, const Bytes& proof);
// Data both ways: to the destination (client) or from the sender (relay).
std::string EncodeData(std::uint32_t connection, std::string_view payload);
// At most kMaxPingSize bytes of the payload go.
std::string EncodePing(std::string_view payload);

// ---- relay to client ----

// Hello: payload is the nonce; Data: connection is the sender, payload the bytes; Error: errorCode
// and payload the text; Pong: payload the echoed bytes; the notices: connection.
struct ServerFrame {
    FrameType type = FrameType::Error;
    std::uint32_t connection = 0;
    std::uint16_t errorCode = 0;
    std::string payload;
};

std::optional<ServerFrame> DecodeServerFrame(const std::uint8_t* data, std::size_t size,
                                             std::string* reason = nullptr);

std::string EncodeHello(const Bytes& nonce);
// Bound, PeerConnected, PeerDisconnected, PeerAway, PeerBack.
std::string EncodeConnection(FrameType type, std::uint32_t connection);
std::string EncodeError(RelayError code, std::string_view text);
std::string EncodeError(std::uint16_t code, std::string_view text);
std::string EncodePong(std::string_view payload);

// What comes before the payload in a Data frame: its type and the connection id, so that the relay
// can forward a payload without copying it into a new frame first.
struct DataHead {
    char bytes[kDataHeaderSize];
    std::string_view View() const { return {bytes, sizeof bytes}; }
};
DataHead DataHeader(std::uint32_t connection);

}  // namespace Protocol
