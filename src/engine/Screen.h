#pragma once
#include <string>

namespace Vesk::Engine {

// The screen of the headless player: fixed, settable values a phone in landscape would report.
struct Screen {
    static inline int width = 1920;
    static inline int height = 1080;
    static inline float dpi = 440.0f;
    static inline int refreshRate = 60;
    static inline std::string orientation = "LandscapeLeft";
};

}  // namespace Vesk::Engine
