#pragma once
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "boot/Game.h"
#include "engine/Application.h"
#include "engine/Console.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/Time.h"
#include "framework/BaseComponent.h"
#include "framework/CaptureLogSink.h"
#include "framework/EventComponent.h"
#include "framework/ResourceComponent.h"
#include "framework/SoundComponent.h"
#include "framework/UIComponent.h"
#include "lua/LuaComponent.h"
#include "lua/LuaUIFormLogic.h"
#include "support/Sandbox.h"

namespace Vesk::Test {

// A small host: framework components (base in editor resource mode, events, resources, UI with
// the group "Main" at depth 2), a LuaComponent, and a temporary product directory that is also
// the working directory, so Product/Lua/... and Product/UI/... are the game's scripts and assets.
// Frames advance with a fixed step of 1/60 s.
class UIFixture : public ::testing::Test {
public:
    static constexpr float Dt = 1.0f / 60.0f;

    void SetUp() override {
        Engine::Time::Reset();
        auto fw = scene.CreateGameObject("Framework");
        base = fw->AddComponent<Framework::BaseComponent>();
        base->EditorResourceMode = true;
        events = fw->AddComponent<Framework::EventComponent>();
        resources = fw->AddComponent<Framework::ResourceComponent>();
        ui = fw->AddComponent<Framework::UIComponent>();
        sound = fw->AddComponent<Framework::SoundComponent>();
        sound->AddSoundGroup(Framework::SoundComponent::GroupConfig{"UISound", 2});
        auto customs = scene.CreateGameObject("Customs");
        lua = customs->AddComponent<LuaComponent>();
        Game::SetBase(base);
        Game::SetEvent(events);
        Game::SetResource(resources);
        Game::SetUI(ui);
        Game::SetSound(sound);
        Game::SetLua(lua);
        Engine::Console::SetSink([this](Engine::Console::Kind, std::string_view m) { console.emplace_back(m); });
        ui->AddUIGroup("Main", 2);
        player = std::make_unique<Engine::Player>(scene);
        player->onError = [this](const std::exception& e) { errors.emplace_back(e.what()); };
        // Record(s) keeps what the form callbacks saw on the C++ side (it outlives the Lua state).
        env().SetGlobal("Sink",
                        std::function<void(std::string)>([this](std::string s) { recorded.push_back(std::move(s)); }));
        Run("function Record(s) Sink(s) end UIClass = UIClass or {}");
    }
    void TearDown() override {
        Engine::Console::SetSink({});
        player.reset();
        scene.Clear();
        Engine::SpriteAtlasManager::Reset();
        Game::SetBase(nullptr);
        Game::SetEvent(nullptr);
        Game::SetResource(nullptr);
        Game::SetUI(nullptr);
        Game::SetSound(nullptr);
        Game::SetLua(nullptr);
        LuaUIFormLogic::HideLayer = LuaUIFormLogic::ShowLayer = -1;
    }

    LuaEnv& env() { return *lua->Env(); }
    void Run(const std::string& code) { env().DoString(code, "test"); }
    template <class T>
    T Eval(const std::string& code) {
        return env().DoString("return " + code, "test").As<T>(0);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) player->Step(Dt);
    }
    // A product file below Product/.
    void Product(const std::string& rel, const std::string& text) { tmp.Write("Product/" + rel, text); }
    // The form asset of `name` (Product/UI/UIForms/<name>.json) with a root canvas at `order`
    // and the child "Panel" with its own canvas at `childOrder`, holding "Panel/Icon" (Image).
    void Form(const std::string& name, int order = 5, int childOrder = 7) {
        Product("UI/UIForms/" + name + ".json", R"({"name": ")" + name + R"(", "layer": "UI",
            "components": [{"type": "RectTransform"}, {"type": "Canvas", "sortingOrder": )" +
                                                    std::to_string(order) + R"(}],
            "children": [{"name": "Panel", "components": [{"type": "Canvas", "overrideSorting": true,
                          "sortingOrder": )" + std::to_string(childOrder) +
                                                    R"(}],
                          "children": [{"name": "Icon", "components": [{"type": "Image"}]}]}]})");
    }
    // Opens through UIExtension.Open from Lua and runs the frames the load takes.
    int Open(const std::string& name, const std::string& userData = "nil") {
        int id = Eval<int>("Vesk.UIExtension.Open('" + name + "', 'Main', " + userData + ")");
        Frames(2);
        return id;
    }
    LuaUIFormLogic* Logic(int serialId) {
        auto* form = ui->GetUIForm(serialId);
        return form ? dynamic_cast<LuaUIFormLogic*>(form->Logic()) : nullptr;
    }
    std::vector<std::string> Calls() const { return recorded; }
    void ClearCalls() { recorded.clear(); }
    size_t LogCount(const std::string& text) { return log->Count(text); }

    Sandbox tmp;
    Framework::ScopedLogCapture log;
    std::vector<std::string> console;
    std::vector<std::string> errors;
    std::vector<std::string> recorded;
    Engine::Scene scene;
    std::unique_ptr<Engine::Player> player;
    Framework::BaseComponent* base = nullptr;
    Framework::EventComponent* events = nullptr;
    Framework::ResourceComponent* resources = nullptr;
    Framework::UIComponent* ui = nullptr;
    Framework::SoundComponent* sound = nullptr;
    LuaComponent* lua = nullptr;
};

}  // namespace Vesk::Test
