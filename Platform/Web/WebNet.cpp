// The network clients' I/O in the browser: there is no I/O thread, the browser's own event loop
// runs the requests and the relay's WebSocket, and completions go to the runtime's queue as on the
// desktop. HTTP goes through fetch, to the page's own origin: the services are where the page came
// from, whatever address the build's settings name.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <emscripten.h>
#include <emscripten/eventloop.h>
#include <emscripten/fetch.h>

#include "Platform/Net/HttpClient.h"
#include "Platform/Net/NetIo.h"

// The desktop's NetIo holds an Asio context and a thread; the browser build has neither, so the
// types behind its pointers are empty here.
namespace boost::asio {
class io_context {};
}  // namespace boost::asio

namespace Platform::Net {

struct NetIo::Guard {};

namespace {

void RunPosted(void* arg) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(arg));
    (*job)();
}

}  // namespace

NetIo::NetIo(MainPoster toMain) : toMain_(std::move(toMain)) {}

NetIo::~NetIo() {
    Stop();
}

// The browser verifies the page's and the relay's certificates itself, against its own store.
void NetIo::TrustCertificates(const std::string&) {}

void NetIo::Post(std::function<void()> job) {
    // Later, from the browser's event loop, as the I/O thread would run it.
    emscripten_set_timeout(&RunPosted, 0, new std::function<void()>(std::move(job)));
}

void NetIo::Register(const std::shared_ptr<Drainable>& d) {
    drainables_.push_back(d);
}

void NetIo::Stop(std::chrono::milliseconds) {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    // Nothing to join: every connection drains on its own in the browser's event loop, which
    // outlives this object.
    for (auto& w : drainables_) {
        if (auto d = w.lock()) {
            d->Drain([] {});
        }
    }
    drainables_.clear();
}

namespace {

struct FetchCall {
    std::function<void(std::string, HttpResponse)> done;
    std::string method, url, body, auth;
    std::vector<const char*> headers;
};

void Finish(emscripten_fetch_t* fetch, bool reached) {
    std::unique_ptr<FetchCall> call(static_cast<FetchCall*>(fetch->userData));
    HttpResponse response;
    response.status = fetch->status;
    if (fetch->data && fetch->numBytes > 0) {
        response.body.assign(fetch->data, static_cast<size_t>(fetch->numBytes));
    }
    emscripten_fetch_close(fetch);
    if (!reached || response.status == 0) {
        call->done("cannot reach the services (destination host " + call->url + " did not answer)", {});
    } else {
        call->done({}, std::move(response));
    }
}

}  // namespace

void SendHttp(NetIo&, const ServiceAddress&, HttpRequest request,
              std::function<void(std::string error, HttpResponse response)> done) {
    auto* call =
        new FetchCall{std::move(done), request.method, request.target, std::move(request.body), {}, {}};
    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strncpy(attr.requestMethod, call->method.c_str(), sizeof attr.requestMethod - 1);
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.timeoutMSecs = static_cast<unsigned long>(request.timeout.count());
    if (!call->body.empty()) {
        call->headers.push_back("Content-Type");
        call->headers.push_back("application/json");
        attr.requestData = call->body.data();
        attr.requestDataSize = call->body.size();
    }
    if (!request.bearer.empty()) {
        call->auth = "Bearer " + request.bearer;
        call->headers.push_back("Authorization");
        call->headers.push_back(call->auth.c_str());
    }
    call->headers.push_back(nullptr);
    attr.requestHeaders = call->headers.data();
    attr.userData = call;
    attr.onsuccess = [](emscripten_fetch_t* f) { Finish(f, true); };
    // An answer with an error status arrives here too, with its status and body.
    attr.onerror = [](emscripten_fetch_t* f) { Finish(f, f->status != 0); };
    // A path of the page's own origin.
    emscripten_fetch(&attr, call->url.c_str());
}

}  // namespace Platform::Net
