#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/NetworkReachability.h"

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

    // What the device reports about its network; set by the program (command line) or a test.
    static inline NetworkReachability internetReachability = NetworkReachability::ReachableViaLocalAreaNetwork;

    // A headless host opens no browser: the address is logged and remembered, never executed.
    static void OpenURL(std::string_view url);
    // The addresses OpenURL was asked for, oldest first (the most recent 64). Main thread only.
    static inline std::vector<std::string> openedURLs;

    // What a window or the command line tells the running game: focus gained or lost, sent to
    // the background or back. Each change (never a repeat of the current state) reaches every
    // component's OnApplicationFocus / OnApplicationPause through the current player. Main thread.
    static void SetFocus(bool hasFocus);
    static void SetPaused(bool paused);
    static inline bool isFocused = true;
    static inline bool isPaused = false;
};

}  // namespace Vesk::Engine
