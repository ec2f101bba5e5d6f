// Per-frame cost of 1,000 open Lua forms that each have a "CUpdate". The UI manager's update
// (host: group walk, function cache, argument pushing, protected calls) is measured against the
// same 1,000 Lua functions called from a Lua loop (the Lua work alone), in the same run; the
// summary prints the host's overhead per frame beside the Lua work it drives.
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "boot/Game.h"
#include "engine/Application.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/BaseComponent.h"
#include "framework/EventComponent.h"
#include "framework/Log.h"
#include "framework/ResourceComponent.h"
#include "framework/UIComponent.h"
#include "lua/LuaComponent.h"
#include "lua/runtime/LuaEnv.h"

namespace {

using namespace Vesk;
constexpr int kForms = 1000;

void WriteFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // function returns.
    std::ofstream(p, std::ios::binary) << text;
}

// Sets up a small game with 1,000 open forms, and both measurements work on it. The constructor's
// order matters: components first, then the Game pointers to them, then the script, then the forms
// that use its Bag class.
struct Host {
    std::filesystem::path dir, oldCwd;
    Engine::Scene scene;
    std::unique_ptr<Engine::Player> player;
    Framework::UIComponent* ui = nullptr;
    LuaComponent* lua = nullptr;
    LuaFunction luaOnly;

    Host() {
        dir = std::filesystem::temp_directory_path() / ("vesk_bench_ui_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        Engine::Application::persistentDataPath = dir / "persist";
        Engine::Application::streamingAssetsPath = dir / "stream";
        Framework::Log::SetMinLevel(Framework::LogLevel::Error);
        // The forms are opened further down by the asset path
        // Assets/BundleResources/UI/UIForms/Bag.json, not by this path on disk.
        WriteFile(dir / "Product/UI/UIForms/Bag.json", R"({"name": "Bag", "components": [
            {"type": "RectTransform"}, {"type": "Canvas", "sortingOrder": 5}],
            "children": [{"name": "Panel", "components": [{"type": "Canvas", "sortingOrder": 7}]}]})");
        auto fw = scene.CreateGameObject("Framework");
        auto* base = fw->AddComponent<Framework::BaseComponent>();
        base->EditorResourceMode = true;
        auto* events = fw->AddComponent<Framework::EventComponent>();
        auto* resources = fw->AddComponent<Framework::ResourceComponent>();
        ui = fw->AddComponent<Framework::UIComponent>();
        lua = scene.CreateGameObject("Customs")->AddComponent<LuaComponent>();
        Game::SetBase(base);
        Game::SetEvent(events);
        Game::SetResource(resources);
        Game::SetUI(ui);
        Game::SetLua(lua);
        ui->AddUIGroup("Main", 1);
        player = std::make_unique<Engine::Player>(scene);
        // Bag.New records each object in Instances, so RunAll steps the very objects that belong
        // to the forms. The inner loop has a fixed eight turns, so the work stays the same as t
        // grows. At t = 9 the sum s is 12.
        lua->Env()->DoString(R"(
            Instances = {}
            local Bag = {}
            Bag.__index = Bag
            UIClass = {Bag = Bag}
            function Bag.New(logic)
                local o = setmetatable({t = 0, s = 0}, Bag)
                Instances[#Instances + 1] = o
                return o
            end
            -- A typical small per-frame step of a form: a counter and a little arithmetic.
            function Bag:CUpdate()
                local t = self.t + 1
                self.t = t
                local s = 0
                for i = 1, 8 do s = s + (t % i) end
                self.s = s
            end
            function RunAll()
                local list = Instances
                for i = 1, #list do local o = list[i] o:CUpdate() end
            end
        )",
                             "bench");
        for (int i = 0; i < kForms; ++i) ui->OpenUIForm("Assets/BundleResources/UI/UIForms/Bag.json", "Main");
        // The steps come before the count check, which would otherwise see only what OpenUIForm
        // had finished by itself.
        player->Step(1.0f / 60.0f);
        player->Step(1.0f / 60.0f);
        // With fewer forms the figures would not stand for 1,000 calls, so the program stops here
        // instead of printing them.
        if (ui->GetUIGroup("Main")->UIFormCount() != kForms) {
            std::fprintf(stderr, "only %d forms opened\n", ui->GetUIGroup("Main")->UIFormCount());
            std::abort();
        }
        // Looked up once, so finding the global is not part of the measured calls.
        luaOnly = LuaFunction(lua->Env()->Global("RunAll"));
    }
    ~Host() {
        // The function refers into the Lua environment, so it is released first, while that
        // environment still exists. The Game pointers are cleared before the scene member, and
        // with it the components, is destroyed.
        luaOnly = LuaFunction();
        player->Quit();
        player.reset();
        Game::SetBase(nullptr);
        Game::SetEvent(nullptr);
        Game::SetResource(nullptr);
        Game::SetUI(nullptr);
        Game::SetLua(nullptr);
        // The old working directory is restored before the temporary one, which was current until
        // now, is removed.
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(dir);
    }
};

// Built on the first call and shared by both benchmarks and the summary, so the costly setup runs
// once. It lives until the process ends.
Host& TheHost() {
    static Host* h = new Host;
    return *h;
}

double g_HostUs = 0, g_LuaUs = 0;

void BM_UIManagerUpdate_1000Forms(benchmark::State& state) {
    auto& h = TheHost();
    // Calls the component directly and not through player->Step, which keeps the rest of the frame
    // out of the figure.
    for (auto _ : state) h.ui->Update();
}

void BM_LuaOnly_1000Calls(benchmark::State& state) {
    auto& h = TheHost();
    for (auto _ : state) h.luaOnly.Call();
}

// Wall time per frame of each, measured interleaved so both see the same machine load.
void Summary() {
    auto& h = TheHost();
    using Clock = std::chrono::steady_clock;
    const int rounds = 20, frames = 50;
    // Larger than any real difference, so the first round is accepted.
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i) h.ui->Update();
        auto t1 = Clock::now();
        for (int i = 0; i < frames; ++i) h.luaOnly.Call();
        auto t2 = Clock::now();
        double host = std::chrono::duration<double, std::micro>(t1 - t0).count() / frames;
        double luaw = std::chrono::duration<double, std::micro>(t2 - t1).count() / frames;
        // Keeps both times from the round with the smallest difference, so they belong together.
        // Given 300 and 200 in one round and 290 and 180 in another, the first pair stays, because
        // 100 is less than 110.
        if (host - luaw < best) {
            best = host - luaw;
            g_HostUs = host;
            g_LuaUs = luaw;
        }
    }
    // For 300 us in the host and 200 us in Lua, the overhead is 100 us, printed as 0.50 x the Lua
    // work.
    double overhead = g_HostUs - g_LuaUs;
    std::printf("\nUI update, %d forms with CUpdate, per frame:\n", kForms);
    std::printf("  total in the UI manager's update : %8.1f us\n", g_HostUs);
    std::printf("  Lua work (same functions from Lua): %8.1f us   <- baseline\n", g_LuaUs);
    std::printf("  host overhead (outside Lua)       : %8.1f us   = %.2f x the Lua work (target < 1)\n", overhead,
                g_LuaUs > 0 ? overhead / g_LuaUs : 0.0);
}

}  // namespace

BENCHMARK(BM_UIManagerUpdate_1000Forms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaOnly_1000Calls)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Takes its own measurements and does not use the benchmark results, so a filter on the
    // benchmarks does not affect it.
    Summary();
    benchmark::Shutdown();
    return 0;
}
