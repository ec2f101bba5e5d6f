#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk {

// The Lua errors of a run, counted, so a command can end a run with a summary and an exit code
// that tells the truth. An error keeps a game running, but the same error raised every frame
// must not bury the log: the first of a kind is logged in full, its repeats only as a count at
// the 10th, 100th, 1000th, ... time. Errors of a kind share the location of their first line
// ("chunk:line:"), or that line when it names none. Main thread; thread-safe nonetheless.
class LuaErrorLog {
public:
    struct Entry {
        std::string key;        // "game_lua/vesk_lua/main:12:" or the first line
        std::string firstLine;  // the first error's first line
        std::string message;    // the first error in full (traceback included)
        size_t count = 0;
    };
    using Listener = std::function<void(const Entry&)>;

    // Counts an error and logs it as told above; `logged`: the caller has logged it already.
    static void Report(std::string_view message, bool logged = false);
    static size_t Total();
    // Every kind seen, in the order first seen.
    static std::vector<Entry> Entries();
    static void Reset();
    // Called after each report (outside the lock), for instance to stop at the first error.
    static void SetListener(Listener listener);

    static std::string FirstLine(std::string_view message);
    static std::string KeyOf(std::string_view message);
};

}  // namespace Vesk
