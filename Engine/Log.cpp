/*
 * Sends each message to every live capture and, if level and quiet flag allow, to stderr. Captures
 * form a linked list headed by the newest, and one mutex guards that list and the print settings.
 */
#include "Engine/Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Engine {
namespace {
std::mutex g_mutex;
LogCapture* g_capture = nullptr;
LogLevel g_printLevel = LogLevel::Info;
bool g_quiet = false;
// Atomic because it is raised and read outside the mutex.
std::atomic<int> g_errors{0};

const char* Prefix(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    return "?";
}
}  // namespace

void Log::Write(LogLevel level, std::string_view message) {
    // Errors are counted before any filtering, so silenced ones count too.
    if (level == LogLevel::Error) {
        ++g_errors;
    }
    std::lock_guard lock(g_mutex);
    // Walks from the newest capture outwards, so nested captures each get the line.
    for (LogCapture* c = g_capture; c; c = c->previous_) {
        c->lines_.push_back({level, std::string(message)});
    }
    if (!g_quiet && level >= g_printLevel) {
        // The length is passed explicitly because a string_view need not end in a null character.
        std::fprintf(stderr, "[%s] %.*s\n", Prefix(level), static_cast<int>(message.size()), message.data());
    }
}

void Log::SetPrintLevel(LogLevel level) {
    std::lock_guard lock(g_mutex);
    g_printLevel = level;
}

void Log::SetQuiet(bool quiet) {
    std::lock_guard lock(g_mutex);
    g_quiet = quiet;
}

int Log::ErrorCount() {
    return g_errors.load();
}

LogCapture::LogCapture() {
    std::lock_guard lock(g_mutex);
    previous_ = g_capture;
    g_capture = this;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(g_mutex);
    // Captures nest like scopes.
    if (g_capture == this) {
        // Makes the enclosing capture the head again.
        g_capture = previous_;
    }
}

int LogCapture::Count(LogLevel level, std::string_view needle) const {
    int n = 0;
    for (const Line& l : lines_) {
        // The default empty needle is found in any text, so only the level then decides.
        if (l.level == level && l.text.find(needle) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

bool LogCapture::Contains(std::string_view needle) const {
    for (const Line& l : lines_) {
        if (l.text.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace Engine
