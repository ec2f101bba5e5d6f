#pragma once
#include <filesystem>
#include <string>

namespace Vesk::Engine {

// Application paths and facts. Set once at start-up by the program (or a test), read everywhere.
struct Application {
    // Writable per-installation directory: settings, preferences, downloaded resources.
    static inline std::filesystem::path persistentDataPath;
    // Read-only data shipped with the build (packaged resources).
    static inline std::filesystem::path streamingAssetsPath;
    static inline std::string productName = "Vesk";
    static inline std::string version = "0.1.0";
    static inline bool isEditor = false;
    static inline bool isPlaying = false;

    static std::filesystem::path WorkingDirectory() { return std::filesystem::current_path(); }
};

}  // namespace Vesk::Engine
