/*
 * Carries one game run from parsed options to a process exit code. A session goes through Load,
 * Build and Run in that order, and Run ends in Finish; a failed Load returns its exit code before
 * a player exists. Much of the state is process-wide (log sinks, application paths, the Lua error
 * log, callbacks), so Load resets it, Build hooks it to this session's player and Finish unhooks
 * it. Failures during the start are kept in m_StartFailure, which makes Run skip the frame loop
 * and takes precedence over Lua errors in the exit code.
 */
#include "app/Runtime.h"

#include <cstdlib>
#include <iostream>

#include "app/Commands.h"
#include "app/RenderOptions.h"
#include "app/TerminalDialogs.h"
#include "engine/Application.h"
#include "engine/Console.h"
#include "engine/InputTimeline.h"
#include "engine/PreferenceStore.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "lua/LuaComponent.h"
#include "lua/LuaLoader.h"
#include "lua/SoundExtension.h"
#include "lua/runtime/LuaErrorLog.h"
#include "sdk/DesktopSdk.h"
#include "util/BuildSettings.h"

namespace Vesk::App {
namespace fs = std::filesystem;
using Framework::Log;

// Problems go to std::cerr because the log's own sinks are not ready yet. A bad level is found
// before anything changes; a log file that cannot be opened leaves the terminal sink installed.
bool SetUpLogging(const RunOptions& options) {
    using Framework::LogLevel;
    auto level = Log::ParseLevel(options.logLevel);
    if (!level) {
        std::cerr << "vesk: unknown log level '" << options.logLevel << "' (debug, info, warning, error or fatal)\n";
        return false;
    }
    Log::SetMinLevel(*level);
    // Dropping the earlier sinks keeps a second call from writing each line twice.
    Log::ClearSinks();
    Log::AddSink(std::make_shared<Framework::TerminalLogSink>());
    if (!options.logFile.empty()) {
        auto file = std::make_shared<Framework::FileLogSink>(options.logFile);
        if (!file->IsOpen()) {
            std::cerr << "vesk: cannot open log file '" << options.logFile << "'\n";
            return false;
        }
        Log::AddSink(file);
    }
    // The engine console is a second outlet of the same log.
    Engine::Console::SetSink([](Engine::Console::Kind kind, std::string_view message) {
        // Kinds other than Error and Warning are logged as Info.
        auto level = kind == Engine::Console::Kind::Error     ? LogLevel::Error
                     : kind == Engine::Console::Kind::Warning ? LogLevel::Warning
                                                              : LogLevel::Info;
        Log::Write(level, message);
    });
    return true;
}

// With XDG_DATA_HOME unset and HOME=/home/me, the product /games/foo gets
// /home/me/.local/share/vesk/foo. Only the last path component counts, so /a/foo and /b/foo map to
// the same directory.
std::filesystem::path DefaultDataDir(const std::filesystem::path& productDirectory) {
    namespace fs = std::filesystem;
    // Relative data homes are ignored, as the XDG rules say: they would move with the working directory.
    fs::path base;
    // An empty variable counts as unset. HOME is tried next, and the temporary directory is the
    // last resort.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute())
        base = fs::path(home) / ".local/share";
    else
        base = fs::temp_directory_path();
    // The name of the directory itself, resolved: "vesk run .", "game/" and ".." name a real
    // directory, never "", "." or "..", which would share <data home>/vesk or leave it.
    std::error_code ec;
    // weakly_canonical also accepts a path whose tail does not exist, so the product directory
    // need not be there yet. The error_code overloads report trouble through ec instead of
    // throwing.
    auto dir = fs::weakly_canonical(fs::absolute(productDirectory, ec), ec);
    if (ec) dir = (fs::current_path(ec) / productDirectory).lexically_normal();
    // A trailing slash leaves an empty file name; the parent of "game/" is "game".
    if (dir.filename().empty()) dir = dir.parent_path();  // "game/"
    auto name = dir.filename();
    if (name.empty() || name == "." || name == "..") name = "root";  // the file system's root
    return base / "vesk" / name;
}

Engine::PlayerOptions ToPlayerOptions(const RunOptions& o) {
    Engine::PlayerOptions p;
    p.targetFrameRate = o.fps;
    p.fixedDeltaTime = o.fixedDt;
    p.maxFrames = o.frames;
    p.maxSeconds = o.seconds;
    p.timeScale = o.timeScale;
    return p;
}

namespace {

// The device and SDK stand-ins of the command line. False (logged) for a bad --device.
bool ApplyDeviceOptions(const RunOptions& o) {
    // The overrides are applied one by one, so those before a bad entry remain set when this
    // returns false.
    for (auto& d : o.devices) {
        // The split is at the first '=', so a value may itself contain one: "a=b=c" gives the key
        // "a" and the value "b=c".
        auto eq = d.find('=');
        if (eq == std::string::npos || !Engine::SystemInfo::SetOverride(d.substr(0, eq), d.substr(eq + 1))) {
            std::string keys;
            for (auto k : Engine::SystemInfo::Keys()) keys += (keys.empty() ? "" : ", ") + std::string(k);
            Log::Error(
                "--device '{0}': expected KEY=VALUE with one of the keys {1} (numbers for "
                "systemMemorySize and processorCount).",
                d, keys);
            return false;
        }
    }
    // Load changes the working directory later, so a relative path has to be resolved here. An
    // empty path means that none was given on the command line.
    DesktopSdk::sConfigFile = o.sdkConfig.empty() ? fs::path() : fs::absolute(o.sdkConfig);
    DesktopSdk::sStandInWithoutConfig = true;
    DesktopSdk::sExtraMessages = o.sdkMessages;
    using Engine::NetworkReachability;
    // An empty network matches no branch and leaves the reachability as it is.
    if (o.network == "carrier")
        Engine::Application::internetReachability = NetworkReachability::ReachableViaCarrierDataNetwork;
    else if (o.network == "none")
        Engine::Application::internetReachability = NetworkReachability::NotReachable;
    else if (o.network == "wifi")
        Engine::Application::internetReachability = NetworkReachability::ReachableViaLocalAreaNetwork;
    return true;
}

}  // namespace

HostSession::HostSession(RunOptions options) : m_Options(std::move(options)) {}

// Finish dereferences the player, so it is skipped when Build never ran. The render scope and the
// dialogs were built on a reference to the player and must go before it; the explicit resets also
// keep m_Input alive until the player is gone.
HostSession::~HostSession() {
    if (m_Player && !m_Finished) Finish(Exit::Ok);
    m_Dialogs.reset();
    m_Render.reset();
    m_Player.reset();
    if (m_Input) Engine::Input::RemoveSource(m_Input.get());
}

// Logging comes first so that the later steps can report through it. Bad option values answer
// Exit::Usage; input, product and data directory problems answer Exit::Config. Relative paths from
// the command line must be resolved or read before the current_path call near the end.
int HostSession::Load(const fs::path& directory) {
    if (!SetUpLogging(m_Options)) return Exit::Usage;
    LuaErrorLog::Reset();
    if (!ApplyDeviceOptions(m_Options)) return Exit::Usage;
    if (!m_Options.input.empty()) {
        // Read whole before anything runs (and before the working directory changes).
        std::string error;
        m_Input = Engine::InputTimeline::Load(m_Options.input, error);
        if (!m_Input) {
            Log::Error("{0}", error);
            return Exit::Config;
        }
    }
    // With an error_code, an unreadable path counts as "not a directory" instead of throwing.
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) {
        Log::Error("Product directory '{0}' does not exist.", directory.string());
        return Exit::Config;
    }
    auto productDir = fs::absolute(directory);
    try {
        BuildSettings::Install(BuildSettings::Load(productDir));
        m_Product = Product::Load(productDir);
    } catch (const std::exception& e) {  // BuildSettingsError, ProductError, TemplateError
        Log::Error("{0}", e.what());
        return Exit::Config;
    }
    // Dereferenced without a test: the --mode option admits only a fixed list of names.
    if (!m_Options.mode.empty()) m_Product.resourceMode = *Product::ParseMode(m_Options.mode);
    // A relative --data-dir is resolved against the directory the command was started in, since
    // the working directory has not changed yet.
    auto dataDir = m_Options.dataDir.empty() ? DefaultDataDir(m_Product.directory) : fs::absolute(m_Options.dataDir);
    // A directory that already exists is no error here and leaves ec clear.
    fs::create_directories(dataDir, ec);
    if (ec) {
        Log::Error("Cannot create the data directory '{0}': {1}", dataDir.string(), ec.message());
        return Exit::Config;
    }
    // From here on relative paths resolve inside the product. The log file is already open and the
    // input timeline already read, so neither is affected.
    fs::current_path(productDir);
    Engine::Application::persistentDataPath = dataDir;
    Engine::Application::streamingAssetsPath = productDir / m_Product.shippedData;
    Engine::Application::productName = m_Product.name;
    Engine::Application::isPlaying = true;
    Engine::Application::isFocused = true;
    Engine::Application::isPaused = false;
    Engine::PlayerPrefs::Reload();
    Engine::Time::Reset();
    SoundExtension::Reset();
    return Exit::Ok;
}

// Needs a successful Load. The callbacks are installed before the scene is built and the product
// applied, so that a start failure raised during those steps already reaches FailStart. They hold
// raw pointers to the player or to this session, which Finish clears while both still exist.
void HostSession::Build(EntrySceneOptions entry, bool terminalDialogs) {
    m_Player = std::make_unique<Engine::Player>(m_Scene);
    Engine::Input::Reset();
    if (m_Input) Engine::Input::AddSource(m_Input);
    // Every error that escapes to the frame is counted; the run goes on unless --strict.
    m_Player->onError = [](const std::exception& e) { LuaErrorLog::Report(e.what()); };
    if (m_Options.strict)
        LuaErrorLog::SetListener([player = m_Player.get()](const LuaErrorLog::Entry&) {
            // Once a quit is pending, further errors neither repeat the message nor replace the
            // exit code.
            if (player->QuitRequested()) return;
            Log::Error("Stopping at the first Lua error (--strict).");
            player->RequestQuit(Exit::LuaError);
        });
    LuaComponent::s_OnStartFailure = [this](const LuaComponent::StartFailure& f) {
        FailStart(f.message, f.hint, f.scriptError);
    };
    // A shutdown asked for by the game ends with Exit::Ok, whatever its type; Finish may still
    // turn that into Exit::LuaError.
    Framework::GameEntry::SetShutdownHandler([player = m_Player.get()](Framework::ShutdownType type) {
        if (type == Framework::ShutdownType::Restart)
            Log::Warning("Restart is not supported by the desktop host; quitting instead.");
        player->RequestQuit(Exit::Ok);
    });
    if (terminalDialogs) m_Dialogs = std::make_unique<TerminalDialogs>(*m_Player, m_Options.answerDialogs);
    m_Render = std::make_unique<RenderScope>(*m_Player);
    // Set directly rather than through FailStart, so nothing is logged here. Building goes on, but
    // Run will skip the loop, and a later FailStart returns at once because the first failure
    // stands.
    if (!m_Render->ok()) m_StartFailure = Exit::Usage;
    BuildEntryScene(m_Scene, entry);
    m_Product.Apply(m_Scene);
    SchedulePauses();
}

// "30:5" pauses in frame 30 and resumes in frame 35; a bare "30" resumes in frame 31.
void HostSession::SchedulePauses() {
    std::vector<std::pair<uint64_t, uint64_t>> pauses;  // (first frame, frames in the background)
    for (auto& p : m_Options.pauseAt) {
        auto colon = p.find(':');
        uint64_t at = std::stoull(p.substr(0, colon));
        uint64_t frames = colon == std::string::npos ? 1 : std::stoull(p.substr(colon + 1));
        pauses.emplace_back(at, frames);
    }
    if (pauses.empty()) return;
    // As a phone does it: focus goes before the pause, and comes back after the resume.
    m_Player->AddPollHook([pauses] {
        const uint64_t frame = Engine::Time::frameCount;
        for (auto& [at, frames] : pauses) {
            if (frame == at) {
                Log::Info("Frame {0}: the application loses focus and pauses (--pause-at).", frame);
                Engine::Application::SetFocus(false);
                Engine::Application::SetPaused(true);
            }
            if (frame == at + frames) {
                Log::Info("Frame {0}: the application resumes and gains focus.", frame);
                Engine::Application::SetPaused(false);
                Engine::Application::SetFocus(true);
            }
        }
    });
}

// Only the first failure is logged and kept. Before Run, the stored code is enough to skip the
// loop; during Run, the quit request ends it.
void HostSession::FailStart(const std::string& message, const std::string& hint, bool scriptError) {
    if (m_StartFailure) return;
    m_StartFailure = scriptError ? Exit::LuaError : Exit::Config;
    Log::Error("The game cannot start: {0}", message);
    if (!hint.empty()) Log::Error("  hint: {0}", hint);
    if (m_Player) m_Player->RequestQuit(*m_StartFailure);
}

int HostSession::Run(const Engine::PlayerOptions& p) {
    int code = m_StartFailure ? *m_StartFailure : m_Player->Run(p);
    // m_StartFailure is tested again because a component may fail to start inside the loop. In
    // that case the renderer's Finish is skipped and the stored code wins.
    if (m_Render && !m_StartFailure) code = m_Render->Finish(code);
    return Finish(code);
}

int HostSession::Finish(int code) {
    // A repeated call hands back its own argument, not the result of the first call.
    if (m_Finished) return code;
    m_Finished = true;
    // The game quits before the preferences are saved and the callbacks cleared, so values it
    // stores and Lua errors it raises while quitting still count.
    m_Player->Quit();
    Engine::PlayerPrefs::Save();
    Framework::GameEntry::SetShutdownHandler(nullptr);
    LuaComponent::s_OnStartFailure = nullptr;
    LuaErrorLog::SetListener(nullptr);
    Engine::Application::isPlaying = false;
    const size_t total = LuaErrorLog::Total();
    // Repeated errors are grouped: one error seen four times and another seen once give a total of
    // 5 with 2 different. A failed start gets no such summary.
    if (total > 0 && !m_StartFailure) {
        auto entries = LuaErrorLog::Entries();
        Log::Error("{0} Lua error{1} during the run ({2} different); the first of each:", total, total == 1 ? "" : "s",
                   entries.size());
        for (auto& e : entries) Log::Error("  {0}x {1}", e.count, LuaLoader::Locate(e.message));
    }
    // The order sets the precedence: an interruption, then a failed start, then Lua errors, then
    // the code passed in. A loop that ended with Exit::Ok after three Lua errors therefore answers
    // Exit::LuaError.
    if (m_Player->Interrupted()) return Exit::Interrupted;
    if (m_StartFailure) return *m_StartFailure;
    if (total > 0) return Exit::LuaError;
    return code;
}

}  // namespace Vesk::App
