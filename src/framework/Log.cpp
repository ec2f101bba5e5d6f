/*
 * Filters messages by a minimum level and hands them to a shared list of sinks, with a terminal
 * and a file sink supplied. A write checks the level, copies the sink list under the state's mutex
 * and calls the sinks after releasing it. Each supplied sink adds its own timestamp and level, and
 * guards its output with a mutex of its own. Print differs: its text goes to standard output
 * whatever the level is, and then to the non-terminal sinks as an info line.
 */
#include "framework/Log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

namespace Vesk::Framework {
namespace {

struct LogState {
    std::mutex mutex;
    std::vector<std::shared_ptr<LogSink>> sinks;
    // Atomic so that the level check made for each message needs no lock; the mutex guards just
    // the sink list.
    std::atomic<int> minLevel{static_cast<int>(LogLevel::Info)};
};

LogState& State() {
    static LogState s;
    return s;
}

// Terminal lines carry the time of day; file lines, read days later, the date as well.
std::string Timestamp(bool withDate = false) {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto t = system_clock::to_time_t(now);
    // Taken from the same `now` as the seconds, so both parts agree. The remainder is the
    // millisecond within the second, padded below: 7 prints as ".007".
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The reentrant form, because sinks can be written to from several threads at once.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, withDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &tm);
    return fmt::format("{}.{:03}", buf, ms);
}

}  // namespace

std::string_view ToString(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
        case LogLevel::Fatal: return "fatal";
    }
    // Reached only by a value cast from outside the enumerators.
    return "?";
}

bool Log::Enabled(LogLevel level) { return static_cast<int>(level) >= State().minLevel.load(); }

void Log::Write(LogLevel level, std::string_view message) {
    if (!Enabled(level)) return;
    auto& s = State();
    std::vector<std::shared_ptr<LogSink>> sinks;
    {
        std::lock_guard lock(s.mutex);
        // Calling sinks on a copy, outside the lock, lets a sink log or change the sink list
        // itself without deadlock. The copy also keeps a sink alive if it is removed meanwhile, so
        // such a sink may still get this message.
        sinks = s.sinks;
    }
    for (auto& sink : sinks) sink->Write(level, message);
}

void Log::Print(std::string_view text) {
    {
        // Keeps a text and its newline together when several threads print.
        static std::mutex s_Mutex;
        std::lock_guard lock(s_Mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (!Enabled(LogLevel::Info)) return;
    auto& s = State();
    std::vector<std::shared_ptr<LogSink>> sinks;
    {
        std::lock_guard lock(s.mutex);
        sinks = s.sinks;
    }
    // Terminal sinks are skipped because the text has already been shown on standard output.
    for (auto& sink : sinks)
        if (!sink->IsTerminal()) sink->Write(LogLevel::Info, text);
}

std::optional<LogLevel> Log::ParseLevel(std::string_view name) {
    for (auto level : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Fatal}) {
        auto known = ToString(level);
        if (known.size() == name.size() && std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
                // Only the caller's character is lowered, so the names in ToString must stay lower
                // case for "WARNING" to match. The equal-size test before it keeps std::equal from
                // reading past `name`.
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            return level;
    }
    return std::nullopt;
}

void Log::SetMinLevel(LogLevel level) { State().minLevel.store(static_cast<int>(level)); }
LogLevel Log::MinLevel() { return static_cast<LogLevel>(State().minLevel.load()); }

void Log::AddSink(std::shared_ptr<LogSink> sink) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.sinks.push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    // Removes every entry for this sink, even if it was added twice; an unknown sink changes
    // nothing.
    s.sinks.erase(std::remove(s.sinks.begin(), s.sinks.end(), sink), s.sinks.end());
}

void Log::ClearSinks() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.sinks.clear();
}

// Decided once at construction, for standard error, since that is where Write prints.
TerminalLogSink::TerminalLogSink() : m_Colour(::isatty(STDERR_FILENO) == 1) {}

void TerminalLogSink::Write(LogLevel level, std::string_view message) {
    static std::mutex s_Mutex;
    const char* colour = "";
    switch (level) {
        case LogLevel::Debug: colour = "\033[2m"; break;
        case LogLevel::Info: colour = ""; break;
        case LogLevel::Warning: colour = "\033[33m"; break;
        case LogLevel::Error: colour = "\033[31m"; break;
        case LogLevel::Fatal: colour = "\033[1;31m"; break;
    }
    auto line = fmt::format("{} [{}] {}", Timestamp(), ToString(level), message);
    // The mutex is static because all terminal sinks share one standard error. Formatting happens
    // before it is taken, so lines from different threads may appear slightly out of timestamp
    // order.
    std::lock_guard lock(s_Mutex);
    if (m_Colour && *colour)
        std::fprintf(stderr, "%s%s\033[0m\n", colour, line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Append mode keeps the lines of earlier runs. If the file can't be opened the pointer is null,
// IsOpen tells so, and Write drops its messages.
FileLogSink::FileLogSink(const std::string& path) : m_File(std::fopen(path.c_str(), "a")) {}

FileLogSink::~FileLogSink() {
    if (m_File) std::fclose(m_File);
}

void FileLogSink::Write(LogLevel level, std::string_view message) {
    if (!m_File) return;
    auto line = fmt::format("{} [{}] {}\n", Timestamp(true), ToString(level), message);
    static std::mutex s_Mutex;
    std::lock_guard lock(s_Mutex);
    std::fwrite(line.data(), 1, line.size(), m_File);
    // Flushed after each line so that the last lines before a crash of the process are in the
    // file.
    std::fflush(m_File);
}

}  // namespace Vesk::Framework
