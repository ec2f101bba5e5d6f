// Per-frame host cost of 10,000 Lua-table entities with "OnUpdate" and 5,000 live effects.
// One run, two measurements per iteration:
//   frame_us  a whole frame of the entry scene (Player::Step): the entity manager calling every
//             OnUpdate, the effect pass, the particle clocks and everything else of the frame
//   lua_us    the same 10,000 OnUpdate functions called from a plain Lua loop: the Lua work alone
// host_us = frame_us - lua_us is what the host adds; host_per_lua is the figure to read (target:
// below 1, i.e. the host costs less than the Lua work it drives). The split counters show how
// much of it is the entity pass itself (entity_pass_host_us: the pass minus the Lua work), the
// effect pass, and the engine's per-frame walk over the scene's components (engine_rest_us).
// entity_pass_host_us can be below 0: the pass calls each OnUpdate as taken at the show, while the
// plain loop looks the method up through the metatable every time.
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "boot/EntryScene.h"
#include "boot/Game.h"
#include "engine/Application.h"
#include "engine/Player.h"
#include "framework/EntityComponent.h"
#include "framework/Log.h"
#include "framework/ProcedureComponent.h"
#include "fx/EffectComponent.h"
#include "lua/LuaComponent.h"

using namespace Vesk;

namespace {

constexpr int kEntities = 10000;
constexpr int kEffects = 5000;

struct Idle : Framework::ProcedureBase {
    VESK_PROCEDURE_NAME(Idle)
};

void Write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

struct World {
    World() {
        Framework::Log::SetMinLevel(Framework::LogLevel::Error);
        dir = std::filesystem::temp_directory_path() / ("vesk-bench-ent-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        Engine::Application::persistentDataPath = dir / "persist";
        Engine::Application::streamingAssetsPath = dir / "stream";
        Write(dir / "Product/Molds/mob.mold", R"({"name": "mob"})");
        Write(dir / "Product/Molds/spark.mold", R"({"name": "spark", "children": [
            {"name": "a", "components": [{"type": "ParticleSystem", "loop": true, "startLifetime": 1}, {"type": "ParticleSystemRenderer"}]},
            {"name": "b", "components": [{"type": "ParticleSystem", "loop": false, "startLifetime": 2}, {"type": "ParticleSystemRenderer"}]}]})");
        Write(dir / "Product/Lua/game_lua/mob.lua", R"(
local Mob = {}
Mob.__index = Mob
function Mob.new(i) return setmetatable({x = i % 200 - 100, vx = (i % 7) - 3, ticks = 0}, Mob) end
-- A small but real step: move, wrap, count.
function Mob:OnUpdate()
    local x = self.x + self.vx * 0.016
    if x > 100 then x = -100 elseif x < -100 then x = 100 end
    self.x = x
    self.ticks = self.ticks + 1
end
return Mob
)");
        auto registry = std::make_shared<Framework::ProcedureRegistry>();
        registry->Register<Idle>();
        player = std::make_unique<Engine::Player>(scene);
        BuildEntryScene(scene, {{"Idle"}, "Idle", registry});
        player->Step(1.0f / 60);
        Game::Entity()->GetEntityGroup("LuaEntity")->SetInstanceCapacity(kEntities);
        Game::Entity()->GetEntityGroup("Effect")->SetInstanceCapacity(kEffects);
        env().DoString(R"(
            local Mob = require "game_lua/mob"
            mobs = {}
            for i = 1, )" + std::to_string(kEntities) +
                           R"( do
                local m = Mob.new(i)
                mobs[i] = m
                Vesk.EntityExtension.ShowEntity("Molds/mob.mold", m)
            end
            for i = 1, )" + std::to_string(kEffects) +
                           R"( do
                local cfg = Vesk.Effect.EffConfig()
                cfg.Asset = "spark"; cfg.CustomDuration = 1
                Vesk.Game.Effect:Create(cfg)
            end
            function LuaWork()
                local ms = mobs
                for i = 1, #ms do local m = ms[i]; m:OnUpdate() end
            end
        )",
                       "bench");
        for (int i = 0; i < 3; ++i) player->Step(1.0f / 60);
        lua = LuaFunction(env().Global("LuaWork"));
    }
    ~World() {
        player->Quit();
        std::filesystem::current_path(oldCwd);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    LuaEnv& env() { return *Game::Lua()->Env(); }

    std::filesystem::path dir, oldCwd;
    Engine::Scene scene;
    std::unique_ptr<Engine::Player> player;
    LuaFunction lua;
};

void Frame_10kEntities_5kEffects(benchmark::State& state) {
    World w;
    if (Game::Entity()->EntityCount() != kEntities + kEffects || Game::Effect()->Count() != kEffects) {
        state.SkipWithError("entities or effects did not load");
        return;
    }
    using Clock = std::chrono::steady_clock;
    auto us = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::micro>(b - a).count();
    };
    double frame = 0, lua = 0, entities = 0, effects = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        w.player->Step(1.0f / 60);
        auto t1 = Clock::now();
        w.lua.Call();
        auto t2 = Clock::now();
        // The two passes once more on their own (the effects loop, so nothing ends early).
        Game::Entity()->Update();
        auto t3 = Clock::now();
        Game::Effect()->Update();
        auto t4 = Clock::now();
        frame += us(t0, t1);
        lua += us(t1, t2);
        entities += us(t2, t3);
        effects += us(t3, t4);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_us"] = frame / n;
    state.counters["lua_us"] = lua / n;
    state.counters["host_us"] = (frame - lua) / n;
    state.counters["host_per_lua"] = (frame - lua) / lua;
    // Where the host time goes: the entity pass beyond its Lua work, the effect pass, and the
    // engine's walk over every component of the scene (the rest of the frame).
    state.counters["entity_pass_host_us"] = (entities - lua) / n;
    state.counters["effect_pass_us"] = effects / n;
    state.counters["engine_rest_us"] = (frame - entities - effects) / n;
}
BENCHMARK(Frame_10kEntities_5kEffects)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
