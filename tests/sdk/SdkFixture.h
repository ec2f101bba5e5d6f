/*
 * Gives SDK tests a scene, a sandbox and freshly reset static SDK state. A test installs a bridge
 * or writes its configuration first, then calls StartHelper, which adds the helper, creates the
 * player and runs one frame. Frame dereferences that player, so it may be called only after
 * StartHelper. TearDown quits the player and then resets the static state again.
 */
#pragma once
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "engine/Application.h"
#include "engine/Player.h"
#include "engine/PreferenceStore.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/CaptureLogSink.h"
#include "framework/EventComponent.h"
#include "framework/WebRequestComponent.h"
#include "sdk/DesktopSdk.h"
#include "sdk/JavaInterop.h"
#include "sdk/KelSystemTool.h"
#include "sdk/SDKHelper.h"
#include "sdk/TrakHelper.h"
#include "support/Sandbox.h"

namespace Vesk::Test {

// A scene with the web-request component and SDKHelper on "Game", a sandbox that is also the
// persistent-data directory, and no process-wide SDK state left from an earlier case.
class SdkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Time::Reset();
        SDKHelper::ResetForTests();
        TrakHelper::Reset();
        JavaInterop::Reset();
        KelSystemTool::_javaClass.reset();
        DesktopSdk::sConfigFile.clear();
        DesktopSdk::sExtraMessages.clear();
        Engine::PlayerPrefs::Reload();
        auto fw = scene.CreateGameObject("Framework");
        events = fw->AddComponent<Framework::EventComponent>();
        web = fw->AddComponent<Framework::WebRequestComponent>();
    }
    void TearDown() override {
        // Quit runs while the bridge is still installed. The player is null in a case that never
        // called StartHelper.
        if (player) player->Quit();
        JavaInterop::Reset();
        KelSystemTool::_javaClass.reset();
        TrakHelper::sLocalClock = nullptr;
        SDKHelper::ResetForTests();
    }
    // Adds SDKHelper on "Game" and runs the first frame (the component starts).
    SDKHelper* StartHelper(const std::function<void(SDKHelper&)>& beforeStart = {}) {
        auto game = scene.CreateGameObject("Game");
        helper = game->AddComponent<SDKHelper>();
        // Callbacks set here are in place before the first frame, so they also catch messages
        // delivered during start.
        if (beforeStart) beforeStart(*helper);
        player = std::make_unique<Engine::Player>(scene);
        Frame();
        return helper;
    }
    void Frame() { player->Step(1.0f / 60.0f); }
    void InstallStandIn(const std::string& json) {
        sdk = std::make_shared<DesktopSdk>(DesktopSdk::Parse(json, "test"));
        JavaInterop::Install(sdk, sdk);
    }

    // Members are destroyed in reverse order: the player goes before the scene it was built on,
    // and the sandbox outlives both.
    Sandbox dir{{.persistent = ""}};
    Framework::ScopedLogCapture log;
    Engine::Scene scene;
    std::unique_ptr<Engine::Player> player;
    Framework::EventComponent* events = nullptr;
    Framework::WebRequestComponent* web = nullptr;
    SDKHelper* helper = nullptr;
    std::shared_ptr<DesktopSdk> sdk;
};

}  // namespace Vesk::Test
