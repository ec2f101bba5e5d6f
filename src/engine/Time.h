#pragma once
#include <cstdint>

namespace Vesk::Engine {

// Frame clock of the running player. Written only by Player on the main thread; read anywhere
// on the main thread. Mirrors what game code expects of an engine's static time.
struct Time {
    static inline float deltaTime = 0.0f;          // scaled seconds of the current frame
    static inline float unscaledDeltaTime = 0.0f;  // real seconds of the current frame
    static inline float timeScale = 1.0f;          // 0 stops scaled time
    static inline double time = 0.0;               // scaled seconds since start-up
    static inline double unscaledTime = 0.0;       // real seconds since start-up
    static inline double realtimeSinceStartup = 0.0;
    static inline int64_t frameCount = 0;

    static void Reset() {
        deltaTime = unscaledDeltaTime = 0.0f;
        timeScale = 1.0f;
        time = unscaledTime = realtimeSinceStartup = 0.0;
        frameCount = 0;
    }
};

}  // namespace Vesk::Engine
