#pragma once

#include <stdexcept>
#include <string>

namespace ds::services {

// A refused request: the HTTP status, a short title and the detail text that clients show and classify.
struct ApiError : std::runtime_error {
    int status;
    std::string title;
    int retryAfter = 0;  // seconds, for 429

    ApiError(int statusCode, std::string titleText, const std::string& detail)
        : std::runtime_error(detail), status(statusCode), title(std::move(titleText)) {}
};

inline ApiError BadRequest(const std::string& detail) {
    return {400, "Bad Request", detail};
}
inline ApiError NotFound(const std::string& detail) {
    return {404, "Not Found", detail};
}
inline ApiError Forbidden(const std::string& detail) {
    return {403, "Forbidden", detail};
}
inline ApiError Conflict(const std::string& detail) {
    return {409, "Conflict", detail};
}
// The one refusal that a renewed sign-in can cure; its text names both words clients look for.
inline ApiError Unauthorized(const std::string& reason) {
    return {401, "Unauthorized", "unauthorized: authentication failed: " + reason};
}
inline ApiError TooManyRequests(const std::string& detail, int retryAfterSeconds) {
    ApiError e{429, "Too Many Requests", detail};
    e.retryAfter = retryAfterSeconds;
    return e;
}
inline ApiError Unavailable(const std::string& detail) {
    return {503, "Service Unavailable", detail};
}

}  // namespace ds::services
