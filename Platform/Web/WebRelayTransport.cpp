// The relay transport in the browser: the relay link of Protocol/ (docs/relay.md) driven over the
// browser's WebSocket, binary frames only, by the browser's event loop; there is no I/O thread.
// Everything the link decides (binding, the heartbeat, reconnection, resume, the drain) is the
// desktop's too; this file is only the browser glue.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <emscripten.h>
#include <emscripten/em_js.h>
#include <emscripten/eventloop.h>
#include <emscripten/websocket.h>

#include "Engine/Log.h"
#include "Platform/Net/RelayDriver.h"
#include "Platform/Net/RelayTransport.h"
#include "Platform/Web/RelayUrl.h"

// clang-format off
EM_JS(int, ds_js_page_is_secure, (), {
    return location.protocol === "https:" ? 1 : 0;
});
// clang-format on

namespace Platform::Net {

using Protocol::Millis;
using Protocol::SocketEnd;

namespace {

// A one-shot timer of the browser's event loop; cancelled when it goes.
class WebTimer {
  public:
    // Copying is barred because Pending keeps a raw pointer to its timer, and a copy would share
    // the same pending_.
    WebTimer() = default;
    WebTimer(const WebTimer&) = delete;
    WebTimer& operator=(const WebTimer&) = delete;
    ~WebTimer() { Cancel(); }

    void After(Millis ms, std::function<void()> fn) {
        Cancel();
        pending_ = new Pending{std::move(fn), this};
        id_ =
            emscripten_set_timeout(&Fire, static_cast<double>(std::max<long long>(0, ms.count())), pending_);
    }
    void Cancel() {
        if (pending_) {
            emscripten_clear_timeout(id_);
            delete pending_;
            pending_ = nullptr;
        }
    }

  private:
    struct Pending {
        std::function<void()> fn;
        WebTimer* owner;
    };
    static void Fire(void* p) {
        auto* pending = static_cast<Pending*>(p);
        // The owner forgets the job before it runs. The heartbeat sets its own timer again from
        // inside its job, and After would otherwise cancel and delete the Pending that is being
        // run.
        pending->owner->pending_ = nullptr;
        // The function moves to a local because the job may destroy the timer's owner. After this
        // point neither the timer nor Pending is touched.
        auto fn = std::move(pending->fn);
        delete pending;
        fn();
    }
    Pending* pending_ = nullptr;
    long id_ = 0;
};

}  // namespace

// The browser glue: one WebSocket at a time, one timer and the clock for the link. The listener is
// called through the runtime's queue, as on the desktop, never from inside the link's own calls.
class RelayTransport::Impl : public RelayDriver, public std::enable_shared_from_this<Impl> {
  public:
    // One WebSocket. The browser may still report on one that was given up; such reports find a
    // generation that is no longer current and do nothing.
    struct Conn {
        std::weak_ptr<Impl> owner;
        std::uint64_t generation = 0;
        // Deleted in OnClose together with this Conn, not when conn_ lets go of it.
        EMSCRIPTEN_WEBSOCKET_T socket = 0;
        // Set when the socket opens and not cleared afterwards, so OnClosed can tell a lost
        // connection from one that was never made.
        bool open = false;
        // Set by CloseNow. From then on Write drops frames, while a Closing state without it still
        // sends and acknowledges.
        bool closeSent = false;
    };

    Impl(NetIo& io, RelayTransportSettings s, std::weak_ptr<RelayListenerSlot> main)
        : RelayDriver(io, s, std::move(main)) {}

    // ---- the link's driver ----

    void Open() override {
        ++generation_;
        auto* conn = new Conn{weak_from_this(), generation_, 0, false, false};
        const std::string url = Url();
        EmscriptenWebSocketCreateAttributes attrs;
        emscripten_websocket_init_create_attributes(&attrs);
        attrs.url = url.c_str();
        attrs.protocols = nullptr;  // the relay offers no subprotocol
        attrs.createOnMainThread = EM_TRUE;
        const EMSCRIPTEN_WEBSOCKET_T socket = emscripten_websocket_new(&attrs);
        if (socket <= 0) {
            delete conn;
            // Reported from the event loop, never from inside the link's own call.
            const auto gen = generation_;
            failTimer_.After(Millis(0), [weak = weak_from_this(), gen, url] {
                if (auto self = weak.lock()) {
                    self->Ended(gen, {false, 0, "the browser would not open a WebSocket to " + url});
                }
            });
            return;
        }
        conn->socket = socket;
        conn_.reset(conn, [](Conn*) {});  // the close report frees it
        emscripten_websocket_set_onopen_callback(socket, conn, &Impl::OnOpen);
        emscripten_websocket_set_onmessage_callback(socket, conn, &Impl::OnMessage);
        emscripten_websocket_set_onclose_callback(socket, conn, &Impl::OnClose);
        emscripten_websocket_set_onerror_callback(socket, conn, &Impl::OnError);
    }

    void Write(std::string frame) override {
        if (!conn_ || !conn_->open || conn_->closeSent) {
            return;
        }
        // The browser queues what it cannot send yet; a closed socket refuses, and its close
        // report follows.
        emscripten_websocket_send_binary(conn_->socket, frame.data(), static_cast<uint32_t>(frame.size()));
    }

    void Close() override {
        if (!conn_ || conn_->closeSent) {
            return;
        }
        conn_->closeSent = true;
        // Leaving: a normal close, after what the browser still has queued; its close report
        // follows.
        emscripten_websocket_close(conn_->socket, 1000, "leaving");
    }

    void Abandon() override {
        ++generation_;
        failTimer_.Cancel();
        if (conn_) {
            // Not a leaving: the relay keeps this side's place for the resume. A browser cannot
            // drop a connection without a close, so the close says it is only a reconnection.
            if (!conn_->closeSent) {
                emscripten_websocket_close(conn_->socket, 4000, "reconnecting");
            }
            conn_.reset();
        }
    }

    void WakeAt(std::optional<Millis> at) override {
        if (!at) {
            return timer_.Cancel();
        }
        timer_.After(*at - Now(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->link_.Timer(Now());
            }
        });
    }

    void Log(const std::string& line) override { Engine::Log::Warning("relay: " + line); }

  private:
    using RelayDriver::Ended;
    void StopTimer() override { timer_.Cancel(); }

    // The allocation's address for browsers: through the TLS front when the page came over https.
    std::string Url() {
        std::string warning;
        std::string url = Platform::Web::RelayUrlForPage(link_.Data(), ds_js_page_is_secure() != 0, &warning);
        if (!warning.empty() && !warnedUrl_) {
            warnedUrl_ = true;
            Engine::Log::Warning("relay: " + warning);
        }
        return url;
    }

    // The connection of generation `gen` ended: the link hears it once.
    void Ended(std::uint64_t gen, SocketEnd end) {
        if (gen != generation_) {
            return;
        }
        ++generation_;
        conn_.reset();
        link_.Closed(end, Now());
    }

    // ---- the browser's reports about a socket ----

    static Impl* Current(void* data, std::shared_ptr<Impl>* keep) {
        // The raw pointer stays valid because a Conn with a live socket is freed only in OnClose.
        // The strong reference placed in keep holds the Impl alive until the calling handler
        // returns, even if the handler ends the connection.
        auto* conn = static_cast<Conn*>(data);
        *keep = conn->owner.lock();
        if (!*keep || !(*keep)->conn_ || (*keep)->conn_.get() != conn ||
            conn->generation != (*keep)->generation_) {
            return nullptr;
        }
        return keep->get();
    }

    static EM_BOOL OnOpen(int, const EmscriptenWebSocketOpenEvent*, void* data) {
        std::shared_ptr<Impl> keep;
        if (Impl* self = Current(data, &keep)) {
            self->conn_->open = true;
            self->link_.Opened(Now());
        }
        return EM_TRUE;
    }

    static EM_BOOL OnMessage(int, const EmscriptenWebSocketMessageEvent* e, void* data) {
        std::shared_ptr<Impl> keep;
        if (Impl* self = Current(data, &keep)) {
            self->link_.Frame(std::string_view(reinterpret_cast<const char*>(e->data), e->numBytes),
                              !e->isText, Now());
        }
        return EM_TRUE;
    }

    static EM_BOOL OnClose(int, const EmscriptenWebSocketCloseEvent* e, void* data) {
        std::shared_ptr<Impl> keep;
        auto* conn = static_cast<Conn*>(data);
        if (Impl* self = Current(data, &keep)) {
            // A close frame from the relay is a clean close with its code; 1006 is the browser's
            // word for a connection that ended without one.
            const bool closeFrame = e->wasClean != 0 && e->code != 1006;
            self->Ended(conn->generation, {closeFrame, e->code, e->reason});
        }
        emscripten_websocket_delete(conn->socket);
        delete conn;  // the browser reports nothing after the close
        return EM_TRUE;
    }

    static EM_BOOL OnError(int, const EmscriptenWebSocketErrorEvent*, void*) {
        // The close that always follows says what happened.
        return EM_TRUE;
    }

    WebTimer timer_, failTimer_;
    std::shared_ptr<Conn> conn_;
    std::uint64_t generation_ = 0;
    bool warnedUrl_ = false;
};

RelayTransport::RelayTransport(NetIo& io, RelayTransportSettings settings)
    : io_(io), main_(std::make_shared<RelayListenerSlot>()) {
    impl_ = std::make_shared<Impl>(io, settings, main_);
}

RelayTransportStats RelayTransport::Stats() const {
    // Read directly and not through Post, because posted jobs run on this same event loop.
    return impl_->Stats();
}

void RelayTransport::DropConnectionForTest() {
    impl_->DropForTest();
}

}  // namespace Platform::Net
