// The engine's log. Lines go to stderr (unless silenced) and to any capture a test installs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

enum class LogLevel { Info, Warning, Error };

class Log {
  public:
    static void Info(std::string_view message) { Write(LogLevel::Info, message); }
    static void Warning(std::string_view message) { Write(LogLevel::Warning, message); }
    static void Error(std::string_view message) { Write(LogLevel::Error, message); }
    static void Write(LogLevel level, std::string_view message);

    // Lines below this level are not printed (they still reach captures). Default: Info.
    static void SetPrintLevel(LogLevel level);
    static void SetQuiet(bool quiet);
    static int ErrorCount();
};

// Collects every log line while it lives; for tests.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Line {
        LogLevel level;
        std::string text;
    };
    const std::vector<Line>& Lines() const { return lines_; }
    // Number of lines at `level` whose text contains `needle`.
    int Count(LogLevel level, std::string_view needle = {}) const;
    bool Contains(std::string_view needle) const;
    void Clear() { lines_.clear(); }

  private:
    friend class Log;
    std::vector<Line> lines_;
    LogCapture* previous_ = nullptr;
};

}  // namespace Engine
