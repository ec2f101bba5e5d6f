#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/Commands.h"
#include "app/Runtime.h"
#include "app/dev/DevServer.h"
#include "boot/Game.h"
#include "boot/Procedures.h"
#include "boot/Product.h"
#include "engine/Application.h"
#include "framework/Log.h"
#include "lua/LuaComponent.h"

namespace Vesk::App {
namespace {
using Framework::Log;

int RunProduct(const std::filesystem::path& product, const RunOptions& options) {
    HostSession session(options);
    if (int code = session.Load(product); code != Exit::Ok) return code;
    const Product& config = session.product();
    // Editor resource mode reads the scripts from Product/: without it nothing can start.
    std::error_code ec;
    if (config.resourceMode == Product::Mode::Editor &&
        !std::filesystem::is_directory(config.directory / Game::ProductPath, ec)) {
        Log::Error("The game cannot start: '{0}' has no {1}/ directory (editor resource mode reads the game from it).",
                   config.directory.string(), Game::ProductPath);
        Log::Error(
            "  hint: create {0} (or run 'vesk new NAME' for a product to start from)",
            (config.directory / Game::ProductPath / Game::LuaPath / (LuaComponent::MainScript + ".lua")).string());
        return Exit::Config;
    }
    session.Build(EntrySceneOptions{BootProcedureNames(config.entrance), config.entrance, BootProcedures()}, true);
    Log::Info("Running product '{0}' in {1} resource mode (data in '{2}').", config.name,
              Product::ToString(config.resourceMode), Engine::Application::persistentDataPath.string());
    return session.Run();
}

// The bundled demo, found from the working directory or, failing that, in the source tree the
// binary was built from, so `vesk demo` works from anywhere.
std::filesystem::path DemoDir() {
    std::error_code ec;
    if (std::filesystem::is_directory("examples/demo", ec)) return "examples/demo";
    return std::filesystem::path(VESK_SOURCE_DIR) / "examples/demo";
}

// The demo plays online against a development server started here, on a port the system picks.
int RunDemo(const RunOptions& options, bool offline) {
    std::unique_ptr<DevServer> server;
    if (!offline && !std::getenv("VESK_DEMO_SERVER")) {
        DevServerOptions so;
        so.kcpPort = 0;
        so.log = [](const std::string&) {};
        server = std::make_unique<DevServer>(so);
        std::string error;
        if (!server->Start(&error)) {
            std::cerr << "vesk demo: cannot start the development server: " << error << "\n";
            return Exit::Config;
        }
        auto target = "127.0.0.1:" + std::to_string(server->KcpPort());
        ::setenv("VESK_DEMO_SERVER", target.c_str(), 1);
    }
    if (!options.frames && !options.seconds && !std::getenv("VESK_DEMO_ROUND_TRIPS"))
        std::cerr << "vesk demo: press Ctrl-C to stop (or give --seconds S, --frames N or VESK_DEMO_ROUND_TRIPS=N)\n";
    int code = RunProduct(DemoDir(), options);
    if (server) server->Stop();
    return code;
}

}  // namespace

void RegisterRunCommands(CLI::App& app) {
    auto runOpts = std::make_shared<RunOptions>();
    auto product = std::make_shared<std::string>("examples/demo");
    auto* run = app.add_subcommand("run", "Run a game product");
    run->add_option("product", *product, "Product directory (default: examples/demo)");
    AddRunOptions(*run, *runOpts, OptionScope::Run);
    run->callback([=] { SetExitCode(RunProduct(*product, *runOpts)); });

    auto demoOpts = std::make_shared<RunOptions>();
    auto offline = std::make_shared<bool>(false);
    auto* demo = app.add_subcommand("demo", "Run the bundled demo against an in-process development server");
    AddRunOptions(*demo, *demoOpts, OptionScope::Run);
    demo->add_flag("--offline", *offline, "Play without the development server");
    demo->footer(
        "Environment:\n"
        "  VESK_DEMO_SERVER=HOST:PORT  play against this KCP server (vesk serve --kcp PORT) instead of the\n"
        "                              one started in-process\n"
        "  VESK_DEMO_ROUND_TRIPS=N     quit after N ping round trips\n"
        "Ctrl-C stops the demo cleanly.");
    demo->callback([=] { SetExitCode(RunDemo(*demoOpts, *offline)); });
}

}  // namespace Vesk::App
