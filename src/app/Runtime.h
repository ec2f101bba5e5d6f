#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/EntryScene.h"
#include "boot/Product.h"
#include "engine/Input.h"
#include "engine/Player.h"
#include "engine/Scene.h"

namespace CLI {
class App;
}

namespace Vesk::App {

class RenderScope;

class TerminalDialogs;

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
    bool strict = false;                   // stop at the first Lua error
    std::vector<std::string> pauseAt;      // "FRAME[:FRAMES]": sent to the background and back
    std::string input;                     // a pointer timeline replayed as the run's input
};

// Which commands an option belongs to.
enum class OptionScope { Run, Lua };
// Adds the options of RunOptions that `scope` takes to `cmd` (docs/cli.md lists them).
void AddRunOptions(CLI::App& cmd, RunOptions& options, OptionScope scope);

// Sets up logging (terminal plus optional file) for the process. Returns false on a bad level
// or an unwritable log file.
bool SetUpLogging(const RunOptions& options);

// The default data directory for a product directory: $XDG_DATA_HOME/vesk/<name> or
// ~/.local/share/vesk/<name>, <name> the resolved directory's own name, always one level below vesk/.
std::filesystem::path DefaultDataDir(const std::filesystem::path& productDirectory);
// A bare name cannot be resolved ("." or ".." of what?): pass the directory.
std::filesystem::path DefaultDataDir(const std::string& productName) = delete;

Engine::PlayerOptions ToPlayerOptions(const RunOptions& options);

// One run of the host, the same for `vesk run`, `vesk demo` and `vesk lua`: the product's
// configuration (build settings, product.json, data directory, device and SDK stand-ins)
// applied to a fresh entry scene, a player, and the Lua errors counted so the run ends with
// an exit code that tells the truth (docs/cli.md, "Exit codes").
class HostSession {
public:
    explicit HostSession(RunOptions options);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Logging, device options, then the product in `directory`: its build settings, product.json,
    // the data directory and the application paths; the working directory becomes the product.
    // Returns Exit::Ok or the exit code of the failure, which is logged.
    int Load(const std::filesystem::path& directory);
    // Builds the entry scene with `entry`'s procedures and applies the product to it.
    // `terminalDialogs`: system dialogs are shown and answered on the terminal.
    void Build(EntrySceneOptions entry, bool terminalDialogs);
    // Runs the frame loop with the options' bounds (or `p`); then Finish.
    int Run(const Engine::PlayerOptions& p);
    int Run() { return Run(ToPlayerOptions(m_Options)); }
    // Quits the game (once), saves the preferences, logs the start failure or the error summary,
    // and answers the exit code of the run that ended with `code`.
    int Finish(int code);
    // Logs why the game cannot start, with the hint; Finish then answers Exit::LuaError or Config.
    void FailStart(const std::string& message, const std::string& hint, bool scriptError);

    Engine::Scene& scene() { return m_Scene; }
    Engine::Player& player() { return *m_Player; }
    const Product& product() const { return m_Product; }
    const RunOptions& options() const { return m_Options; }

private:
    void CheckStart();
    void SchedulePauses();

    RunOptions m_Options;
    Product m_Product;
    Engine::Scene m_Scene;
    std::unique_ptr<Engine::Player> m_Player;
    std::unique_ptr<RenderScope> m_Render;  // after the player: it draws the player's frames
    std::unique_ptr<TerminalDialogs> m_Dialogs;
    std::shared_ptr<Engine::InputSource> m_Input;  // the --input timeline, read before the run
    std::optional<int> m_StartFailure;             // the exit code it gives
    bool m_Finished = false;
};

}  // namespace Vesk::App
