// The relay transport against a scripted relay that speaks only the wire (docs/relay.md): each
// connection it accepts plays one script, so that a refusal the real relay gives only under a
// store outage can be given on cue.
#include <atomic>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "NetFixture.h"
#include "Protocol/RelayFrames.h"

namespace ds::nettest {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Ws = websocket::stream<tcp::socket>;

class ScriptedRelay {
  public:
    using Script = std::function<void(Ws&)>;

    explicit ScriptedRelay(std::vector<Script> scripts)
        : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this, scripts = std::move(scripts)] {
            for (const auto& script : scripts) {
                beast::error_code ec;
                tcp::socket socket(ioc_);
                acceptor_.accept(socket, ec);
                if (ec) {
                    return;
                }
                Ws ws(std::move(socket));
                try {
                    ws.accept();
                    ws.binary(true);
                    script(ws);
                    ++played_;
                } catch (const std::exception&) {
                    ++played_;  // the client went away; the next connection plays the next script
                }
            }
        });
    }
    ~ScriptedRelay() {
        beast::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    int Port() const { return acceptor_.local_endpoint().port(); }
    int Played() const { return played_; }

    // The frames of a Bind exchange: Hello out, the client's Bind in.
    static void Handshake(Ws& ws) {
        ws.write(net::buffer(Protocol::EncodeHello(Protocol::Bytes(32, 7))));
        beast::flat_buffer b;
        ws.read(b);
    }
    static void Send(Ws& ws, const std::string& frame) { ws.write(net::buffer(frame)); }
    // Reads until the client closes.
    static void UntilClosed(Ws& ws) {
        for (;;) {
            beast::flat_buffer b;
            ws.read(b);
        }
    }

  private:
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<int> played_{0};
};

Platform::Net::RelayEndpoint Endpoint(int port) {
    Platform::Net::RelayEndpoint e;
    e.host = "127.0.0.1";
    e.port = static_cast<std::uint16_t>(port);
    e.allocationIdBytes = Protocol::Bytes(16, 1);
    e.connectionData = Protocol::Bytes(16, 2);
    e.key = Protocol::Bytes(64, 3);
    e.isHost = true;
    return e;
}

// A resume's Bind refused while the shared store cannot be reached (Error 11) is tried again
// within the window, and the link comes back; a final refusal (Error 5) ends it.
TEST(RelayRefusal, AResumeRefusedWhileTheStoreIsAwayIsTriedAgain) {
    using Protocol::FrameType;
    auto bound = [](Ws& ws) {
        ScriptedRelay::Handshake(ws);
        ScriptedRelay::Send(ws, Protocol::EncodeConnection(FrameType::Bound, 0));
    };
    auto refuse = [](Protocol::RelayError code) {
        return [code](Ws& ws) {
            ScriptedRelay::Handshake(ws);
            ScriptedRelay::Send(ws, Protocol::EncodeError(code, "refused on cue"));
            ws.close(websocket::close_code::policy_error);
        };
    };
    struct Case {
        const char* name;
        Protocol::RelayError code;
        bool comesBack;
    };
    const Case cases[] = {
        {"store unreachable", Protocol::RelayError::StoreUnavailable, true},
        {"unknown allocation", Protocol::RelayError::UnknownAllocation, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRelay relay({
            // Bound, then the connection is lost without a close.
            [&](Ws& ws) {
                bound(ws);
                ws.next_layer().close();
            },
            refuse(c.code),
            refuse(c.code),
            [&](Ws& ws) {
                bound(ws);
                ScriptedRelay::UntilClosed(ws);
            },
        });
        Engine::Runtime rt;
        Platform::Net::NetIo io{[&rt](std::function<void()> job) { rt.Post(std::move(job)); }};
        {
            Platform::Net::RelayTransport link(io);
            Recorder r;
            link.SetListener(&r);
            link.Start(Endpoint(relay.Port()));
            if (c.comesBack) {
                ASSERT_TRUE(PumpUntil(
                    rt, [&] { return r.Saw("reconnected") || r.Saw("failed"); }, 15s));
                EXPECT_EQ(r.events, (std::vector<std::string>{"bound 0", "reconnecting", "reconnected"}))
                    << r.failure;
            } else {
                ASSERT_TRUE(PumpUntil(
                    rt, [&] { return r.Saw("failed"); }, 15s));
                EXPECT_EQ(r.events, (std::vector<std::string>{"bound 0", "reconnecting", "failed"}));
                EXPECT_NE(r.failure.find("refused on cue"), std::string::npos) << r.failure;
            }
            link.Shutdown();
        }
        io.Stop();
        if (!c.comesBack) {
            // Nothing more is tried after a final refusal: unblock the scripts left.
            for (int i = relay.Played(); i < 4; ++i) {
                beast::error_code ignored;
                net::io_context ioc;
                tcp::socket s(ioc);
                s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                        static_cast<unsigned short>(relay.Port())),
                          ignored);
            }
        }
    }
}

}  // namespace
}  // namespace ds::nettest
