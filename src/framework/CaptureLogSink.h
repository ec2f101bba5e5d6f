#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Log.h"

namespace Vesk::Framework {

// Keeps every message in memory; tests install one and read what the system logged.
class CaptureLogSink : public LogSink {
public:
    struct Entry {
        LogLevel level;
        std::string message;
    };

    void Write(LogLevel level, std::string_view message) override;

    std::vector<std::string> Messages(LogLevel atLeast = LogLevel::Debug) const;
    bool Contains(std::string_view text) const;
    bool Contains(LogLevel level, std::string_view text) const;
    size_t Count(std::string_view text) const;
    // Index of the first message containing `text`, or -1.
    long IndexOf(std::string_view text) const;
    void Clear();

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Cv;
    std::vector<Entry> m_Entries;
};

// Installs a capture sink for the lifetime of the object.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    CaptureLogSink& operator*() { return *m_Sink; }
    CaptureLogSink* operator->() { return m_Sink.get(); }

private:
    std::shared_ptr<CaptureLogSink> m_Sink;
};

}  // namespace Vesk::Framework
