/*
 * Assembles the entry scene in code: four objects that carry the framework components, the host's
 * own components, the entry component and the pointer input. The options affect only the procedure
 * component. The components are added in a fixed sequence that also sets their update order, so
 * the place of a new one in the list matters. Game looks these components up when it starts, so
 * whatever it registers has to be added here.
 */
#include "boot/EntryScene.h"

#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "engine/EventSystem.h"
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
#include "framework/LocalizationComponent.h"
#include "framework/NetworkComponent.h"
#include "framework/ObjectPoolComponent.h"
#include "framework/ResourceComponent.h"
#include "framework/SceneComponent.h"
#include "framework/SettingComponent.h"
#include "framework/SoundComponent.h"
#include "framework/UIComponent.h"
#include "framework/WebRequestComponent.h"
#include "fx/EffectComponent.h"
#include "lua/LuaComponent.h"
#include "net/NetworkChannels.h"
#include "sdk/SDKHelper.h"
#include "timer/TimerComponent.h"

namespace Vesk {

void BuildEntryScene(Engine::Scene& scene, const EntrySceneOptions& options) {
    using namespace Framework;
    // Before any Lua runs: Lua creates its channels by kind.
    RegisterNetworkChannelKinds();
    auto fw = scene.CreateGameObject("Framework");
    fw->AddComponent<BaseComponent>();
    fw->AddComponent<ConfigComponent>();
    fw->AddComponent<DataNodeComponent>();
    fw->AddComponent<DataTableComponent>();
    fw->AddComponent<DebuggerComponent>();
    fw->AddComponent<DownloadComponent>();
    fw->AddComponent<EntityComponent>();
    fw->AddComponent<EventComponent>();
    fw->AddComponent<FileSystemComponent>();
    fw->AddComponent<FsmComponent>();
    fw->AddComponent<LocalizationComponent>();
    fw->AddComponent<NetworkComponent>();
    fw->AddComponent<ObjectPoolComponent>();
    // The pointer is kept to hand over the options: the procedures to create, the one to enter
    // first, and the registry, which is shared with the options and not duplicated.
    auto* procedure = fw->AddComponent<ProcedureComponent>();
    procedure->availableProcedureTypeNames = options.procedures;
    procedure->entranceProcedureTypeName = options.entranceProcedure;
    procedure->registry = options.registry;
    fw->AddComponent<ResourceComponent>();
    fw->AddComponent<SceneComponent>();
    fw->AddComponent<SettingComponent>();
    fw->AddComponent<SoundComponent>();
    fw->AddComponent<UIComponent>();
    fw->AddComponent<WebRequestComponent>();

    // Game::Start looks up all four of these as well, although they sit on a different object than
    // the framework components.
    auto customs = scene.CreateGameObject("Customs");
    customs->AddComponent<TimerComponent>();
    customs->AddComponent<LuaComponent>();
    customs->AddComponent<EffectComponent>();
    customs->AddComponent<GameDataComponent>();

    // Added after the components it collects, so that they already exist in the scene when its
    // Start runs.
    auto game = scene.CreateGameObject("Game");
    game->AddComponent<Game>();
    game->AddComponent<SDKHelper>();

    // Routes pointer input (a window's, a replayed timeline's, a script's) to the UI.
    scene.CreateGameObject("EventSystem")->AddComponent<Engine::EventSystem>();
}

}  // namespace Vesk
