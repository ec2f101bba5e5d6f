#pragma once
#include <cstdint>

namespace Vesk::Engine {

// Counts changes to the shape of the scene (objects or components added, removed, activated or
// deactivated), so the player re-collects what it updates only when something changed.
struct SceneVersion {
    static inline uint64_t value = 0;
    static void Touch() { ++value; }
};

}  // namespace Vesk::Engine
