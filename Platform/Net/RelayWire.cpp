/*
 * Turns relay frames and channel frames into bytes and back: one type byte first, then numbers
 * with the low byte in front, then raw text or bytes. The two kinds are layers, since a channel
 * frame travels as the payload that EncodeData wraps, and the payload DecodeRelayFrame returns for
 * a Data frame is what DecodeChannelFrame reads. For the opening handshake, Base64Decode yields
 * the key, BindProof signs the relay's nonce with it and EncodeBind carries the proof. The
 * functions share no state.
 */
#include "Platform/Net/RelayWire.h"

#if defined(__EMSCRIPTEN__)
// A page outside a secure context has no browser crypto: the proof is computed here.
#include "Platform/Web/Sha256.h"
#else
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace Platform::Net {

namespace {

// Shifting fixes the byte order whatever the machine's own is: 258 (0x0102) is appended as 02 01
// 00 00. GetU32 must stay its exact mirror.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

// Reads four bytes without knowing where the buffer ends, so callers check the frame's size first.
// Each byte is widened to unsigned before its shift; as a plain int, p[3] << 24 could run into the
// sign bit.
std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Part of the signed input: changing a single character changes the proofs, and the relay must
// sign the same text.
const char kBindLabel[] = "double-six relay bind v1";

}  // namespace

std::optional<RelayFrame> DecodeRelayFrame(const std::uint8_t* data, std::size_t size, std::string* reason) {
    auto fail = [&](const char* why) -> std::optional<RelayFrame> {
        if (reason != nullptr) {
            *reason = why;
        }
        return std::nullopt;
    };
    if (size == 0) {
        return fail("an empty frame");
    }
    RelayFrame f;
    // The enum has a fixed underlying type, so casting an unknown byte is well defined and simply
    // ends in the default branch.
    f.type = static_cast<RelayFrameType>(data[0]);
    switch (f.type) {
        case RelayFrameType::Hello:
            if (size != 1 + kNonceSize) {
                return fail("a hello frame holds exactly 32 bytes after its type");
            }
            f.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
            return f;
        case RelayFrameType::Bound:
        case RelayFrameType::PeerConnected:
        case RelayFrameType::PeerDisconnected:
        case RelayFrameType::PeerAway:
        case RelayFrameType::PeerBack:
            if (size != 5) {
                return fail("a connection notice holds exactly 4 bytes after its type");
            }
            f.connection = GetU32(data + 1);
            return f;
        case RelayFrameType::Data:
            // Five bytes are enough: the type and the identifier, with an empty payload.
            if (size < 5) {
                return fail("a data frame starts with a 4-byte connection identifier");
            }
            f.connection = GetU32(data + 1);
            f.payload.assign(reinterpret_cast<const char*>(data + 5), size - 5);
            return f;
        case RelayFrameType::Error:
            if (size < 3) {
                return fail("an error frame starts with a 2-byte code");
            }
            // Low byte first, like the longer numbers: 2C 01 gives 0x012C, which is 300.
            f.errorCode = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
            f.payload.assign(reinterpret_cast<const char*>(data + 3), size - 3);
            return f;
        case RelayFrameType::Pong:
            f.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
            return f;
        // Bind and Ping end here as well, because they are only encoded on this side.
        default:
            return fail("an unknown frame type");
    }
}

// No lengths are written between the parts, so the reader can split them only by known sizes. With
// the 16-byte fields that RelayEndpointOf insists on and a 32-byte proof, the frame is 1 + 16 + 16
// + 32 = 65 bytes.
std::string EncodeBind(const Bytes& allocationId, const Bytes& connectionData, const Bytes& proof) {
    std::string out(1, static_cast<char>(RelayFrameType::Bind));
    out.append(allocationId.begin(), allocationId.end());
    out.append(connectionData.begin(), connectionData.end());
    out.append(proof.begin(), proof.end());
    return out;
}

std::string EncodeData(std::uint32_t to, std::string_view payload) {
    std::string out;
    out.reserve(5 + payload.size());
    out.push_back(static_cast<char>(RelayFrameType::Data));
    PutU32(out, to);
    out.append(payload);
    return out;
}

std::string EncodePing(std::string_view payload) {
    std::string out(1, static_cast<char>(RelayFrameType::Ping));
    // A longer payload is cut to 64 bytes without an error, so the echo must be compared with what
    // was sent, not with what was passed in.
    out.append(payload.substr(0, 64));
    return out;
}

Bytes BindProof(const Bytes& key, std::string_view nonce, const Bytes& allocationId,
                const Bytes& connectionData) {
    // Built from the C string, so the label's closing zero is not signed. The nonce may hold zero
    // bytes and is appended by length, which keeps them.
    std::string input(kBindLabel);
    input.append(nonce);
    input.append(allocationId.begin(), allocationId.end());
    input.append(connectionData.begin(), connectionData.end());
#if defined(__EMSCRIPTEN__)
    const auto mac = Platform::Web::HmacSha256(
        key.data(), key.size(), reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    return Bytes(mac.begin(), mac.end());
#else
    // HMAC writes into a buffer big enough for any digest and reports the real length in n; for
    // SHA-256 the resize leaves 32 bytes.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), out.data(), &n);
    out.resize(n);
    return out;
#endif
}

std::optional<Bytes> Base64Decode(std::string_view text) {
#if defined(__EMSCRIPTEN__)
    return Platform::Web::Base64Decode(text);
#else
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Four characters decode to three bytes; the extra one keeps the buffer from being empty when
    // the text is.
    Bytes out(text.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding's zero bytes; take them off again.
    std::size_t size = static_cast<std::size_t>(n);
    // Each '=' at the end stands for one byte too many: "TQ==" decodes to 3 bytes, and two steps
    // back leave 1.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) {
        --size;
    }
    out.resize(size);
    return out;
#endif
}

std::string EncodeChannelMessage(std::uint32_t seq, std::uint32_t ack, std::string_view body) {
    std::string out;
    // One byte of kind and two 4-byte numbers make the 9 that DecodeChannelFrame also skips before
    // the body.
    out.reserve(9 + body.size());
    out.push_back(static_cast<char>(ChannelKind::Message));
    PutU32(out, seq);
    PutU32(out, ack);
    out.append(body);
    return out;
}

// Ack and Resume share one layout, so the kind byte alone tells the reader whether to send again.
std::string EncodeChannelAck(ChannelKind kind, std::uint32_t ack) {
    std::string out(1, static_cast<char>(kind));
    PutU32(out, ack);
    return out;
}

std::optional<ChannelFrame> DecodeChannelFrame(std::string_view data, std::string* reason) {
    auto fail = [&](const char* why) -> std::optional<ChannelFrame> {
        if (reason != nullptr) {
            *reason = why;
        }
        return std::nullopt;
    };
    if (data.empty()) {
        return fail("an empty channel frame");
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    ChannelFrame f;
    f.kind = static_cast<ChannelKind>(p[0]);
    switch (f.kind) {
        case ChannelKind::Message:
            if (data.size() < 9) {
                return fail("a channel message starts with its number and an acknowledgement");
            }
            f.seq = GetU32(p + 1);
            f.ack = GetU32(p + 5);
            // Zero is reserved for "nothing received yet" in acknowledgements; as a message number
            // it would look like a repeat to ReliableChannel.
            if (f.seq == 0) {
                return fail("channel messages are numbered from 1");
            }
            f.body.assign(data.substr(9));
            return f;
        case ChannelKind::Ack:
        case ChannelKind::Resume:
            if (data.size() != 5) {
                return fail("an acknowledgement holds exactly 4 bytes after its kind");
            }
            f.ack = GetU32(p + 1);
            return f;
        default:
            return fail("an unknown channel frame kind");
    }
}

}  // namespace Platform::Net
