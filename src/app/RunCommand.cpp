/*
 * Runs a product directory as a game, or the bundled demo with a development server beside it.
 * Both commands fill a RunOptions and end in RunProduct, which applies device options, loads
 * settings and product, points the process-wide engine state at them, builds the entry scene and
 * runs the player. The order matters: the working directory changes midway, so relative paths from
 * the command line are made absolute before that. RunDemo passes the server's address to the game
 * through an environment variable.
 */
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/Commands.h"
#include "app/RenderOptions.h"
#include "app/Runtime.h"
#include "app/TerminalDialogs.h"
#include "app/dev/DevServer.h"
#include "boot/EntryScene.h"
#include "boot/Game.h"
#include "boot/Procedures.h"
#include "boot/Product.h"
#include "engine/Application.h"
#include "engine/PreferenceStore.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "lua/SoundExtension.h"
#include "sdk/DesktopSdk.h"
#include "util/BuildSettings.h"

namespace Vesk::App {
namespace {

// Shared by 'run' and 'demo'. The options are bound by reference, so o must live until the
// command's callback has run.
void AddRunOptions(CLI::App& cmd, RunOptions& o) {
    cmd.add_option("--frames", o.frames, "Stop after N frames")->check(CLI::PositiveNumber);
    cmd.add_option("--seconds", o.seconds, "Stop after S seconds")->check(CLI::PositiveNumber);
    cmd.add_option("--fixed-dt", o.fixedDt, "Advance every frame by exactly this many seconds")
        ->check(CLI::PositiveNumber);
    cmd.add_option("--fps", o.fps, "Target frame rate in real-time mode")->check(CLI::PositiveNumber);
    cmd.add_option("--time-scale", o.timeScale, "Initial time scale (0 stops game time)")
        ->check(CLI::NonNegativeNumber);
    cmd.add_option("--data-dir", o.dataDir, "Persistent-data directory");
    cmd.add_option("--mode", o.mode, "Resource mode, overriding the product's: editor, package or updatable")
        ->check(CLI::IsMember({"editor", "package", "updatable"}));
    cmd.add_option("--answer-dialogs", o.answerDialogs, "Answer every system dialog with this button")
        ->check(CLI::IsMember({"confirm", "cancel", "other"}));
    cmd.add_option("--log-file", o.logFile, "Also append the log to this file");
    cmd.add_option("--log-level", o.logLevel, "debug, info, warning, error or fatal");
    cmd.add_option("--device", o.devices, "Device fact as KEY=VALUE (deviceName, deviceModel, ...); repeatable");
    cmd.add_option("--sdk-config", o.sdkConfig,
                   "Desktop SDK configuration (default: sdk.json of the data or product directory)")
        ->check(CLI::ExistingFile);
    cmd.add_option("--sdk-message", o.sdkMessages,
                   "An SDK message (JSON) delivered to Game.ReceiveMessage; repeatable");
    cmd.add_option("--network", o.network, "Network reachability the device reports: wifi, carrier or none")
        ->check(CLI::IsMember({"wifi", "carrier", "none"}));
    AddRenderOptions(cmd);
}

// The device and SDK stand-ins of the command line. False (logged) for a bad --device.
bool ApplyDeviceOptions(const RunOptions& o) {
    for (auto& d : o.devices) {
        // Splits at the first '=', so a value may itself contain one: 'deviceName=a=b' sets
        // deviceName to 'a=b'.
        auto eq = d.find('=');
        if (eq == std::string::npos || !Engine::SystemInfo::SetOverride(d.substr(0, eq), d.substr(eq + 1))) {
            Framework::Log::Error("--device '{0}': expected KEY=VALUE with a known key and a valid value.", d);
            return false;
        }
    }
    // Made absolute now, because RunProduct later changes the working directory. An empty path
    // stands for no choice on the command line.
    DesktopSdk::sConfigFile = o.sdkConfig.empty() ? std::filesystem::path() : std::filesystem::absolute(o.sdkConfig);
    DesktopSdk::sExtraMessages = o.sdkMessages;
    using Engine::NetworkReachability;
    // Without --network none of the branches applies and the reachability keeps its current value.
    if (o.network == "carrier")
        Engine::Application::internetReachability = NetworkReachability::ReachableViaCarrierDataNetwork;
    else if (o.network == "none")
        Engine::Application::internetReachability = NetworkReachability::NotReachable;
    else if (o.network == "wifi")
        Engine::Application::internetReachability = NetworkReachability::ReachableViaLocalAreaNetwork;
    return true;
}

int RunProduct(const std::filesystem::path& product, const RunOptions& options) {
    if (!SetUpLogging(options)) return 2;
    if (!ApplyDeviceOptions(options)) return 2;
    std::error_code ec;
    if (!std::filesystem::is_directory(product, ec)) {
        Framework::Log::Error("Product directory '{0}' does not exist.", product.string());
        return 2;
    }
    // Resolved against the directory the user started in, before current_path changes it below.
    auto productDir = std::filesystem::absolute(product);
    try {
        BuildSettings::Install(BuildSettings::Load(productDir));
    } catch (const BuildSettingsError& e) {
        Framework::Log::Error("{0}", e.what());
        return 2;
    }
    Product config;
    try {
        config = Product::Load(productDir);
    } catch (const std::exception& e) {  // ProductError, TemplateError
        Framework::Log::Error("{0}", e.what());
        return 2;
    }
    // Dereferenced without a check: a caller must leave mode empty or give one of the three names
    // that the --mode option admits.
    if (!options.mode.empty()) config.resourceMode = *Product::ParseMode(options.mode);
    // The default is derived from the directory's name, not from config.name, so changing the name
    // in the product's configuration does not move the player's data.
    auto dataDir = options.dataDir.empty() ? DefaultDataDir(config.directory.filename().string())
                                           : std::filesystem::absolute(options.dataDir);
    // An existing directory is fine and leaves ec clear; only a real failure stops the run.
    std::filesystem::create_directories(dataDir, ec);
    if (ec) {
        Framework::Log::Error("Cannot create the data directory '{0}': {1}", dataDir.string(), ec.message());
        return 2;
    }
    // From here on relative paths resolve inside the product directory.
    std::filesystem::current_path(productDir);
    Engine::Application::persistentDataPath = dataDir;
    Engine::Application::streamingAssetsPath = productDir / config.shippedData;
    Engine::Application::productName = config.name;
    Engine::Application::isPlaying = true;
    Engine::PlayerPrefs::Reload();
    Engine::Time::Reset();
    SoundExtension::Reset();

    // The declaration order counts: objects are destroyed in reverse, so the dialogs and the
    // renderer go before the player they were given, and the player before its scene.
    Engine::Scene scene;
    Engine::Player player(scene);
    RenderScope rendering(player);
    if (!rendering.ok()) return 2;
    // An error is logged and the run goes on; this handler neither asks the player to quit nor
    // sets an exit code.
    player.onError = [](const std::exception& e) { Framework::Log::Error("{0}", e.what()); };
    // The handler holds a reference to the local player, which is why it is removed after the run,
    // before the player is destroyed.
    Framework::GameEntry::SetShutdownHandler([&player](Framework::ShutdownType type) {
        if (type == Framework::ShutdownType::Restart)
            Framework::Log::Warning("Restart is not supported by 'vesk run'; quitting instead.");
        player.RequestQuit(0);
    });
    TerminalDialogs dialogs(player, options.answerDialogs);
    BuildEntryScene(scene, EntrySceneOptions{BootProcedureNames(config.entrance), config.entrance, BootProcedures()});
    config.Apply(scene);
    Framework::Log::Info("Running product '{0}' in {1} resource mode (data in '{2}').", config.name,
                         Product::ToString(config.resourceMode), dataDir.string());
    // The player runs to its end first; Finish then writes the last screenshot and may turn a code
    // of 0 into 1. The preferences are saved after that, whatever the code is.
    int code = rendering.Finish(player.Run(ToPlayerOptions(options)));
    Engine::PlayerPrefs::Save();
    Framework::GameEntry::SetShutdownHandler(nullptr);
    Engine::Application::isPlaying = false;
    return code;
}

// The bundled demo, found from the working directory or, failing that, in the source tree the
// binary was built from, so `vesk demo` works from anywhere.
std::filesystem::path DemoDir() {
    std::error_code ec;
    // An error while looking counts as not found and leads to the source tree. The relative path
    // is enough, since RunProduct makes it absolute.
    if (std::filesystem::is_directory("examples/demo", ec)) return "examples/demo";
    return std::filesystem::path(VESK_SOURCE_DIR) / "examples/demo";
}

// The demo plays online against a development server started here, on a port the system picks.
int RunDemo(const RunOptions& options, bool offline) {
    std::unique_ptr<DevServer> server;
    // A VESK_DEMO_SERVER that is already set wins: no server is started and the game sees the
    // caller's value.
    if (!offline && !std::getenv("VESK_DEMO_SERVER")) {
        DevServerOptions so;
        so.kcpPort = 0;
        // Drops the server's log lines, keeping them out of the game's terminal output.
        so.log = [](const std::string&) {};
        server = std::make_unique<DevServer>(so);
        std::string error;
        if (!server->Start(&error)) {
            std::cerr << "vesk demo: cannot start the development server: " << error << "\n";
            return 1;
        }
        // The port can be read only after Start, since 0 was requested. The variable must be set
        // before RunProduct, while the scripts have not started yet.
        auto target = "127.0.0.1:" + std::to_string(server->KcpPort());
        ::setenv("VESK_DEMO_SERVER", target.c_str(), 1);
    }
    int code = RunProduct(DemoDir(), options);
    // The server outlives the whole run and is stopped only once the player has finished.
    if (server) server->Stop();
    return code;
}

}  // namespace

void RegisterRunCommands(CLI::App& app) {
    // The callbacks capture by value, so they hold copies of these shared pointers and read what
    // parsing stored after this function returned.
    auto runOpts = std::make_shared<RunOptions>();
    auto product = std::make_shared<std::string>("examples/demo");
    auto* run = app.add_subcommand("run", "Run a game product");
    run->add_option("product", *product, "Product directory (default: examples/demo)");
    AddRunOptions(*run, *runOpts);
    run->callback([=] { SetExitCode(RunProduct(*product, *runOpts)); });

    // The demo has its own options, so the two commands do not share state here; only the render
    // options are common to both.
    auto demoOpts = std::make_shared<RunOptions>();
    auto offline = std::make_shared<bool>(false);
    auto* demo = app.add_subcommand("demo", "Run the bundled demo against an in-process development server");
    AddRunOptions(*demo, *demoOpts);
    demo->add_flag("--offline", *offline, "Play without the development server");
    demo->callback([=] { SetExitCode(RunDemo(*demoOpts, *offline)); });
}

}  // namespace Vesk::App
