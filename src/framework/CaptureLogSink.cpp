/*
 * Collects log messages in arrival order under one mutex, so threads may log while another
 * queries. The queries scan the list and match text as a case-sensitive substring.
 * ScopedLogCapture registers a sink when built and removes that same sink when destroyed.
 */
#include "framework/CaptureLogSink.h"

namespace Vesk::Framework {

void CaptureLogSink::Write(LogLevel level, std::string_view message) {
    {
        std::lock_guard lock(m_Mutex);
        m_Entries.push_back({level, std::string(message)});
    }
    m_Cv.notify_all();
}

// Returns copies, which stay valid after Clear or further writes.
std::vector<std::string> CaptureLogSink::Messages(LogLevel atLeast) const {
    std::lock_guard lock(m_Mutex);
    std::vector<std::string> out;
    for (auto& e : m_Entries)
        if (e.level >= atLeast) out.push_back(e.message);
    return out;
}

// Takes no lock here, because IndexOf locks the same non-recursive mutex.
bool CaptureLogSink::Contains(std::string_view text) const { return IndexOf(text) >= 0; }

bool CaptureLogSink::Contains(LogLevel level, std::string_view text) const {
    std::lock_guard lock(m_Mutex);
    for (auto& e : m_Entries)
        if (e.level == level && e.message.find(text) != std::string::npos) return true;
    return false;
}

// Counts messages, not occurrences: a message "a a" adds one for "a".
size_t CaptureLogSink::Count(std::string_view text) const {
    std::lock_guard lock(m_Mutex);
    size_t n = 0;
    for (auto& e : m_Entries)
        if (e.message.find(text) != std::string::npos) ++n;
    return n;
}

// Indexes follow arrival order, so comparing two shows which message came first.
long CaptureLogSink::IndexOf(std::string_view text) const {
    std::lock_guard lock(m_Mutex);
    for (size_t i = 0; i < m_Entries.size(); ++i)
        if (m_Entries[i].message.find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
}

void CaptureLogSink::Clear() {
    std::lock_guard lock(m_Mutex);
    m_Entries.clear();
}

ScopedLogCapture::ScopedLogCapture() : m_Sink(std::make_shared<CaptureLogSink>()) { Log::AddSink(m_Sink); }
ScopedLogCapture::~ScopedLogCapture() { Log::RemoveSink(m_Sink); }

}  // namespace Vesk::Framework
