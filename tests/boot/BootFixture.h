/*
 * Sets up a started entry scene for tests of code that finds its components through the static
 * Game getters. SetUp clears leftovers, builds the scene, applies an English product and only then
 * starts Game. The accessors dereference what Game returns, so they may be used only after SetUp
 * and before TearDown clears the scene.
 */
#pragma once
#include <filesystem>
#include <gtest/gtest.h>

#include "boot/EntryScene.h"
#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "boot/Procedures.h"
#include "boot/Product.h"
#include "engine/Application.h"
#include "engine/PreferenceStore.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/BaseComponent.h"
#include "framework/CaptureLogSink.h"
#include "framework/LocalizationComponent.h"
#include "framework/ResourceComponent.h"
#include "framework/SettingComponent.h"
#include "framework/SoundComponent.h"
#include "lua/SoundExtension.h"
#include "support/Sandbox.h"

namespace Vesk::Test {

// The whole entry scene of a default product in a temporary directory (also the working
// directory), with the registry filled and the log captured. No frames run unless a test steps.
class BootFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // These three hold state for the whole process, so whatever an earlier test left has to go
        // before the scene is built.
        Engine::PlayerPrefs::Reload();
        Engine::Time::Reset();
        SoundExtension::Reset();
        BuildEntryScene(scene,
                        EntrySceneOptions{BootProcedureNames("ProcedureLaunch"), "ProcedureLaunch", BootProcedures()});
        product = Product::Load(tmp.path());
        product.language = Framework::Language::English;
        product.Apply(scene);
        // Called by hand because no frame has run. Until then the Game getters return null.
        scene.Find("Game")->GetComponent<Game>()->Start();
    }
    void TearDown() override {
        scene.Clear();
        SoundExtension::Reset();
    }
    Framework::SettingComponent& settings() { return *Game::Setting(); }
    Framework::SoundComponent& sound() { return *Game::Sound(); }
    Framework::LocalizationComponent& localization() { return *Game::Localization(); }
    GameDataComponent& data() { return *Game::GameData(); }

    // Declared first and so destroyed last: the directory outlives the scene and its components.
    Sandbox tmp{{.persistent = "data", .shipped = "StreamingAssets"}};
    Framework::ScopedLogCapture log;
    Engine::Scene scene;
    Product product;
};

}  // namespace Vesk::Test
