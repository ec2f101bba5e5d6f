#pragma once
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "boot/EntryScene.h"
#include "boot/Game.h"
#include "engine/Application.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/CaptureLogSink.h"
#include "framework/EntityComponent.h"
#include "framework/ProcedureComponent.h"
#include "lua/LuaComponent.h"
#include "support/Sandbox.h"

namespace Vesk::Test {

// The whole entry scene in a temporary product directory (also the working directory, editor
// resource mode), driven frame by frame with a fixed step. Lua classes are product scripts
// under Product/Lua; entity assets are templates under Product/.
class EntityHost : public ::testing::Test {
public:
    struct Idle : Framework::ProcedureBase {
        VESK_PROCEDURE_NAME(Idle)
    };
    // A power of two, so that sums of steps are exact.
    static constexpr float kStep = 0.25f;

protected:
    void SetUp() override {
        std::filesystem::create_directories(tmp / "Product/Lua");
        auto registry = std::make_shared<Framework::ProcedureRegistry>();
        registry->Register<Idle>();
        player = std::make_unique<Engine::Player>(scene);
        player->onError = [this](const std::exception& e) { errors.push_back(e.what()); };
        BuildEntryScene(scene, {{"Idle"}, "Idle", registry});
        Frames(1);
        ASSERT_NE(Game::Lua(), nullptr);
        ASSERT_NE(Game::Entity(), nullptr);
    }
    void TearDown() override {
        player->Quit();
        player.reset();
    }

    void Frames(int n) {
        for (int i = 0; i < n; ++i) player->Step(kStep);
    }
    LuaEnv& env() { return *Game::Lua()->Env(); }
    void Run(const std::string& code) { env().DoString(code, "test"); }
    template <class T>
    T Eval(const std::string& code) {
        return env().DoString(code, "test").As<T>(0);
    }
    void Script(const std::string& module, const std::string& code) {
        tmp.Write("Product/Lua/" + module + ".lua", code);
    }
    // A template asset at Product/<rel>.
    void Asset(const std::string& rel, const std::string& json) { tmp.Write("Product/" + rel, json); }
    // An entity asset of one empty object.
    void EmptyMold(const std::string& name) { Asset("Molds/" + name + ".mold", R"({"name": ")" + name + R"("})"); }

    Sandbox tmp;
    Framework::ScopedLogCapture log;
    Engine::Scene scene;
    std::unique_ptr<Engine::Player> player;
    std::vector<std::string> errors;
};

}  // namespace Vesk::Test
