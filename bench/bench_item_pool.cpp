// 500 UI items shown and hidden every frame from Lua: through a UIItemPool (recycled instances)
// against the baseline of creating and destroying the same UI objects (the template cloned, the
// item bound to its table, then destroyed at the end of the frame). Both paths run the same Lua
// item functions. Read `speedup` (created_us / pooled_us; target ≥ 5). Arguments:
// item_functions 1 with OnInit, OnRefresh and OnReset (their Lua calls, the same on both paths,
// are much of the pooled cost), 0 with bare tables (what the pool and the binding cost against
// cloning and destroying); frames_per_phase 1 alternates the two paths every frame, so the
// garbage the created path leaves (Lua boxes, freed heap) is partly collected during pooled
// frames, 16 runs each path for 16 frames in turn, so each mostly pays for its own.
#include <benchmark/benchmark.h>
#include <chrono>

#include "boot/Game.h"
#include "engine/Scene.h"
#include "engine/UI.h"
#include "framework/BaseComponent.h"
#include "framework/Log.h"
#include "framework/ObjectPoolComponent.h"
#include "lua/LuaComponent.h"
#include "lua/UIItemPool.h"
#include "lua/runtime/Lua.h"

using namespace Vesk;
using namespace Vesk::Engine;

namespace {

using Clock = std::chrono::steady_clock;
double Micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

constexpr const char* kItems = R"(
    Item = {}
    Item.__index = Item
    function Item:OnInit() self.shown = true end
    function Item:OnRefresh() self.this.Finished = true end
    function Item:OnReset() self.shown = false end
    Bare = {}  -- no item functions: what the pool itself costs
    Bare.__index = Bare
    function PooledFrame(class)
        for i = 1, 500 do
            local item = pool:ShowItem(setmetatable({}, class))
            if class == Bare then item.Finished = true end
        end
        pool:Update()
    end
    function CreatedFrame(class)
        for i = 1, 500 do
            local item = Create(setmetatable({}, class))
            if class == Bare then item.Finished = true end
        end
        DestroyAll()
    end
)";

void BM_ItemsPerFrame(benchmark::State& state) {
    Framework::Log::SetMinLevel(Framework::LogLevel::Warning);
    Scene scene;
    Scene::SetActive(&scene);
    auto host = scene.CreateGameObject("Host");
    auto* base = host->AddComponent<Framework::BaseComponent>();
    base->EditorResourceMode = false;
    host->AddComponent<Framework::ObjectPoolComponent>();
    auto* lua = host->AddComponent<LuaComponent>();
    Game::SetBase(base);
    Game::SetLua(lua);
    auto canvas = scene.CreateGameObject("Canvas");
    canvas->AddComponent<RectTransform>();
    canvas->AddComponent<Canvas>();
    auto tmpl = canvas->CreateChild("Template");
    tmpl->AddComponent<RectTransform>();
    tmpl->AddComponent<Image>();
    tmpl->CreateChild("Label")->AddComponent<Text>();
    tmpl->CreateChild("Icon")->AddComponent<Image>();
    tmpl->SetActive(false);

    // The baseline: a fresh clone per item, bound like a pooled one, destroyed after the frame.
    std::vector<UIItem*> made;
    LuaEnv& env = *lua->Env();
    env.SetGlobal("template", tmpl.get());
    env.SetGlobal("canvas", canvas.get());
    env.SetGlobal("Create", std::function<UIItem*(LuaTable)>([&](LuaTable t) {
                      auto clone = GameObject::Instantiate(*tmpl, canvas.get());
                      UIItem* item = clone->AddComponent<UIItem>();
                      item->Init(std::move(t));
                      made.push_back(item);
                      return item;
                  }));
    env.SetGlobal("DestroyAll", std::function<void()>([&] {
                      for (UIItem* item : made) {
                          item->Refresh();
                          item->Reset();
                          scene.Destroy(item->gameObject());
                      }
                      made.clear();
                  }));
    env.DoString(kItems, "bench");
    env.DoString("pool = Vesk.UIItemPool('bench', template, 600) pool.Parent = canvas.transform", "bench");
    LuaFunction pooled(env.Global("PooledFrame")), created(env.Global("CreatedFrame"));
    LuaRef itemClass = env.Global(state.range(0) ? "Item" : "Bare");
    pooled.Call(itemClass);  // the pool's 500 instances exist from here on

    const int block = static_cast<int>(state.range(1));
    double pooledUs = 0, createdUs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int f = 0; f < block; ++f) {
            pooled.Call(itemClass);
            scene.FlushDestroyed();
        }
        auto t1 = Clock::now();
        for (int f = 0; f < block; ++f) {
            created.Call(itemClass);
            scene.FlushDestroyed();
        }
        auto t2 = Clock::now();
        pooledUs += Micros(t0, t1);
        createdUs += Micros(t1, t2);
    }
    const double n = static_cast<double>(state.iterations()) * block;
    state.counters["pooled_us"] = pooledUs / n;
    state.counters["created_us"] = createdUs / n;
    state.counters["speedup"] = createdUs / pooledUs;
    env.DoString("pool:Destroy()", "bench");
    scene.Clear();
    Game::SetBase(nullptr);
    Game::SetLua(nullptr);
}
BENCHMARK(BM_ItemsPerFrame)
    ->ArgNames({"item_functions", "frames_per_phase"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 16})
    ->Args({0, 16})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
