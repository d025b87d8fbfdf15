/*
 * Keeps one side's connection to the relay going across drops and carries messages to and from the
 * other device. It is a state machine without a clock or socket: the owner and the driver call in
 * with the current time, and it answers through the driver and the listener. An attempt runs from
 * Connecting through Binding to Bound; a loss leads to Waiting and a new attempt, an orderly end
 * through Closing to Closed. The ReliableChannel outlives single connections, so queued messages
 * survive a reconnect to the same peer. Entry points that do not return early finish with Rearm,
 * which hands the driver the next deadline.
 */
#include "Protocol/RelayLink.h"

#include <algorithm>

namespace Protocol {

// The channel takes its limit from the parameter, not from settings_, so the order in which the
// members are declared does not matter to it.
RelayLink::RelayLink(RelayLinkDriver& driver, RelayLinkListener& listener, RelayLinkSettings settings)
    : driver_(driver), listener_(listener), settings_(settings), channel_(settings.maxUnacked) {}

// Listener calls go through here, so that after Drain has set quiet_ the link can go on working
// without the listener hearing of it.
template <class F>
void RelayLink::Tell(F f) {
    if (!quiet_) {
        f(listener_);
    }
}

// ---- calls from above ----

void RelayLink::Start(RelayData data, Millis now) {
    // Only a fresh link starts: a second call is ignored, and a closed link cannot be started
    // again.
    if (state_ != State::Idle) {
        return;
    }
    data_ = std::move(data);
    Connect(now);
    Rearm();
}

// Messages may come before the link is bound or while the peer is away; they wait in the channel
// until a Pump can send them. Once the link is draining or closing they are dropped.
void RelayLink::Send(std::string body, Millis) {
    if (state_ == State::Closing || state_ == State::Closed || draining_) {
        return;
    }
    // A full channel ends the whole link, not just this message.
    if (!channel_.Queue(std::move(body))) {
        Fail("the other device acknowledged none of the last " + std::to_string(channel_.Unacknowledged()) +
             " messages");
    } else {
        Pump(false);
    }
    Rearm();
}

void RelayLink::Drain(Millis now) {
    // Set before anything else, so that the listener hears nothing more, not even how the link
    // ends.
    quiet_ = true;
    if (state_ == State::Closed || state_ == State::Idle) {
        state_ = State::Closed;
        driver_.Ended();
        return;
    }
    if (draining_ || state_ == State::Closing) {
        return;
    }
    // With the host gone nobody can acknowledge what is still queued, so waiting would only use up
    // the drain bound.
    if (channel_.Unacknowledged() == 0 || hostGone_) {
        CloseNow(now);
    } else {
        // Also while this side or the other is away: the link goes on getting back meanwhile, and
        // what is acknowledged within the bound was not lost.
        draining_ = true;
        drainDeadline_ = now + settings_.drainBound;
    }
    Rearm();
}

// Takes the same path as a real loss, but only once the socket is open.
void RelayLink::DropForTest(Millis now) {
    if (state_ == State::Binding || state_ == State::Bound) {
        Lost("dropped by the test", now);
        Rearm();
    }
}

RelayLinkStats RelayLink::Stats() const {
    RelayLinkStats s = stats_;
    // These three are read from the current channel, which is replaced when the peer leaves or
    // another takes its place; the counters in stats_ run over the whole life of the link.
    s.sent = channel_.Sent();
    s.received = channel_.Received();
    s.unacknowledged = static_cast<std::uint32_t>(channel_.Unacknowledged());
    s.bound = state_ == State::Bound;
    return s;
}

// ---- what the driver reports ----

void RelayLink::Opened(Millis now) {
    if (state_ != State::Connecting) {
        return;
    }
    // attemptDeadline_ is left as it is: one timeout covers both opening the socket and binding.
    state_ = State::Binding;
    lastHeard_ = now;
    Rearm();
}

void RelayLink::Frame(std::string_view bytes, bool binary, Millis now) {
    if (state_ != State::Binding && state_ != State::Bound && state_ != State::Closing) {
        return;
    }
    // Whatever arrives shows that the relay is alive, even a message that is refused below.
    lastHeard_ = now;
    if (!binary) {
        Refuse("refused a text message from the relay");
    } else {
        std::string reason;
        auto frame =
            DecodeServerFrame(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &reason);
        if (!frame) {
            Refuse("refused a frame from the relay: " + reason);
        } else {
            OnFrame(*frame, now);
        }
    }
    Rearm();
}

void RelayLink::Closed(const SocketEnd& end, Millis now) {
    switch (state_) {
        case State::Closing:
            Finish();
            return Rearm();
        case State::Connecting:
        case State::Binding:
        case State::Bound:
            break;
        default:
            return;  // nothing of this link was open
    }
    // Without a close frame the connection simply broke, so it is always worth another attempt
    // within the limit in Lost.
    if (!end.closeFrame) {
        Lost(state_ == State::Connecting ? "cannot connect to the relay at destination host " + Where() +
                                               (end.reason.empty() ? std::string() : ": " + end.reason)
                                         : "the connection to the relay was lost" +
                                               (end.reason.empty() ? std::string() : ": " + end.reason),
             now);
        return Rearm();
    }
    // The relay closed the connection on purpose: the host left (normal), the relay stops (going
    // away) or it refused something, with an Error frame before. Only some refusals are cured by
    // binding again.
    const std::string why = errorText_.empty() ? end.reason : errorText_;
    // The listener already knows from OnRelayPeerDisconnected that the host left, so this ends
    // without reporting a failure.
    if (end.code == 1000 && hostGone_) {
        driver_.Abandon();
        Finish();
    } else if (errorCode_ != 0 && ClientOutcome(errorCode_) == ErrorOutcome::Retry) {
        Lost("the relay ended this connection (error " + std::to_string(errorCode_) + "): " + why, now);
    } else {
        Fail("the relay closed the connection (" + std::to_string(end.code) +
             (why.empty() ? std::string() : ": " + why) + ")");
    }
    Rearm();
}

// Each step compares its own deadline with now, so a wake that comes too early does nothing.
// state_ is read anew each time because an earlier step may have changed it; if Lost gives up, for
// instance, Finish has cleared draining_ and the drain step is skipped.
void RelayLink::Timer(Millis now) {
    if ((state_ == State::Connecting || state_ == State::Binding) && now >= attemptDeadline_) {
        Lost("the relay did not answer within " + std::to_string(settings_.connectTimeout.count()) + " ms",
             now);
    }
    if (state_ == State::Bound && now >= nextPing_) {
        // Silence is judged only when a ping is due, so a loss can be noticed up to one heartbeat
        // late. With a heartbeat of 5 s, deadAfter of 12 s and nothing heard since second 0, pings
        // go at 5 and 10 and the link is lost at 15.
        if (now - lastHeard_ > settings_.deadAfter) {
            Lost("nothing heard from the relay for " + std::to_string(settings_.deadAfter.count()) + " ms",
                 now);
        } else {
            Write(EncodePing("hb"));
            nextPing_ = now + settings_.heartbeat;
        }
    }
    if (state_ == State::Waiting && now >= retryAt_) {
        Connect(now);
    }
    if (draining_ && now >= drainDeadline_) {
        driver_.Log("closing with " + std::to_string(channel_.Unacknowledged()) +
                    " messages the other device has not acknowledged");
        CloseNow(now);
    }
    if (state_ == State::Closing && now >= closeDeadline_) {
        driver_.Abandon();
        Finish();
    }
    Rearm();
}

// ---- the relay's frames ----

void RelayLink::OnFrame(const ServerFrame& frame, Millis now) {
    switch (frame.type) {
        case FrameType::Hello:
            // One Hello per connection: the proof answers its nonce, and Connect clears helloSeen_
            // for the next attempt.
            if (state_ != State::Binding || helloSeen_) {
                return Refuse("refused a second Hello");
            }
            helloSeen_ = true;
            return Write(EncodeBind(
                data_.allocationIdBytes, data_.connectionData,
                BindProof(data_.key, frame.payload, data_.allocationIdBytes, data_.connectionData)));
        case FrameType::Bound:
            return OnBound(frame.connection, now);
        case FrameType::PeerConnected:
            return OnPeerConnected(frame.connection);
        case FrameType::PeerAway:
            return OnPeerAway(frame.connection);
        case FrameType::PeerBack:
            return OnPeerBack(frame.connection);
        case FrameType::PeerDisconnected:
            return OnPeerDisconnected(frame.connection, now);
        case FrameType::Data:
            return OnData(frame.connection, frame.payload, now);
        case FrameType::Error:
            driver_.Log("error " + std::to_string(frame.errorCode) + " from the relay: " + frame.payload);
            // Code 8 concerns a single destination and is only logged. Recording it would let it
            // influence a later, unrelated close.
            if (ClientOutcome(frame.errorCode) != ErrorOutcome::Continue) {
                // The close that follows decides what happens.
                errorCode_ = frame.errorCode;
                errorText_ = frame.payload;
            }
            return;
        case FrameType::Pong:
            // Nothing to do, as Frame has already renewed lastHeard_.
            return;
        default:
            return Refuse("refused a frame of type " + std::to_string(static_cast<int>(frame.type)));
    }
}

void RelayLink::OnBound(std::uint32_t self, Millis now) {
    if (state_ != State::Binding) {
        return Refuse("refused a Bound outside the handshake");
    }
    state_ = State::Bound;
    // A return must bring back the identifier that the listener was given in OnRelayBound, as it
    // is not told a second time.
    if (everBound_ && self != selfId_) {
        return Fail("the relay gave this connection another identifier on its return");
    }
    selfId_ = self;
    nextPing_ = now + settings_.heartbeat;
    if (!everBound_) {
        everBound_ = true;
        Tell([self](RelayLinkListener& l) { l.OnRelayBound(self); });
    } else {
        ++stats_.resumes;
        dropStarted_.reset();
        Tell([](RelayLinkListener& l) { l.OnRelayReconnected(); });
    }
}

void RelayLink::OnPeerConnected(std::uint32_t peer) {
    if (state_ != State::Bound) {
        return Refuse("refused a peer notice before Bound");
    }
    // The same peer again means that this side resumed, so its channel is kept. After
    // OnPeerDisconnected peerEver_ is false, and even a known identifier counts as new.
    const bool again = peerEver_ && peer == peerId_;
    if (peerEver_ && peer != peerId_) {
        channel_ = ReliableChannel(settings_.maxUnacked);  // a new device in place of one that left
    }
    peerId_ = peer;
    peerPresent_ = true;
    // The channel's opening frame goes first. Waiting messages follow with the next Pump, from
    // Send or from OnData once the peer speaks.
    Write(EncodeData(peerId_, channel_.LinkUp()));
    if (!again) {
        peerEver_ = true;
        Tell([peer](RelayLinkListener& l) { l.OnRelayPeerConnected(peer); });
    } else if (peerAwayTold_) {
        // This side is back, and the other side was away when it left: a PeerAway follows at once
        // if it still is, so it is back only once it speaks.
        peerBackPending_ = true;
    }
}

void RelayLink::OnPeerAway(std::uint32_t peer) {
    if (!peerEver_ || peer != peerId_) {
        return;
    }
    // Stops Pump, while Send goes on queueing for the return.
    peerPresent_ = false;
    peerBackPending_ = false;
    channel_.LinkDown();
    // The notice may be repeated; the listener hears of one absence once.
    if (!peerAwayTold_) {
        peerAwayTold_ = true;
        Tell([peer](RelayLinkListener& l) { l.OnRelayPeerAway(peer); });
    }
}

void RelayLink::OnPeerBack(std::uint32_t peer) {
    if (!peerEver_ || peer != peerId_) {
        return Refuse("refused a return notice of connection " + std::to_string(peer));
    }
    peerPresent_ = true;
    Write(EncodeData(peerId_, channel_.LinkUp()));
    TellPeerBack();
}

// Reports a return only if an absence was reported, so a short gap that the listener never heard
// of stays hidden.
void RelayLink::TellPeerBack() {
    peerBackPending_ = false;
    if (peerAwayTold_) {
        peerAwayTold_ = false;
        Tell([peer = peerId_](RelayLinkListener& l) { l.OnRelayPeerBack(peer); });
    }
}

// Final, unlike PeerAway: the channel is replaced and later data from this identifier is refused.
// A host can then take another joiner, while a joiner has lost the only peer it can have.
void RelayLink::OnPeerDisconnected(std::uint32_t peer, Millis now) {
    if (!peerEver_ || peer != peerId_) {
        return;
    }
    peerPresent_ = false;
    peerEver_ = false;
    peerAwayTold_ = false;
    peerBackPending_ = false;
    channel_ = ReliableChannel(settings_.maxUnacked);
    if (!data_.isHost) {
        hostGone_ = true;
    }
    Tell([peer](RelayLinkListener& l) { l.OnRelayPeerDisconnected(peer); });
    if (draining_) {
        CloseNow(now);  // nobody is left to acknowledge anything
    }
}

void RelayLink::OnData(std::uint32_t from, const std::string& payload, Millis now) {
    if (!peerEver_ || from != peerId_) {
        return Refuse("refused data from connection " + std::to_string(from));
    }
    auto in = channel_.OnFrame(payload);
    // A refusal is counted and logged, but handling goes on.
    if (!in.refused.empty()) {
        Refuse("refused a frame from the other device: " + in.refused);
    }
    // Data proves that the peer is back, and the listener must learn this before it gets the
    // messages.
    if (peerBackPending_) {
        TellPeerBack();
    }
    // quiet_ is checked for each message, so a listener that calls Drain from its handler gets
    // none of the rest.
    for (auto& m : in.messages) {
        Tell([from, &m](RelayLinkListener& l) { l.OnRelayMessage(from, std::move(m)); });
    }
    // Before the close below, because Write sends nothing once the state is Closing and the last
    // acknowledgement would be lost.
    Pump(in.ackDue);
    if (draining_ && channel_.Unacknowledged() == 0) {
        CloseNow(now);
    }
}

// ---- sending ----

void RelayLink::Pump(bool ackDue) {
    if (state_ != State::Bound || !peerPresent_) {
        return;
    }
    auto frames = channel_.TakeOutgoing();
    for (auto& f : frames) {
        Write(EncodeData(peerId_, f));
    }
    // A frame of its own for the acknowledgement goes only when no message is sent.
    if (ackDue && frames.empty()) {
        Write(EncodeData(peerId_, channel_.AckFrame()));
    }
}

// Drops the frame in any other state, so callers need not check and nothing follows
// driver_.Close().
void RelayLink::Write(std::string frame) {
    if (state_ == State::Binding || state_ == State::Bound) {
        driver_.Write(std::move(frame));
    }
}

// Counts and logs only; the connection stays open.
void RelayLink::Refuse(const std::string& why) {
    ++stats_.framesRefused;
    driver_.Log(why);
}

// ---- losing, getting back, ending ----

void RelayLink::Connect(Millis now) {
    state_ = State::Connecting;
    ++stats_.connections;
    // What the previous connection left behind must go: an old Error would otherwise decide how
    // the next close is treated.
    helloSeen_ = false;
    errorCode_ = 0;
    errorText_.clear();
    attemptDeadline_ = now + settings_.connectTimeout;
    // Comes last, so that state and deadline are in place if the driver reports back at once.
    driver_.Open();
}

void RelayLink::Lost(const std::string& why, Millis now) {
    // The link was leaving anyway, so a loss completes the close instead of starting a new
    // attempt.
    if (state_ == State::Closing) {
        driver_.Abandon();
        return Finish();
    }
    if (state_ == State::Closed) {
        return;
    }
    driver_.Log(why);
    const bool wasBound = state_ == State::Bound;
    driver_.Abandon();
    peerPresent_ = false;
    peerBackPending_ = false;
    channel_.LinkDown();
    if (!dropStarted_) {
        dropStarted_ = now;
        retryDelay_ = settings_.firstRetry;
        if (everBound_ && wasBound) {
            Tell([](RelayLinkListener& l) { l.OnRelayReconnecting(); });
        }
    }
    // A first connection that cannot be made is not worth the whole window of a return.
    const Millis limit =
        everBound_ ? settings_.giveUpAfter : std::min(settings_.giveUpAfter, 2 * settings_.connectTimeout);
    // Counts the coming pause as well: with a limit of 30 s, 27 s gone and a pause of 4 s, it
    // gives up now instead of waiting for an attempt that would start too late.
    if (now - *dropStarted_ + retryDelay_ > limit) {
        return Fail(
            everBound_ ? "the connection to the relay was lost and could not be made again: " + why : why,
            false);
    }
    state_ = State::Waiting;
    retryAt_ = now + retryDelay_;
    // Pauses double up to maxRetry: from 500 ms with a maximum of 4 s they run 500, 1000, 2000,
    // 4000, 4000.
    retryDelay_ = std::min(retryDelay_ * 2, settings_.maxRetry);
}

// Lost passes false for abandon because it has already dropped the connection. The listener gets
// the text before the driver hears Ended, and a closed link reports no further failure.
void RelayLink::Fail(const std::string& text, bool abandon) {
    if (state_ == State::Closed) {
        return;
    }
    driver_.Log(text);
    if (abandon) {
        driver_.Abandon();
    }
    Tell([&text](RelayLinkListener& l) { l.OnRelayFailed(text); });
    Finish();
}

void RelayLink::CloseNow(Millis now) {
    draining_ = false;
    if (state_ == State::Binding || state_ == State::Bound) {
        state_ = State::Closing;
        // If the driver does not report Closed by then, Timer abandons the connection.
        closeDeadline_ = now + settings_.closeBound;
        driver_.Close();
        return;
    }
    // No connection to leave on: the relay keeps this side's place for its window, then tells the
    // other side.
    driver_.Abandon();
    Finish();
}

// Callers go on to Rearm after this, so the link must outlive the call: a driver cannot destroy it
// from within Ended.
void RelayLink::Finish() {
    state_ = State::Closed;
    draining_ = false;
    driver_.Ended();
}

// The driver keeps one wake time, the earliest that applies. Bound with a ping due at 5000 and a
// drain deadline at 3000 asks for 3000; Idle and Closed pass an empty value.
void RelayLink::Rearm() {
    std::optional<Millis> at;
    auto consider = [&at](Millis t) { at = at ? std::min(*at, t) : t; };
    switch (state_) {
        case State::Connecting:
        case State::Binding:
            consider(attemptDeadline_);
            break;
        case State::Bound:
            consider(nextPing_);
            break;
        case State::Waiting:
            consider(retryAt_);
            break;
        case State::Closing:
            consider(closeDeadline_);
            break;
        default:
            break;
    }
    if (draining_) {
        consider(drainDeadline_);
    }
    driver_.WakeAt(at);
}

std::string RelayLink::Where() const {
    return data_.url.empty() ? data_.host + ":" + std::to_string(data_.port) : data_.url;
}

}  // namespace Protocol
