// HTTP/1.1 requests with JSON bodies to double-six-services, on the I/O thread, each bounded by a
// timeout. Failures carry the text the session logic classifies: a service that cannot be reached
// (nothing listens, no route, no answer in time) says "destination host"; a refusal by the
// service carries the service's own text (a refused token: "unauthorized: authentication ...").
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "Platform/Net/NetIo.h"

namespace Platform::Net {

// A service address: "http://host[:port]" or "https://host[:port]" (the scheme is optional and
// means http; the port defaults to the scheme's own, 80 or 443). Over https the server's certificate
// is verified against the trust NetIo holds, and its name against `host`.
struct ServiceAddress {
    std::string host;
    unsigned short port = 80;
    bool secure = false;  // https
    std::string Text() const { return host + ":" + std::to_string(port); }
    std::string Url() const { return (secure ? "https://" : "http://") + Text(); }
};
// Reads an address, or returns false with the reason.
bool ParseServiceAddress(const std::string& url, ServiceAddress* out, std::string* reason);

struct HttpResponse {
    int status = 0;
    std::string body;
};

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::string body;  // sent as application/json when not empty
    std::string bearer;
    std::chrono::milliseconds timeout{10000};
};

// Calls `done` on the I/O thread with the response, or with an error text (then the response is
// empty). Any status counts as a response; the caller judges it.
void SendHttp(NetIo& io, const ServiceAddress& to, HttpRequest request,
              std::function<void(std::string error, HttpResponse response)> done);

// The text a client shows and classifies for an answer with an error status: the body's "detail"
// when it has one, else the status line.
std::string ServiceErrorText(const HttpResponse& response);

}  // namespace Platform::Net
