/*
 * Numbers outgoing messages, holds them until they are acknowledged, and judges incoming frames by
 * their number. Queue stores a message under the next number, TakeOutgoing encodes what this
 * connection has not yet carried, and OnFrame decodes a frame, applies its acknowledgement and
 * hands back new bodies. LinkUp and LinkDown shut the outgoing side until the peer's Resume
 * reopens it, while numbers and pending messages carry over from one connection to the next. The
 * pending queue holds the numbers from peerAck_ + 1 to Sent() without gaps.
 */
#include "Protocol/ReliableChannel.h"

#include "Protocol/Bytes.h"

namespace Protocol {

// Layout: the kind in byte 0, the number in bytes 1 to 4, the acknowledgement in bytes 5 to 8,
// then the body, so a 5-byte body makes a 14-byte frame.
std::string EncodeChannelMessage(std::uint32_t seq, std::uint32_t ack, std::string_view body) {
    std::string out;
    out.reserve(9 + body.size());
    out.push_back(static_cast<char>(ChannelKind::Message));
    PutU32(out, seq);
    PutU32(out, ack);
    out.append(body);
    return out;
}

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
    // Has to come first, because the kind is read from byte 0 right after.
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

// A refused message uses up no number, so the sequence stays free of gaps.
bool ReliableChannel::Queue(std::string body) {
    if (unacked_.size() >= maxUnacked_) {
        return false;
    }
    unacked_.push_back({nextSeq_++, std::move(body)});
    return true;
}

std::vector<std::string> ReliableChannel::TakeOutgoing() {
    std::vector<std::string> out;
    if (!ready_) {
        return out;
    }
    // With 3, 4 and 5 pending and written_ at 3, this hands out 4 and 5 and a second call returns
    // nothing. The acknowledgement is read at encoding time, so a message sent again carries the
    // current one.
    for (const auto& p : unacked_) {
        if (p.seq > written_) {
            out.push_back(EncodeChannelMessage(p.seq, received_, p.body));
            written_ = p.seq;
        }
    }
    return out;
}

std::string ReliableChannel::LinkUp() {
    ready_ = false;
    return EncodeChannelAck(ChannelKind::Resume, received_);
}

void ReliableChannel::LinkDown() {
    ready_ = false;
}

std::string ReliableChannel::AckFrame() const {
    return EncodeChannelAck(ChannelKind::Ack, received_);
}

void ReliableChannel::Acknowledge(std::uint32_t ack, Incoming* in) {
    if (ack > Sent()) {
        in->refused = "an acknowledgement of message " + std::to_string(ack) + " of " +
                      std::to_string(Sent()) + " sent";
        return;
    }
    // Acknowledgements may repeat or come late; peerAck_ must not move backwards.
    if (ack <= peerAck_) {
        return;
    }
    peerAck_ = ack;
    while (!unacked_.empty() && unacked_.front().seq <= ack) {
        unacked_.pop_front();
    }
}

ReliableChannel::Incoming ReliableChannel::OnFrame(std::string_view data) {
    Incoming in;
    std::string reason;
    auto frame = DecodeChannelFrame(data, &reason);
    if (!frame) {
        in.refused = reason;
        return in;
    }
    switch (frame->kind) {
        case ChannelKind::Message:
            Acknowledge(frame->ack, &in);
            if (!in.refused.empty()) {
                return in;
            }
            // The repeat is not delivered but still acknowledged, so the sender can drop it.
            if (frame->seq <= received_) {
                // Sent again after a resume that crossed our acknowledgement: already delivered.
                in.ackDue = true;
            } else if (frame->seq == received_ + 1) {
                received_ = frame->seq;
                in.messages.push_back(std::move(frame->body));
                in.ackDue = true;
            } else {
                // A gap leaves received_ as it was, though the frame's acknowledgement has already
                // been applied above.
                in.refused = "message " + std::to_string(frame->seq) + " arrived after message " +
                             std::to_string(received_);
            }
            return in;
        case ChannelKind::Ack:
            Acknowledge(frame->ack, &in);
            return in;
        case ChannelKind::Resume:
            Acknowledge(frame->ack, &in);
            if (!in.refused.empty()) {
                return in;
            }
            // Everything after what the other side holds is written again on this connection.
            written_ = peerAck_;
            // Example: 7 sent and a Resume carrying 5. Messages up to 5 are dropped, written_ goes
            // back from 7 to 5, and the next TakeOutgoing yields 6 and 7.
            ready_ = true;
            return in;
    }
    return in;
}

}  // namespace Protocol
