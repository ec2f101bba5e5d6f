/*
 * Counts Lua errors by kind and decides which of them reach the log. Report derives a key from the
 * message, finds or adds the entry with that key, then logs and calls the listener with copies
 * taken under the lock. The entries, total and listener form one process-wide state behind one
 * mutex.
 */
#include "lua/runtime/LuaErrorLog.h"

#include <cctype>
#include <mutex>

#include "framework/Log.h"

namespace Vesk {
namespace {

struct State {
    std::mutex mutex;
    std::vector<LuaErrorLog::Entry> entries;
    size_t total = 0;
    LuaErrorLog::Listener listener;
};

State& S() {
    static State s;
    return s;
}

// 1000 shrinks to 100, 10 and 1 and passes; 20 stops at 2 and fails, as does 0. 1 passes too,
// hence the separate count > 1 test in Report.
bool IsPowerOfTen(size_t n) {
    while (n >= 10 && n % 10 == 0) n /= 10;
    return n == 1;
}

}  // namespace

std::string LuaErrorLog::FirstLine(std::string_view message) {
    auto nl = message.find('\n');
    return std::string(message.substr(0, nl));
}

// "main:12: bad value" gives "main:12:". In "C:/a.lua:7: x" no digits follow the first colon, so
// the search moves on and gives "C:/a.lua:7:".
std::string LuaErrorLog::KeyOf(std::string_view message) {
    std::string line = FirstLine(message);
    // The first "name:digits:" of the line: where the error was raised.
    for (size_t colon = line.find(':'); colon != std::string::npos; colon = line.find(':', colon + 1)) {
        size_t end = colon + 1;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        if (end > colon + 1 && end < line.size() && line[end] == ':') return line.substr(0, end + 1);
    }
    return line;
}

void LuaErrorLog::Report(std::string_view message, bool logged) {
    auto& s = S();
    Entry reported;
    size_t count = 0;
    Listener listener;
    {
        std::lock_guard lock(s.mutex);
        ++s.total;
        std::string key = KeyOf(message);
        Entry* entry = nullptr;
        for (auto& e : s.entries)
            if (e.key == key) entry = &e;
        if (!entry) {
            s.entries.push_back(Entry{key, FirstLine(message), std::string(message), 0});
            entry = &s.entries.back();
        }
        count = ++entry->count;
        // Copies, because the entry may move or vanish once the lock is released, and because a
        // listener that calls Entries() or Reset() would deadlock if the lock were still held.
        reported = *entry;
        listener = s.listener;
    }
    using Framework::Log;
    if (count == 1 && !logged)
        Log::Write(Framework::LogLevel::Error, message);
    else if (count > 1 && IsPowerOfTen(count))
        Log::Error("The same Lua error has now happened {0} times (only its first is shown): {1}", count,
                   reported.firstLine);
    if (listener) listener(reported);
}

size_t LuaErrorLog::Total() {
    std::lock_guard lock(S().mutex);
    return S().total;
}

std::vector<LuaErrorLog::Entry> LuaErrorLog::Entries() {
    std::lock_guard lock(S().mutex);
    return S().entries;
}

// The listener stays set. The next error of a known kind counts as a first one again and is logged
// in full.
void LuaErrorLog::Reset() {
    std::lock_guard lock(S().mutex);
    S().entries.clear();
    S().total = 0;
}

void LuaErrorLog::SetListener(Listener listener) {
    std::lock_guard lock(S().mutex);
    S().listener = std::move(listener);
}

}  // namespace Vesk
