/*
 * Fills and empties the static registry through which host code reaches its components. Start
 * looks each component up through GameEntry and stores the raw pointer, and OnDestroy sets the
 * pointers back to null. Callers such as the dialog form therefore test a getter's result before
 * they use it. A component added to the registry needs a line in the lookup and another in the
 * reset.
 */
#include "boot/Game.h"

#include <filesystem>

#include "boot/GameDataComponent.h"
#include "framework/BaseComponent.h"
#include "framework/ConfigComponent.h"
#include "framework/DataNodeComponent.h"
#include "framework/DataTableComponent.h"
#include "framework/DebuggerComponent.h"
#include "framework/DownloadComponent.h"
#include "framework/EntityComponent.h"
#include "framework/EventComponent.h"
#include "framework/FileSystemComponent.h"
#include "framework/FsmComponent.h"
#include "framework/GameEntry.h"
#include "framework/LocalizationComponent.h"
#include "framework/NetworkComponent.h"
#include "framework/ObjectPoolComponent.h"
#include "framework/ProcedureComponent.h"
#include "framework/ResourceComponent.h"
#include "framework/SceneComponent.h"
#include "framework/SettingComponent.h"
#include "framework/SoundComponent.h"
#include "framework/UIComponent.h"
#include "framework/WebRequestComponent.h"
#include "fx/EffectComponent.h"
#include "lua/LuaComponent.h"
#include "timer/TimerComponent.h"

namespace Vesk {

using Framework::GameEntry;

// With /work as the current directory this gives /work/Product. The path is only computed, so the
// folder need not exist.
std::string Game::EditorProductPath() { return std::filesystem::absolute(ProductPath).string(); }

void Game::InitGameComponents() {
    // Stored as found: every component is expected on the entry scene.
    SetBase(GameEntry::GetComponent<Framework::BaseComponent>());
    // Each setter replaces the earlier value, so running the lookups again simply refreshes the
    // registry.
    SetConfig(GameEntry::GetComponent<Framework::ConfigComponent>());
    SetDataNode(GameEntry::GetComponent<Framework::DataNodeComponent>());
    SetDataTable(GameEntry::GetComponent<Framework::DataTableComponent>());
    SetDebugger(GameEntry::GetComponent<Framework::DebuggerComponent>());
    SetDownload(GameEntry::GetComponent<Framework::DownloadComponent>());
    SetEntity(GameEntry::GetComponent<Framework::EntityComponent>());
    SetEvent(GameEntry::GetComponent<Framework::EventComponent>());
    SetFileSystem(GameEntry::GetComponent<Framework::FileSystemComponent>());
    SetFsm(GameEntry::GetComponent<Framework::FsmComponent>());
    SetLocalization(GameEntry::GetComponent<Framework::LocalizationComponent>());
    SetNetwork(GameEntry::GetComponent<Framework::NetworkComponent>());
    SetObjectPool(GameEntry::GetComponent<Framework::ObjectPoolComponent>());
    SetProcedure(GameEntry::GetComponent<Framework::ProcedureComponent>());
    SetResource(GameEntry::GetComponent<Framework::ResourceComponent>());
    SetScene(GameEntry::GetComponent<Framework::SceneComponent>());
    SetSetting(GameEntry::GetComponent<Framework::SettingComponent>());
    SetSound(GameEntry::GetComponent<Framework::SoundComponent>());
    SetUI(GameEntry::GetComponent<Framework::UIComponent>());
    SetWebRequest(GameEntry::GetComponent<Framework::WebRequestComponent>());
    // The host's own components are found by the same lookup as the framework's, though they sit
    // on another scene object.
    SetLua(GameEntry::GetComponent<LuaComponent>());
    SetTimer(GameEntry::GetComponent<TimerComponent>());
    SetEffect(GameEntry::GetComponent<EffectComponent>());
}

// GameData is the last entry to be filled, so nothing called from InitGameComponents can rely on
// it.
void Game::InitCustomComponents() { SetGameData(GameEntry::GetComponent<GameDataComponent>()); }

// Needs no Game instance and reads no registry entry.
void Game::Quit() { GameEntry::Shutdown(Framework::ShutdownType::Quit); }

void Game::OnDestroy() {
    // The comma operator only chains the calls on a line. All 24 entries are cleared: the 23 set
    // by InitGameComponents and GameData.
    SetBase(nullptr), SetConfig(nullptr), SetDataNode(nullptr), SetDataTable(nullptr), SetDebugger(nullptr);
    SetDownload(nullptr), SetEntity(nullptr), SetEvent(nullptr), SetFileSystem(nullptr), SetFsm(nullptr);
    SetLocalization(nullptr), SetNetwork(nullptr), SetObjectPool(nullptr), SetProcedure(nullptr);
    SetResource(nullptr), SetScene(nullptr), SetSetting(nullptr), SetSound(nullptr), SetUI(nullptr);
    SetWebRequest(nullptr), SetLua(nullptr), SetTimer(nullptr), SetEffect(nullptr), SetGameData(nullptr);
}

void Game::Start() {
    InitGameComponents();
    InitCustomComponents();
}

}  // namespace Vesk
