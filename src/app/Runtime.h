#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/Player.h"

namespace Vesk::App {

// Options shared by every command that runs the host's frame loop.
struct RunOptions {
    std::optional<int64_t> frames;
    std::optional<double> seconds;
    std::optional<double> fixedDt;
    double fps = 60.0;
    float timeScale = 1.0f;
    std::filesystem::path dataDir;  // empty: a per-product directory under the user's data home
    std::string logFile;
    std::string logLevel = "info";
    std::string mode;                      // empty: the product's resource mode
    std::string answerDialogs;             // empty: ask on the terminal
    std::vector<std::string> devices;      // SystemInfo overrides, "key=value"
    std::string sdkConfig;                 // the desktop SDK's configuration file
    std::vector<std::string> sdkMessages;  // SDK messages sent once the bridge is initialised
    std::string network;                   // reachability: "wifi", "carrier" or "none"
};

// Sets up logging (terminal plus optional file) for the process. Returns false on a bad level
// or an unwritable log file.
bool SetUpLogging(const RunOptions& options);

// The default data directory for a product directory: $XDG_DATA_HOME/vesk/<name> or
// ~/.local/share/vesk/<name>, <name> the resolved directory's own name, always one level below vesk/.
std::filesystem::path DefaultDataDir(const std::filesystem::path& productDirectory);
// A bare name cannot be resolved ("." or ".." of what?): pass the directory.
std::filesystem::path DefaultDataDir(const std::string& productName) = delete;

Engine::PlayerOptions ToPlayerOptions(const RunOptions& options);

}  // namespace Vesk::App
