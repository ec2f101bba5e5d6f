// vesk lua FILE [ARGS...]: runs one Lua file inside a full host (entry scene, every binding, the
// built-in modules, the script loader), then optionally a number of fixed-step frames.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/Commands.h"
#include "app/Runtime.h"
#include "boot/EntryScene.h"
#include "boot/Game.h"
#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/PreferenceStore.h"
#include "engine/Time.h"
#include "framework/Log.h"
#include "lua/LuaComponent.h"
#include "util/BuildSettings.h"

namespace Vesk::App {
namespace {

struct ProcedureLuaTool : Framework::ProcedureBase {
    VESK_PROCEDURE_NAME(ProcedureLuaTool)
};

struct LuaToolOptions {
    RunOptions run;
    std::vector<std::string> rest;  // FILE ARGS...
};

// The file as a chunk: a byte-order mark and a first line starting with '#' are dropped, the
// line kept empty so that line numbers stay right.
std::optional<std::string> ReadChunk(const std::string& file) {
    auto read = Engine::AtomicFile::Read(file);
    if (!read) return std::nullopt;
    std::string text = std::move(*read);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (!text.empty() && text[0] == '#')
        text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n'));
    return text;
}

int RunLuaFile(const LuaToolOptions& o, const char* argv0) {
    if (!SetUpLogging(o.run)) return 2;
    if (o.rest.empty()) {
        std::cerr << "vesk lua: no script file given\n";
        return 2;
    }
    const std::string& file = o.rest.front();
    auto chunk = ReadChunk(file);
    if (!chunk) {
        std::cerr << "vesk lua: cannot open '" << file << "'\n";
        return 2;
    }
    auto cwd = std::filesystem::current_path();
    try {
        BuildSettings::Install(BuildSettings::Load(cwd));
    } catch (const BuildSettingsError& e) {
        std::cerr << "vesk lua: " << e.what() << "\n";
        return 2;
    }
    std::error_code ec;
    auto dataDir = o.run.dataDir.empty() ? DefaultDataDir(cwd) : std::filesystem::absolute(o.run.dataDir);
    std::filesystem::create_directories(dataDir, ec);
    Engine::Application::persistentDataPath = dataDir;
    Engine::Application::streamingAssetsPath = cwd / "StreamingAssets";
    Engine::Application::productName = cwd.filename().string();
    Engine::PlayerPrefs::Reload();
    Engine::Time::Reset();

    Engine::Scene scene;
    Engine::Player player(scene);
    bool failed = false;
    player.onError = [&](const std::exception& e) {
        std::cerr << "vesk lua: " << e.what() << "\n";
        failed = true;
        player.RequestQuit(1);
    };
    auto registry = std::make_shared<Framework::ProcedureRegistry>();
    registry->Register<ProcedureLuaTool>();
    BuildEntryScene(scene, EntrySceneOptions{{"ProcedureLuaTool"}, "ProcedureLuaTool", registry});
    // The registry is filled before the script runs, not at the first frame.
    if (auto* game = scene.FindObjectOfType<Game>()) {
        game->InitGameComponents();
        Game::InitCustomComponents();
    }
    LuaComponent* lua = Game::Lua();
    if (!lua || !lua->Env()) {
        std::cerr << "vesk lua: the entry scene has no Lua component\n";
        return 2;
    }

    int code = 0;
    try {
        LuaEnv& env = *lua->Env();
        // arg as the stock interpreter sets it: arg[0] the script, arg[1..n] its arguments.
        LuaTable arg = env.NewTable();
        arg.Set(-1, std::string(argv0) + " lua");
        for (size_t i = 0; i < o.rest.size(); ++i) arg.Set(static_cast<int64_t>(i), o.rest[i]);
        env.SetGlobal("arg", arg);
        LuaFunction main = env.Load(*chunk, file);
        LuaFunction run = env.Load("local f = ... return f(table.unpack(arg, 1, #arg))", "[vesk lua]");
        run.Call(main);
    } catch (const std::exception& e) {
        std::cerr << "vesk lua: " << e.what() << "\n";
        code = 1;
    }
    if (code == 0 && o.run.frames) {
        Engine::PlayerOptions p = ToPlayerOptions(o.run);
        p.fixedDeltaTime = o.run.fixedDt.value_or(1.0 / 60.0);
        int ran = player.Run(p);
        code = failed ? 1 : ran;
    }
    player.Quit();
    if (failed && code == 0) code = 1;
    Engine::PlayerPrefs::Save();
    return code;
}

}  // namespace

void RegisterLuaCommands(CLI::App& app) {
    auto o = std::make_shared<LuaToolOptions>();
    auto* cmd = app.add_subcommand("lua", "Run a Lua file inside the host (options go before FILE)");
    cmd->add_option("--frames", o->run.frames, "Then run N frames")->check(CLI::PositiveNumber);
    cmd->add_option("--fixed-dt", o->run.fixedDt, "Seconds per frame (default 1/60)")->check(CLI::PositiveNumber);
    cmd->add_option("--time-scale", o->run.timeScale, "Initial time scale")->check(CLI::NonNegativeNumber);
    cmd->add_option("--data-dir", o->run.dataDir, "Persistent-data directory");
    cmd->add_option("--log-file", o->run.logFile, "Also append the log to this file");
    cmd->add_option("--log-level", o->run.logLevel, "debug, info, warning, error or fatal");
    // Everything from FILE on belongs to the script.
    cmd->prefix_command();
    cmd->callback([o, cmd] {
        o->rest = cmd->remaining();
        SetExitCode(RunLuaFile(*o, "vesk"));
    });
}

}  // namespace Vesk::App
