/*
 * Builds and parses the relay's frames, each a type byte followed by fixed fields and, for some
 * types, a payload that runs to the end of the frame. Integers are little-endian. A decoder checks
 * the size for the type before it reads a field, and leaves through Refuse when the size or type
 * does not fit. Client frames are decoded into views where the payload is free-form, server frames
 * into copies, so only the latter may outlive the receive buffer in full. The functions share no
 * state and can be called in any order.
 */
#include "Protocol/RelayFrames.h"

#include "Protocol/Sha256.h"

namespace Protocol {

namespace {

std::string Frame(FrameType type) {
    return std::string(1, static_cast<char>(type));
}

// The caller names T, as it appears only in the return type. A null reason is allowed, and a
// reason that is given changes only on refusal.
template <class T>
std::optional<T> Refuse(std::string* reason, const char* why) {
    if (reason != nullptr) {
        *reason = why;
    }
    return std::nullopt;
}

}  // namespace

ErrorOutcome ClientOutcome(std::uint16_t code) {
    // The cast is valid for any 16-bit number, as the enum has a fixed underlying type. A number
    // without an enumerator, such as 200, lands in the default and is final.
    switch (static_cast<RelayError>(code)) {
        case RelayError::UnknownConnection:
            return ErrorOutcome::Continue;
        // Replaced by another connection of this allocation (a stale attempt of this device that the
        // network delivered late), too slow to bind, or the store away for a moment: binding again
        // is the cure.
        case RelayError::AlreadyBound:
        case RelayError::BindTimeout:
        case RelayError::StoreUnavailable:
            return ErrorOutcome::Retry;
        default:
            return ErrorOutcome::Final;
    }
}

// The parts are joined without lengths or separators, so both sides must use the same order and
// the fixed sizes. With a 24-byte label, that makes 24 + 32 + 16 + 16 = 88 bytes.
std::string BindProofInput(std::string_view nonce, const Bytes& allocationId, const Bytes& connectionData) {
    std::string input(kBindLabel);
    input.append(nonce);
    input.append(allocationId.begin(), allocationId.end());
    input.append(connectionData.begin(), connectionData.end());
    return input;
}

// The key enters only the HMAC; the Bind frame carries the resulting proof instead. As the nonce
// is part of the input, a proof made for one Hello does not fit another nonce.
Bytes BindProof(const Bytes& key, std::string_view nonce, const Bytes& allocationId,
                const Bytes& connectionData) {
    const std::string input = BindProofInput(nonce, allocationId, connectionData);
    const auto mac =
        HmacSha256(key.data(), key.size(), reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    return Bytes(mac.begin(), mac.end());
}

std::optional<ClientFrame> DecodeClientFrame(const std::uint8_t* data, std::size_t size,
                                             std::string* reason) {
    if (size == 0) {
        return Refuse<ClientFrame>(reason, "empty frame");
    }
    ClientFrame f;
    switch (static_cast<FrameType>(data[0])) {
        case FrameType::Bind: {
            // The exact size, 1 + 16 + 16 + 32 = 65, is what allows the three copies below to run
            // without further checks.
            if (size != kBindFrameSize) {
                return Refuse<ClientFrame>(reason, "a bind frame holds exactly 64 bytes after its type");
            }
            f.type = FrameType::Bind;
            const std::uint8_t* p = data + 1;
            f.bind.allocationId.assign(p, p + kAllocationIdSize);
            p += kAllocationIdSize;
            f.bind.connectionData.assign(p, p + kConnectionDataSize);
            p += kConnectionDataSize;
            // The proof takes the rest, bytes 33 to 64, which the size check has fixed at 32.
            f.bind.proof.assign(p, data + size);
            return f;
        }
        case FrameType::Data:
            // Five bytes are enough: 06 02 00 00 00 is an empty payload for connection 2.
            if (size < kDataHeaderSize) {
                return Refuse<ClientFrame>(reason, "a data frame starts with a 4-byte connection identifier");
            }
            f.type = FrameType::Data;
            f.data.connection = GetU32(data + 1);
            f.data.payload = std::string_view(reinterpret_cast<const char*>(data + kDataHeaderSize),
                                              size - kDataHeaderSize);
            return f;
        case FrameType::Ping:
            // size - 1 cannot wrap around, since an empty frame was refused above. A ping without
            // payload is accepted.
            if (size - 1 > kMaxPingSize) {
                return Refuse<ClientFrame>(reason, "a ping frame holds at most 64 bytes");
            }
            f.type = FrameType::Ping;
            f.ping = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
            return f;
        default:
            return Refuse<ClientFrame>(reason, "unknown frame type");
    }
}

// Sizes are not checked here: the three parts must hold 16, 16 and 32 bytes, or DecodeClientFrame
// refuses the frame or splits it at the wrong places.
std::string EncodeBind(const Bytes& allocationId, const Bytes& connectionData, const Bytes& proof) {
    std::string out = Frame(FrameType::Bind);
    out.append(allocationId.begin(), allocationId.end());
    out.append(connectionData.begin(), connectionData.end());
    out.append(proof.begin(), proof.end());
    return out;
}

std::string EncodeData(std::uint32_t connection, std::string_view payload) {
    std::string out;
    out.reserve(kDataHeaderSize + payload.size());
    // The temporary header lives until the end of this statement, so its view is still valid while
    // append copies it.
    out.append(DataHeader(connection).View());
    out.append(payload);
    return out;
}

std::string EncodePing(std::string_view payload) {
    std::string out = Frame(FrameType::Ping);
    // Cut to the limit that DecodeClientFrame enforces, so that a longer payload is shortened here
    // rather than refused there.
    out.append(payload.substr(0, kMaxPingSize));
    return out;
}

std::optional<ServerFrame> DecodeServerFrame(const std::uint8_t* data, std::size_t size,
                                             std::string* reason) {
    if (size == 0) {
        return Refuse<ServerFrame>(reason, "an empty frame");
    }
    ServerFrame f;
    f.type = static_cast<FrameType>(data[0]);
    // Bind and Ping are sent by clients only, so here they fall into the default like an unknown
    // type.
    switch (f.type) {
        case FrameType::Hello:
            if (size != 1 + kNonceSize) {
                return Refuse<ServerFrame>(reason, "a hello frame holds exactly 32 bytes after its type");
            }
            f.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
            return f;
        case FrameType::Bound:
        case FrameType::PeerConnected:
        case FrameType::PeerDisconnected:
        case FrameType::PeerAway:
        case FrameType::PeerBack:
            // The type byte and a 4-byte identifier; unlike Data, a notice may carry nothing after
            // it.
            if (size != 5) {
                return Refuse<ServerFrame>(reason,
                                           "a connection notice holds exactly 4 bytes after its type");
            }
            f.connection = GetU32(data + 1);
            return f;
        case FrameType::Data:
            if (size < kDataHeaderSize) {
                return Refuse<ServerFrame>(reason, "a data frame starts with a 4-byte connection identifier");
            }
            f.connection = GetU32(data + 1);
            f.payload.assign(reinterpret_cast<const char*>(data + kDataHeaderSize), size - kDataHeaderSize);
            return f;
        case FrameType::Error:
            // The type byte and the code; at exactly 3 bytes the text is empty.
            if (size < 3) {
                return Refuse<ServerFrame>(reason, "an error frame starts with a 2-byte code");
            }
            f.errorCode = GetU16(data + 1);
            f.payload.assign(reinterpret_cast<const char*>(data + 3), size - 3);
            return f;
        case FrameType::Pong:
            f.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
            return f;
        default:
            return Refuse<ServerFrame>(reason, "an unknown frame type");
    }
}

// The nonce must hold kNonceSize bytes, or DecodeServerFrame refuses the frame.
std::string EncodeHello(const Bytes& nonce) {
    std::string out = Frame(FrameType::Hello);
    out.append(nonce.begin(), nonce.end());
    return out;
}

// The type is written as given, so the caller must pass one of the five notices.
std::string EncodeConnection(FrameType type, std::uint32_t connection) {
    std::string out = Frame(type);
    PutU32(out, connection);
    return out;
}

// Code 11 with an empty text becomes 07 0b 00.
std::string EncodeError(std::uint16_t code, std::string_view text) {
    std::string out = Frame(FrameType::Error);
    PutU16(out, code);
    out.append(text);
    return out;
}

std::string EncodeError(RelayError code, std::string_view text) {
    return EncodeError(static_cast<std::uint16_t>(code), text);
}

std::string EncodePong(std::string_view payload) {
    std::string out = Frame(FrameType::Pong);
    out.append(payload);
    return out;
}

// Fills a fixed array, so no string is allocated. The byte order must stay that of GetU32, which
// reads it back: connection 258 gives 06 02 01 00 00. A view of the result is valid only as long
// as the DataHead itself.
DataHead DataHeader(std::uint32_t connection) {
    DataHead h{};
    h.bytes[0] = static_cast<char>(FrameType::Data);
    for (std::size_t i = 0; i < 4; ++i) {
        h.bytes[1 + i] = static_cast<char>((connection >> (8 * i)) & 0xff);
    }
    return h;
}

}  // namespace Protocol
