/*
 * Turns relay messages into bytes and back, for both ends of a connection. A frame is a type byte
 * followed by fields at fixed offsets, with any variable part last, so the message size alone
 * tells where that part ends. The decoders check the size for a type before they read its fields
 * and report bad input as an empty result, while the encoders write what they are given without
 * checking lengths. BindMac computes the proof that travels in a bind frame.
 */
#include "RelayFrame.h"

namespace ds::services {

namespace {

// Shifting the value, not copying its memory, keeps the byte order the same on any host:
// 0x01020304 is written as 04 03 02 01.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

// Reads four bytes without a check, so callers test the size first. Each byte is widened before
// the shift because a plain uint8_t becomes a signed int, and a top byte of 0x80 or more would not
// fit after a shift by 24.
std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string Frame(FrameType type) {
    return std::string(1, static_cast<char>(type));
}

const char kBindLabel[] = "double-six relay bind v1";

}  // namespace

std::optional<ClientFrame> DecodeClientFrame(const std::uint8_t* data, std::size_t size,
                                             std::string* reason) {
    auto fail = [&](const char* why) -> std::optional<ClientFrame> {
        if (reason != nullptr) {
            *reason = why;
        }
        return std::nullopt;
    };
    if (size == 0) {
        return fail("empty frame");
    }
    ClientFrame f;
    switch (static_cast<FrameType>(data[0])) {
        case FrameType::Bind:
            // 1 + 16 + 16 + 32 = 65 bytes in all. The frame carries no lengths, so only this exact
            // size makes the offsets below valid: identifier at 1, connection data at 17, mac at
            // 33.
            if (size != 1 + 16 + kConnectionDataSize + 32) {
                return fail("a bind frame holds exactly 64 bytes after its type");
            }
            f.type = FrameType::Bind;
            f.bind.allocationId.assign(data + 1, data + 17);
            f.bind.connectionData.assign(data + 17, data + 17 + kConnectionDataSize);
            f.bind.mac.assign(data + 17 + kConnectionDataSize, data + size);
            return f;
        case FrameType::Data:
            // Exactly 5 bytes is accepted and gives an empty payload.
            if (size < 5) {
                return fail("a data frame starts with a 4-byte connection identifier");
            }
            f.type = FrameType::Data;
            f.data.connection = GetU32(data + 1);
            // No copy is made, so the caller must keep its buffer alive and unchanged while it
            // uses the frame. The bind fields above are copies and have no such limit.
            f.data.payload = std::string_view(reinterpret_cast<const char*>(data + 5), size - 5);
            return f;
        case FrameType::Ping:
            // The subtraction cannot wrap, since an empty frame was refused above.
            if (size - 1 > kMaxPingSize) {
                return fail("a ping frame holds at most 64 bytes");
            }
            f.type = FrameType::Ping;
            f.ping = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
            return f;
        // Types that only the server sends, such as Hello or Pong, end here too.
        default:
            return fail("unknown frame type");
    }
}

std::string EncodeHello(const Bytes& nonce) {
    std::string out = Frame(FrameType::Hello);
    out.append(nonce.begin(), nonce.end());
    return out;
}

// The parts must be 16, 16 and 32 bytes long for DecodeClientFrame to accept the result.
std::string EncodeBind(const Bytes& allocationId, const Bytes& connectionData, const Bytes& mac) {
    std::string out = Frame(FrameType::Bind);
    out.append(allocationId.begin(), allocationId.end());
    out.append(connectionData.begin(), connectionData.end());
    out.append(mac.begin(), mac.end());
    return out;
}

std::string EncodeConnection(FrameType type, std::uint32_t connection) {
    std::string out = Frame(type);
    PutU32(out, connection);
    return out;
}

std::string EncodeData(std::uint32_t connection, std::string_view payload) {
    std::string out;
    out.reserve(5 + payload.size());
    out.append(DataHeader(connection).View());
    out.append(payload);
    return out;
}

// Returned by value in a fixed array, so the hub can send the header and a payload as two parts
// without first joining them in a new string.
DataHead DataHeader(std::uint32_t connection) {
    DataHead h{};
    h.bytes[0] = static_cast<char>(FrameType::Data);
    for (int i = 0; i < 4; ++i) {
        h.bytes[1 + i] = static_cast<char>((connection >> (8 * i)) & 0xff);
    }
    return h;
}

// The code goes low byte first, like the 32-bit fields: AllocationFull (6) becomes 06 00, and the
// text runs to the end of the frame.
std::string EncodeError(RelayError code, std::string_view text) {
    std::string out = Frame(FrameType::Error);
    auto c = static_cast<std::uint16_t>(code);
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
    out.append(text);
    return out;
}

std::string EncodePing(FrameType type, std::string_view payload) {
    std::string out = Frame(type);
    out.append(payload);
    return out;
}

// Client and relay must join the same parts in the same order, or the proofs differ. No lengths
// are mixed in, which is unambiguous only while each part keeps its fixed size. The label ties the
// result to this one use of the key, and its terminating zero is not part of the input.
Bytes BindMac(const Bytes& key, const Bytes& nonce, const Bytes& allocationId, const Bytes& connectionData) {
    std::string input(kBindLabel);
    input.append(nonce.begin(), nonce.end());
    input.append(allocationId.begin(), allocationId.end());
    input.append(connectionData.begin(), connectionData.end());
    return HmacSha256(key.data(), key.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                      input.size());
}

std::optional<ServerFrame> DecodeServerFrame(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return std::nullopt;
    }
    ServerFrame f;
    // A byte that names no enumerator is still a valid value of this type, because its underlying
    // type is fixed, and it falls to the default case.
    f.type = static_cast<FrameType>(data[0]);
    switch (f.type) {
        case FrameType::Hello:
            if (size != 1 + kNonceSize) {
                return std::nullopt;
            }
            f.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
            return f;
        case FrameType::Bound:
        case FrameType::PeerConnected:
        case FrameType::PeerDisconnected:
        case FrameType::PeerAway:
        case FrameType::PeerBack:
            if (size != 5) {
                return std::nullopt;
            }
            f.connection = GetU32(data + 1);
            return f;
        case FrameType::Data:
            if (size < 5) {
                return std::nullopt;
            }
            f.connection = GetU32(data + 1);
            f.payload.assign(reinterpret_cast<const char*>(data + 5), size - 5);
            return f;
        case FrameType::Error:
            if (size < 3) {
                return std::nullopt;
            }
            f.errorCode = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
            f.payload.assign(reinterpret_cast<const char*>(data + 3), size - 3);
            return f;
        case FrameType::Pong:
            f.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
            return f;
        default:
            return std::nullopt;
    }
}

}  // namespace ds::services
