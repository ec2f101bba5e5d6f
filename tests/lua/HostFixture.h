#pragma once
#include <filesystem>
#include <gtest/gtest.h>

#include "boot/Game.h"
#include "engine/Application.h"
#include "engine/Console.h"
#include "engine/Scene.h"
#include "framework/BaseComponent.h"
#include "framework/CaptureLogSink.h"
#include "framework/EventComponent.h"
#include "lua/LuaComponent.h"
#include "support/Sandbox.h"

namespace Vesk::Test {

// A LuaComponent registered as Game.Lua with a base component, persistent and shipped data
// directories in a temporary directory that is also the working directory (so the editor
// product path is <tmp>/Product), and the log and console captured.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto go = scene.CreateGameObject("Host");
        base = go->AddComponent<Framework::BaseComponent>();
        base->EditorResourceMode = false;
        events = go->AddComponent<Framework::EventComponent>();
        lua = go->AddComponent<LuaComponent>();
        Game::SetBase(base);
        Game::SetLua(lua);
        Game::SetEvent(events);
        Engine::Console::SetSink([this](Engine::Console::Kind, std::string_view m) { console.emplace_back(m); });
    }
    void TearDown() override {
        Engine::Console::SetSink({});
        scene.Clear();
        Game::SetBase(nullptr);
        Game::SetLua(nullptr);
        Game::SetEvent(nullptr);
    }
    LuaEnv& env() { return *lua->Env(); }
    // The first result of a chunk as T.
    template <class T>
    T Eval(const std::string& code) {
        return env().DoString(code, "test").As<T>(0);
    }

    void Run(const std::string& code) { env().DoString(code, "test"); }

    Sandbox tmp;
    Framework::ScopedLogCapture log;
    std::vector<std::string> console;
    Engine::Scene scene;
    Framework::BaseComponent* base = nullptr;
    Framework::EventComponent* events = nullptr;
    LuaComponent* lua = nullptr;
};

inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string Text(const std::optional<std::vector<uint8_t>>& b) {
    return b ? std::string(b->begin(), b->end()) : "<nothing>";
}

}  // namespace Vesk::Test
