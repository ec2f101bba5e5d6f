#include <filesystem>
#include <iostream>
#include <memory>

#include "app/Commands.h"
#include "app/Runtime.h"
#include "boot/EntryScene.h"
#include "boot/Game.h"
#include "engine/Application.h"
#include "engine/PreferenceStore.h"
#include "engine/Time.h"
#include "framework/Log.h"
#include "timer/TimerComponent.h"
#include "util/BuildSettings.h"

namespace Vesk::App {
namespace {

// Stands in for a product's boot chain: enters and stays.
struct ProcedureIdle : Framework::ProcedureBase {
    VESK_PROCEDURE_NAME(ProcedureIdle)
};

std::shared_ptr<const Framework::ProcedureRegistry> IdleRegistry() {
    auto r = std::make_shared<Framework::ProcedureRegistry>();
    r->Register<ProcedureIdle>();
    return r;
}

void AddRunOptions(CLI::App& cmd, RunOptions& o) {
    cmd.add_option("--frames", o.frames, "Stop after N frames")->check(CLI::PositiveNumber);
    cmd.add_option("--seconds", o.seconds, "Stop after S seconds")->check(CLI::PositiveNumber);
    cmd.add_option("--fixed-dt", o.fixedDt, "Advance every frame by exactly this many seconds")
        ->check(CLI::PositiveNumber);
    cmd.add_option("--fps", o.fps, "Target frame rate in real-time mode")->check(CLI::PositiveNumber);
    cmd.add_option("--time-scale", o.timeScale, "Initial time scale (0 stops game time)")->check(CLI::NonNegativeNumber);
    cmd.add_option("--data-dir", o.dataDir, "Persistent-data directory");
    cmd.add_option("--log-file", o.logFile, "Also append the log to this file");
    cmd.add_option("--log-level", o.logLevel, "debug, info, warning, error or fatal");
}

int RunProduct(const std::filesystem::path& product, const RunOptions& options) {
    if (!SetUpLogging(options)) return 2;
    std::error_code ec;
    if (!std::filesystem::is_directory(product, ec)) {
        Framework::Log::Error("Product directory '{0}' does not exist.", product.string());
        return 2;
    }
    auto productDir = std::filesystem::absolute(product);
    try {
        BuildSettings::Install(BuildSettings::Load(productDir));
    } catch (const BuildSettingsError& e) {
        Framework::Log::Error("{0}", e.what());
        return 2;
    }
    auto name = productDir.filename().string();
    auto dataDir = options.dataDir.empty() ? DefaultDataDir(name) : std::filesystem::absolute(options.dataDir);
    std::filesystem::create_directories(dataDir, ec);
    std::filesystem::current_path(productDir);
    Engine::Application::persistentDataPath = dataDir;
    Engine::Application::streamingAssetsPath = productDir / "StreamingAssets";
    Engine::Application::productName = name;
    Engine::PlayerPrefs::Reload();
    Engine::Time::Reset();

    Engine::Scene scene;
    Engine::Player player(scene);
    player.onError = [](const std::exception& e) { Framework::Log::Error("{0}", e.what()); };
    BuildEntryScene(scene, EntrySceneOptions{{"ProcedureIdle"}, "ProcedureIdle", IdleRegistry()});
    // Until a product's boot chain takes over, show that the loop and the real-time timers run.
    if (auto* timer = scene.FindObjectOfType<TimerComponent>()) {
        timer->AddUnscaled(1000, 1000, [](int32_t) {
            Framework::Log::Info("alive: frame {0}, {1:.1f} s, {2} game timers", Engine::Time::frameCount,
                                 Engine::Time::realtimeSinceStartup, Game::Timer() ? Game::Timer()->mTimerCount : 0);
            return 1000;
        });
    }
    Framework::Log::Info("Running product '{0}' (data in '{1}').", name, dataDir.string());
    int code = player.Run(ToPlayerOptions(options));
    Engine::PlayerPrefs::Save();
    return code;
}

}  // namespace

void RegisterRunCommands(CLI::App& app) {
    auto runOpts = std::make_shared<RunOptions>();
    auto product = std::make_shared<std::string>("examples/demo");
    auto* run = app.add_subcommand("run", "Run a game product");
    run->add_option("product", *product, "Product directory (default: examples/demo)");
    AddRunOptions(*run, *runOpts);
    run->callback([=] { SetExitCode(RunProduct(*product, *runOpts)); });

    auto demoOpts = std::make_shared<RunOptions>();
    auto* demo = app.add_subcommand("demo", "Run the bundled demo product");
    AddRunOptions(*demo, *demoOpts);
    demo->callback([=] { SetExitCode(RunProduct("examples/demo", *demoOpts)); });
}

}  // namespace Vesk::App
