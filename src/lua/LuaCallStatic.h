#pragma once
#include <any>
#include <optional>
#include <string>

#include "framework/EventPool.h"

namespace Vesk {

// Lua's door to the framework's event pool (Game.Event). Every event Lua fires is a
// LuaSendEventArgs under LuaSendEventArgs::EventId().
class LuaCallStatic {
public:
    static void AddEvent(int eventId, const Framework::EventHandler& onEventHandler);
    static void RemoveEvent(int eventId, const Framework::EventHandler& onEventHandler);
    // Queued: delivered during the event pool's next update.
    static void FireEvent(int eventType, std::any sender, std::any param);
};

// A leak-check facade for Lua; the checks are switched off, so nothing is ever recorded.
class LuaMemoryLeakCheckerHelper {
public:
    static void StartMemoryLeakCheck() {}
    static void MemoryLeakCheck() {}
    static std::string MemoryLeakReport() { return "null"; }
    static void StopMemoryLeakCheck() { s_Snapshot.reset(); }
    static int PotentialLeakCount() { return s_Snapshot ? s_Snapshot->potentialLeaks : 0; }
    static std::string MemoryTableString() { return s_Snapshot ? s_Snapshot->text : "null"; }

private:
    struct Snapshot {
        int potentialLeaks = 0;
        std::string text;
    };
    static inline std::optional<Snapshot> s_Snapshot;
};

}  // namespace Vesk
