/*
 * Pins the names and keys that Game and Constant expose, then checks when the static Game registry
 * fills and empties and what Quit sets off. The registry test builds a scene, steps a player and
 * looks at the getters at each stage. Quit is tried once with a recording shutdown handler and
 * once with a running player. Registry and handler belong to the whole process, so a test that
 * changes them has to undo it before it ends.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "boot/Constant.h"
#include "boot/EntryScene.h"
#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "boot/QualityLevelType.h"
#include "engine/Player.h"
#include "framework/BaseComponent.h"
#include "framework/GameEntry.h"
#include "framework/ProcedureComponent.h"
#include "framework/SettingComponent.h"
#include "framework/WebRequestComponent.h"
#include "fx/EffectComponent.h"
#include "lua/LuaComponent.h"
#include "timer/TimerComponent.h"

using namespace Vesk;

namespace {
// Records what the registry held when the first procedure entered.
struct ProbeProcedure : Framework::ProcedureBase {
    VESK_PROCEDURE_NAME(ProbeProcedure)
    static inline bool sawRegistry = false;
    // The check has to happen at the moment of entry, because later the components would be there
    // in any case. The result goes into a static, since the procedure is registered by type and
    // the test holds no instance to ask.
    void OnEnter(Framework::ProcedureOwner&) override {
        sawRegistry = Game::Base() && Game::Setting() && Game::Lua() && Game::Timer() && Game::GameData() &&
                      Game::Effect() && Game::WebRequest();
    }
};
}  // namespace

TEST(Game, PathConstants) {
    EXPECT_EQ(Game::ProductPath, "Product");
    EXPECT_EQ(Game::ABExt, ".dat");
    EXPECT_EQ(Game::LuaPath, "Lua");
    EXPECT_EQ(Game::LuaUIPath, "game_lua/UI");
    // Unlike the constants above, this path is absolute and follows the working directory.
    EXPECT_EQ(Game::EditorProductPath(), (std::filesystem::current_path() / "Product").string());
}

// Settings are saved under these strings, so a changed key would no longer find the values stored
// under the old one.
TEST(Game, SettingKeysAndQualityLevels) {
    const std::pair<std::string_view, std::string_view> keys[] = {
        {Constant::Setting::Language, "Vesk.Setting.Language"},
        {Constant::Setting::QualityLevel, "Vesk.Setting.QualityLevel"},
        {Constant::Setting::SoundGroupMuted, "Vesk.Setting.{0}Muted"},
        {Constant::Setting::SoundGroupVolume, "Vesk.Setting.{0}Volume"},
        {Constant::Setting::MusicMuted, "Vesk.Setting.MusicMuted"},
        {Constant::Setting::MusicVolume, "Vesk.Setting.MusicVolume"},
        {Constant::Setting::SoundMuted, "Vesk.Setting.SoundMuted"},
        {Constant::Setting::SoundVolume, "Vesk.Setting.SoundVolume"},
        {Constant::Setting::UISoundMuted, "Vesk.Setting.UISoundMuted"},
        {Constant::Setting::UISoundVolume, "Vesk.Setting.UISoundVolume"},
    };
    for (auto& [k, v] : keys) EXPECT_EQ(k, v);
    // The pattern keys with the three group names give exactly the six specific keys.
    for (std::string group : {"Music", "Sound", "UISound"}) {
        // fmt checks format strings at compile time unless they are wrapped in runtime, which this
        // pattern needs because it is passed as an ordinary string. With Music it yields
        // Vesk.Setting.MusicMuted.
        auto muted = fmt::format(fmt::runtime(std::string(Constant::Setting::SoundGroupMuted)), group);
        auto volume = fmt::format(fmt::runtime(std::string(Constant::Setting::SoundGroupVolume)), group);
        EXPECT_EQ(muted, "Vesk.Setting." + group + "Muted");
        EXPECT_EQ(volume, "Vesk.Setting." + group + "Volume");
    }
    EXPECT_EQ(static_cast<int>(QualityLevelType::Fastest), 0);
    EXPECT_EQ(static_cast<int>(QualityLevelType::Fantastic), 5);
    EXPECT_EQ(sizeof(QualityLevelType), 1u);
}

// Building the scene is not enough to fill the registry: Base is still null afterwards. A single
// Step must first start the components and then enter the procedure, in that order, or the probe
// would record false.
TEST(Game, RegistryIsCompleteBeforeTheFirstProcedure) {
    auto registry = std::make_shared<Framework::ProcedureRegistry>();
    registry->Register<ProbeProcedure>();
    Engine::Scene scene;
    Engine::Player player(scene);
    BuildEntryScene(scene, {{"ProbeProcedure"}, "ProbeProcedure", registry});
    EXPECT_EQ(Game::Base(), nullptr);
    player.Step(0.016f);
    EXPECT_TRUE(ProbeProcedure::sawRegistry);
    // The getters must hand out the very components that GameEntry holds, so the pointers are
    // compared.
    EXPECT_EQ(Game::Base(), Framework::GameEntry::GetComponent<Framework::BaseComponent>());
    EXPECT_EQ(Game::Timer(), Framework::GameEntry::GetComponent<TimerComponent>());
    EXPECT_EQ(Game::GameData(), Framework::GameEntry::GetComponent<GameDataComponent>());
    player.Quit();
    // The registry forgets the components of a destroyed scene.
    EXPECT_EQ(Game::Base(), nullptr);
    EXPECT_TRUE(Framework::GameEntry::Components().empty());
}

TEST(Game, QuitAsksTheFrameworkToShutDownWithQuit) {
    std::optional<Framework::ShutdownType> got;
    // This handler only records the type, so nothing is shut down. It refers to a local variable
    // and must therefore be removed before the test returns, which is why that happens ahead of
    // the ASSERT.
    Framework::GameEntry::SetShutdownHandler([&](Framework::ShutdownType t) { got = t; });
    Game::Quit();
    Framework::GameEntry::SetShutdownHandler({});
    ASSERT_TRUE(got);
    EXPECT_EQ(static_cast<int>(*got), 2);
}

// With no handler set by the test, Quit has to reach the player through the running scene. The
// step before it gets the scene started, and the player is then asked whether a quit was
// requested.
TEST(Game, QuitStopsTheRunningPlayer) {
    Engine::Scene scene;
    Engine::Player player(scene);
    BuildEntryScene(scene, {});
    player.Step(0.01f);
    Game::Quit();
    EXPECT_TRUE(player.QuitRequested());
}
