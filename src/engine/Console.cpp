/*
 * Sends console lines to one replaceable sink, or to standard error while none is set.
 */
#include "engine/Console.h"

#include <cstdio>
#include <mutex>

namespace Vesk::Engine {
namespace {
std::mutex g_Mutex;
Console::Sink g_Sink;
}  // namespace

void Console::Write(Kind kind, std::string_view message) {
    // The sink is copied under the lock but called after its release, so it may write to the
    // console or replace itself without deadlocking.
    Sink sink;
    {
        std::lock_guard lock(g_Mutex);
        sink = g_Sink;
    }
    if (sink) {
        sink(kind, message);
        return;
    }
    const char* tag = kind == Kind::Error     ? "[console:error] "
                      : kind == Kind::Warning ? "[console:warning] "
                                              : "[console] ";
    std::fprintf(stderr, "%s%.*s\n", tag, static_cast<int>(message.size()), message.data());
}

void Console::SetSink(Sink sink) {
    std::lock_guard lock(g_Mutex);
    g_Sink = std::move(sink);
}

}  // namespace Vesk::Engine
