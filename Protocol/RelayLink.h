// One relay link: the client's side of the relay protocol over a sequence of connections
// (docs/relay.md). It binds with the allocation's proof, numbers and acknowledges the match's
// messages (ReliableChannel), keeps the link alive with its heartbeat, takes a silent link as dead,
// connects again with backoff and resumes within its window, and tells the layer above only what
// it must know. At quit it drains: what the other side has not acknowledged gets a bounded time to
// go out, also while this link or the other side is away.
//
// It owns no socket, no timer and no clock: a driver (Beast on the desktop, the browser's
// WebSocket in the page, a table in the tests) opens connections, writes frames and wakes it when
// it asks, and passes the time in with every call. Calls come from one thread; the link calls its
// driver and listener from inside those calls only, and the driver never calls the link back from
// inside one of its own calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Protocol/RelayData.h"
#include "Protocol/RelayFrames.h"
#include "Protocol/ReliableChannel.h"

namespace Protocol {

// Milliseconds on a steady clock of the driver's choice.
using Millis = std::chrono::milliseconds;

struct RelayLinkSettings {
    Millis heartbeat{1000};       // a Ping this often
    Millis deadAfter{4000};       // no frame for this long: the connection is dead
    Millis connectTimeout{5000};  // per attempt: connection, WebSocket, Hello, Bound
    Millis firstRetry{250};       // backoff after a drop, doubling ...
    Millis maxRetry{2000};        // ... up to this
    Millis giveUpAfter{30000};    // of trying to get back after a drop
    Millis drainBound{2000};      // at quit, how long unacknowledged messages may take to go out
    Millis closeBound{1000};      // how long the relay may take to answer a close
    std::size_t maxUnacked = 4096;
};

struct RelayLinkStats {
    std::uint64_t connections = 0;     // connections opened, the first one included
    std::uint64_t resumes = 0;         // binds after a drop
    std::uint64_t framesRefused = 0;   // malformed frames from the relay or the other device
    std::uint32_t sent = 0;            // messages numbered
    std::uint32_t received = 0;        // messages delivered
    std::uint32_t unacknowledged = 0;  // sent and not yet acknowledged
    bool bound = false;
};

// How a connection ended, as the driver saw it.
struct SocketEnd {
    bool closeFrame = false;  // the relay closed it with a close frame, on purpose
    std::uint16_t code = 0;   // the close frame's code
    std::string reason;       // the close frame's reason, or what went wrong with the socket
};

// What the link needs below it: one connection at a time and one timer.
class RelayLinkDriver {
  public:
    virtual ~RelayLinkDriver() = default;
    // Opens a new connection to the relay of the link's relay data; Opened follows once the
    // WebSocket is up, or Closed when it cannot be made.
    virtual void Open() = 0;
    // One binary message on the open connection, after those written before.
    virtual void Write(std::string frame) = 0;
    // Leaving: a normal close (1000) once what was written is out; Closed follows.
    virtual void Close() = 0;
    // Gives up the current connection without leaving (the relay keeps this side's place); nothing
    // more is reported of it. Nothing happens when there is none.
    virtual void Abandon() = 0;
    // Timer(now) is wanted at `at`, or never (none); replaces the earlier wish.
    virtual void WakeAt(std::optional<Millis> at) = 0;
    virtual void Log(const std::string& line) = 0;
    // The link is over for good (drained and closed, failed, or its match gone); it asks for nothing
    // more.
    virtual void Ended() = 0;
};

// What the layer above hears.
class RelayLinkListener {
  public:
    virtual ~RelayLinkListener() = default;
    // Bound to the relay for the first time, as connection `self` (0 for the host).
    virtual void OnRelayBound(std::uint32_t self) = 0;
    // The other device bound its side (once per other device).
    virtual void OnRelayPeerConnected(std::uint32_t peer) = 0;
    // The other device left, or stayed away longer than the relay's window.
    virtual void OnRelayPeerDisconnected(std::uint32_t peer) = 0;
    // A message of the other device, once and in order.
    virtual void OnRelayMessage(std::uint32_t from, std::string body) = 0;
    // The other device lost its connection / is back: once each per absence.
    virtual void OnRelayPeerAway(std::uint32_t peer) = 0;
    virtual void OnRelayPeerBack(std::uint32_t peer) = 0;
    // This device lost its own connection and is trying to get back / got back.
    virtual void OnRelayReconnecting() = 0;
    virtual void OnRelayReconnected() = 0;
    // This device's link is gone for good (never made, refused, or not got back in time).
    virtual void OnRelayFailed(const std::string& text) = 0;
};

class RelayLink {
  public:
    RelayLink(RelayLinkDriver& driver, RelayLinkListener& listener, RelayLinkSettings settings = {});
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // Connects and binds with `data` (its isHost says which side this is).
    void Start(RelayData data, Millis now);
    // Queues a message to the other device; it goes out once the other side is bound and reachable.
    void Send(std::string body, Millis now);
    // Ends the link: what the other side has not acknowledged gets drainBound to go out (connecting
    // again meanwhile if need be), then the connection closes normally, which is leaving. The
    // listener hears nothing more; the driver's Ended follows (at once when the link is over).
    void Drain(Millis now);

    // What the driver reports.
    void Opened(Millis now);
    void Frame(std::string_view bytes, bool binary, Millis now);
    void Closed(const SocketEnd& end, Millis now);
    void Timer(Millis now);

    // Drops the current connection without a close, as a lost network would (tests).
    void DropForTest(Millis now);

    RelayLinkStats Stats() const;
    const RelayData& Data() const { return data_; }

  private:
    enum class State { Idle, Connecting, Binding, Bound, Waiting, Closing, Closed };

    void Connect(Millis now);
    void OnFrame(const ServerFrame& frame, Millis now);
    void OnBound(std::uint32_t self, Millis now);
    void OnPeerConnected(std::uint32_t peer);
    void OnPeerAway(std::uint32_t peer);
    void OnPeerBack(std::uint32_t peer);
    void OnPeerDisconnected(std::uint32_t peer, Millis now);
    void OnData(std::uint32_t from, const std::string& payload, Millis now);
    void TellPeerBack();
    template <class F>
    void Tell(F f);
    void Pump(bool ackDue);
    void Write(std::string frame);
    void Refuse(const std::string& why);
    void Lost(const std::string& why, Millis now);
    void Fail(const std::string& text, bool abandon = true);
    void CloseNow(Millis now);
    void Finish();
    void Rearm();
    std::string Where() const;

    RelayLinkDriver& driver_;
    RelayLinkListener& listener_;
    RelayLinkSettings settings_;
    RelayData data_;
    ReliableChannel channel_;
    RelayLinkStats stats_;
    State state_ = State::Idle;

    std::uint32_t selfId_ = 0;
    std::uint32_t peerId_ = 0;
    bool everBound_ = false;
    bool peerEver_ = false;         // the other device bound, and has not left
    bool peerPresent_ = false;      // ... and is reachable on this connection
    bool peerAwayTold_ = false;     // the listener was told it is away, and not yet that it is back
    bool peerBackPending_ = false;  // after this side's return: told back once the other side speaks
    bool helloSeen_ = false;
    bool hostGone_ = false;
    bool draining_ = false;
    bool quiet_ = false;  // drained: the listener hears nothing more
    std::uint16_t errorCode_ = 0;
    std::string errorText_;

    Millis lastHeard_{0};
    Millis attemptDeadline_{0};
    Millis nextPing_{0};
    Millis retryAt_{0};
    Millis drainDeadline_{0};
    Millis closeDeadline_{0};
    std::optional<Millis> dropStarted_;
    Millis retryDelay_{250};
};

}  // namespace Protocol
