// Numbering and acknowledgement of the messages of one match, in one direction and the other.
// The channel outlives connections: after a drop, the next connection opens with Resume, and each
// side then sends again exactly what the other has not acknowledged. Pure logic, no sockets; the
// relay link feeds it the frames it reads and writes the frames it hands out. Its frames travel
// inside the relay's Data frames (docs/relay.md, the match channel).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Protocol {

// Every message carries its number (from 1 upwards, per direction) and the number of the last
// message received from the other side; Ack carries only the latter; Resume opens every
// (re)connection to the other side and asks it to send again everything after the number it carries.
enum class ChannelKind : std::uint8_t { Message = 1, Ack = 2, Resume = 3 };

struct ChannelFrame {
    ChannelKind kind = ChannelKind::Ack;
    std::uint32_t seq = 0;  // Message only
    std::uint32_t ack = 0;
    std::string body;  // Message only
};

// A Message's kind, number and acknowledgement before its bytes.
inline constexpr std::size_t kChannelMessageHeaderSize = 9;

std::string EncodeChannelMessage(std::uint32_t seq, std::uint32_t ack, std::string_view body);
// Ack or Resume.
std::string EncodeChannelAck(ChannelKind kind, std::uint32_t ack);
std::optional<ChannelFrame> DecodeChannelFrame(std::string_view data, std::string* reason);

class ReliableChannel {
  public:
    // More messages than this waiting for their acknowledgement is a failure of the channel.
    explicit ReliableChannel(std::size_t maxUnacked = 4096) : maxUnacked_(maxUnacked) {}

    // Numbers a message and keeps it until the other side acknowledges it; false when too many
    // wait already.
    bool Queue(std::string body);
    // The frames to write now: nothing before the other side's Resume on this connection, then
    // every message not yet written on it.
    std::vector<std::string> TakeOutgoing();

    // The other side is reachable on a new connection: the Resume frame to write first.
    std::string LinkUp();
    // The connection or the other side is gone; what was written and not acknowledged is written
    // again after the next Resume.
    void LinkDown();

    struct Incoming {
        std::vector<std::string> messages;  // new messages, in order
        bool ackDue = false;                // write Ack(Received()) unless a message goes out
        std::string refused;                // why the frame was refused, if it was
    };
    Incoming OnFrame(std::string_view frame);

    // An acknowledgement of everything received so far.
    std::string AckFrame() const;

    std::uint32_t Received() const { return received_; }
    std::uint32_t Sent() const { return nextSeq_ - 1; }
    std::uint32_t Acknowledged() const { return peerAck_; }
    std::size_t Unacknowledged() const { return unacked_.size(); }
    bool Ready() const { return ready_; }

  private:
    void Acknowledge(std::uint32_t ack, Incoming* in);

    struct Pending {
        std::uint32_t seq;
        std::string body;
    };
    std::size_t maxUnacked_;
    std::deque<Pending> unacked_;
    std::uint32_t nextSeq_ = 1;
    std::uint32_t written_ = 0;   // highest number written on this connection
    std::uint32_t peerAck_ = 0;   // highest number the other side acknowledged
    std::uint32_t received_ = 0;  // highest number received, all before it too
    bool ready_ = false;          // the other side's Resume arrived on this connection
};

}  // namespace Protocol
