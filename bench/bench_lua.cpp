// Host -> Lua calls and script loading. Read the ratios of the time columns:
//   Host_GlobalByName / Raw_GetglobalPcall   a global looked up by name on every call, as a handle
//   Host_CallGlobal / Raw_GetglobalPcall     the same through LuaEnv::CallGlobal (no handle)
//   Host_CachedFunction / Raw_GetglobalPcall a cached LuaFunction handle (target: at most 1.5)
//   Host_CallScriptMiss / Host_CallScriptCached   read + decrypt + cache against the cache
// The raw baseline is lua_getglobal + lua_pcall without a message handler on the same state.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>

#include "boot/Game.h"
#include "engine/Application.h"
#include "engine/Scene.h"
#include "framework/Log.h"
#include "lua/LuaComponent.h"
#include "lua/runtime/Lua.h"
#include "util/Crypt.h"

using namespace Vesk;

namespace {

constexpr char kKey[] = "bench-key-16char";

LuaEnv& Env() {
    static LuaEnv env;
    static bool init = [] {
        env.DoString("counter = 0 function f(x) counter = counter + 1 return x end");
        return true;
    }();
    (void)init;
    return env;
}

void Raw_GetglobalPcall(benchmark::State& state) {
    lua_State* L = Env().State();
    for (auto _ : state) {
        lua_getglobal(L, "f");
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK) state.SkipWithError("call failed");
        benchmark::DoNotOptimize(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
}

void Host_GlobalByName(benchmark::State& state) {
    LuaEnv& env = Env();
    for (auto _ : state) {
        LuaRef g = env.Global("f");
        if (g.Type() == LUA_TFUNCTION) benchmark::DoNotOptimize(LuaFunction(std::move(g)).Call<int64_t>(1));
    }
}

// The path of the application notifications: LuaEnv::CallGlobal, no handle made.
void Host_CallGlobal(benchmark::State& state) {
    LuaEnv& env = Env();
    for (auto _ : state) benchmark::DoNotOptimize(env.CallGlobal("f", 1));
}

void Host_CachedFunction(benchmark::State& state) {
    LuaFunction f(Env().Global("f"));
    for (auto _ : state) benchmark::DoNotOptimize(f.Call<int64_t>(1));
}

// A LuaComponent registered as Game.Lua with an encrypted script in a persistent-data directory.
struct ScriptHost {
    ScriptHost() {
        Framework::Log::SetMinLevel(Framework::LogLevel::Error);
        dir = std::filesystem::temp_directory_path() / ("vesk-bench-lua-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "Lua");
        Crypt::SetABPassWord(kKey);
        std::string text = "local t = {} for i = 1, 10 do t[i] = i end return #t\n";
        for (int i = 0; i < 100; ++i) text += "-- padding line of a typical script file, " + std::to_string(i) + "\n";
        auto enc = Crypt::EncryptLuaScripts(Crypt::Bytes(text.begin(), text.end()));
        std::ofstream(dir / "Lua/bench.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(enc.data()), enc.size());
        Engine::Application::persistentDataPath = dir;
        lua = scene.CreateGameObject("Lua")->AddComponent<LuaComponent>();
        Game::SetLua(lua);
    }
    ~ScriptHost() {
        Game::SetLua(nullptr);
        scene.Clear();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    Engine::Scene scene;
    LuaComponent* lua;
};

ScriptHost& Host() {
    static ScriptHost host;
    return host;
}

void Host_CallScriptCached(benchmark::State& state) {
    auto& h = Host();
    h.lua->CallScript("bench");
    for (auto _ : state) benchmark::DoNotOptimize(h.lua->CallScript("bench"));
}

void Host_CallScriptMiss(benchmark::State& state) {
    auto& h = Host();
    for (auto _ : state) {
        h.lua->removeScripts("bench");
        benchmark::DoNotOptimize(h.lua->CallScript("bench"));
    }
}

}  // namespace

BENCHMARK(Raw_GetglobalPcall);
BENCHMARK(Host_GlobalByName);
BENCHMARK(Host_CallGlobal);
BENCHMARK(Host_CachedFunction);
BENCHMARK(Host_CallScriptCached);
BENCHMARK(Host_CallScriptMiss);
BENCHMARK_MAIN();
