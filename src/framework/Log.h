#pragma once
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Vesk::Framework {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };

std::string_view ToString(LogLevel level);

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Write(LogLevel level, std::string_view message) = 0;
    // The sink that shows lines on the terminal; Print writes there itself.
    virtual bool IsTerminal() const { return false; }
};

// The framework's levelled log. Messages use numbered placeholders ("... '{0}'.") formatted with
// fmt; every sink receives every message at or above the minimum level. Thread-safe.
class Log {
public:
    template <class... Args>
    static void Debug(fmt::format_string<Args...> format, Args&&... args) {
        if (Enabled(LogLevel::Debug)) Write(LogLevel::Debug, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    static void Info(fmt::format_string<Args...> format, Args&&... args) {
        if (Enabled(LogLevel::Info)) Write(LogLevel::Info, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    static void Warning(fmt::format_string<Args...> format, Args&&... args) {
        if (Enabled(LogLevel::Warning)) Write(LogLevel::Warning, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    static void Error(fmt::format_string<Args...> format, Args&&... args) {
        if (Enabled(LogLevel::Error)) Write(LogLevel::Error, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    static void Fatal(fmt::format_string<Args...> format, Args&&... args) {
        Write(LogLevel::Fatal, fmt::format(format, std::forward<Args>(args)...));
    }

    // A message that is already formatted (no placeholders are interpreted).
    static void Write(LogLevel level, std::string_view message);
    static bool Enabled(LogLevel level);
    // A game's own output (Lua's print): the text as it is on standard output, and an info line
    // in every other sink (the log file, captures), so the log tells the whole story.
    static void Print(std::string_view text);
    // The level named by `name`, any case ("info", "WARNING").
    static std::optional<LogLevel> ParseLevel(std::string_view name);

    static void SetMinLevel(LogLevel level);
    static LogLevel MinLevel();
    static void AddSink(std::shared_ptr<LogSink> sink);
    static void RemoveSink(const std::shared_ptr<LogSink>& sink);
    static void ClearSinks();
};

// Coloured lines on standard error when it is a terminal, plain otherwise.
class TerminalLogSink : public LogSink {
public:
    TerminalLogSink();
    void Write(LogLevel level, std::string_view message) override;
    bool IsTerminal() const override { return true; }

private:
    bool m_Colour;
};

// Appends lines with the date and time to a file.
class FileLogSink : public LogSink {
public:
    explicit FileLogSink(const std::string& path);
    ~FileLogSink() override;
    bool IsOpen() const { return m_File != nullptr; }
    void Write(LogLevel level, std::string_view message) override;

private:
    std::FILE* m_File = nullptr;
};

}  // namespace Vesk::Framework
