// vesk lua [FILE|-] [ARGS...]: runs one Lua file (or standard input, or a prompt) inside the
// host as the game has it: the product's set-up (dictionary reader, sound groups, JSON adapter),
// every binding, the built-in modules, the script loader; then optionally fixed-step frames.
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>

#include "app/Commands.h"
#include "app/LuaRepl.h"
#include "app/Runtime.h"
#include "boot/EntryScene.h"
#include "boot/Game.h"
#include "engine/AtomicFile.h"
#include "framework/Log.h"
#include "lua/LuaComponent.h"

namespace Vesk::App {
namespace {

struct ProcedureLuaTool : Framework::ProcedureBase {
    VESK_PROCEDURE_NAME(ProcedureLuaTool)
};

struct LuaToolOptions {
    RunOptions run;
    std::string product = ".";
    std::vector<std::string> rest;  // FILE ARGS...
};

// The text as a chunk: a byte-order mark and a first line starting with '#' are dropped, the
// line kept empty so that line numbers stay right.
std::string AsChunk(std::string text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (!text.empty() && text[0] == '#')
        text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n'));
    return text;
}

// The script's text, or nothing (logged). "-" is standard input.
std::optional<std::string> ReadScript(const std::string& file) {
    if (file == "-") {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        return AsChunk(std::move(text));
    }
    auto read = Engine::AtomicFile::Read(file);
    if (!read) return std::nullopt;
    return AsChunk(std::move(*read));
}

// "usage: vesk lua [OPTIONS] [FILE|-] [ARGS...]": CLI11 shows no positional for a prefix command.
class LuaUsage : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        auto nl = usage.rfind('\n');
        return usage.substr(0, nl) + " [FILE|-] [ARGS...]" + (nl == std::string::npos ? "" : usage.substr(nl));
    }
};

int RunLuaTool(const LuaToolOptions& o, const char* argv0) {
    // The script is read before the session moves into the product directory.
    const bool repl = o.rest.empty();
    const std::string file = repl ? std::string() : o.rest.front();
    std::optional<std::string> chunk;
    if (!repl) {
        chunk = ReadScript(file);
        if (!chunk) {
            std::cerr << "vesk lua: cannot open '" << file << "'\n";
            return Exit::Usage;
        }
    }
    const std::string chunkName = file == "-" ? "stdin" : file;

    HostSession session(o.run);
    if (int code = session.Load(o.product); code != Exit::Ok) return code;
    auto registry = std::make_shared<Framework::ProcedureRegistry>();
    registry->Register<ProcedureLuaTool>();
    session.Build(EntrySceneOptions{{"ProcedureLuaTool"}, "ProcedureLuaTool", registry}, false);
    // The registry is filled before the script runs, not at the first frame.
    if (auto* game = session.scene().FindObjectOfType<Game>()) {
        game->InitGameComponents();
        Game::InitCustomComponents();
    }
    LuaComponent* lua = Game::Lua();
    if (!lua || !lua->Env()) {
        std::cerr << "vesk lua: the entry scene has no Lua component\n";
        return session.Finish(Exit::Config);
    }
    LuaEnv& env = *lua->Env();
    if (repl) return session.Finish(RunRepl(env));

    try {
        // arg as the stock interpreter sets it: arg[0] the script, arg[1..n] its arguments.
        LuaTable arg = env.NewTable();
        arg.Set(-1, std::string(argv0) + " lua");
        for (size_t i = 0; i < o.rest.size(); ++i) arg.Set(static_cast<int64_t>(i), o.rest[i]);
        env.SetGlobal("arg", arg);
        LuaFunction main = env.Load(*chunk, chunkName);
        LuaFunction run = env.Load("local f = ... return f(table.unpack(arg, 1, #arg))", "[vesk lua]");
        run.Call(main);
    } catch (const std::exception& e) {
        // The script's own chunk failed: like a game that cannot start, it ends here.
        Framework::Log::Error("{0}", e.what());
        return session.Finish(Exit::LuaError);
    }
    if (!o.run.frames) return session.Finish(Exit::Ok);
    Engine::PlayerOptions p = ToPlayerOptions(o.run);
    p.fixedDeltaTime = o.run.fixedDt.value_or(1.0 / 60.0);
    return session.Run(p);
}

}  // namespace

void RegisterLuaCommands(CLI::App& app) {
    auto o = std::make_shared<LuaToolOptions>();
    auto* cmd = app.add_subcommand(
        "lua", "Run a Lua file inside the host; '-' reads it from standard input, no FILE starts a prompt");
    AddRunOptions(*cmd, o->run, OptionScope::Lua);
    cmd->add_option("--product", o->product, "Product whose set-up the host takes (default: the working directory)")
        ->check(CLI::ExistingDirectory);
    cmd->formatter(std::make_shared<LuaUsage>());
    cmd->footer("Options go before FILE; everything after FILE is the script's (arg[1], arg[2], ...).");
    // Everything from FILE on belongs to the script.
    cmd->prefix_command();
    cmd->callback([o, cmd] {
        o->rest = cmd->remaining();
        SetExitCode(RunLuaTool(*o, "vesk"));
    });
}

}  // namespace Vesk::App
