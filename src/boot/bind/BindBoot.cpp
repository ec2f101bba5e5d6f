#include "boot/Constant.h"
#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "boot/QualityLevelType.h"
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
#include "framework/ProcedureComponent.h"
#include "framework/ResourceComponent.h"
#include "framework/SceneComponent.h"
#include "framework/SettingComponent.h"
#include "framework/SoundComponent.h"
#include "framework/UIComponent.h"
#include "framework/WebRequestComponent.h"
#include "fx/EffectComponent.h"
#include "lua/Lua.h"
#include "lua/LuaComponent.h"
#include "lua/bind/HostBindings.h"
#include "timer/TimerComponent.h"

namespace Vesk {

void BindBoot(LuaEnv& env) {
    // The custom components other than Lua are registered bare here; their folders add members.
    LuaClass<TimerComponent>(env, "Vesk.TimerComponent").Base<Framework::FrameworkComponent>();
    LuaClass<EffectComponent>(env, "Vesk.EffectComponent").Base<Framework::FrameworkComponent>();
    LuaClass<GameDataComponent>(env, "Vesk.GameDataComponent").Base<Framework::FrameworkComponent>();

    LuaClass<Game>(env, "Vesk.Game")
        .Base<Engine::Component>()
        .Constant("ProductPath", Game::ProductPath)
        .Constant("ABExt", Game::ABExt)
        .Constant("LuaPath", Game::LuaPath)
        .Constant("LuaUIPath", Game::LuaUIPath)
        .StaticProperty("EditorProductPath", &Game::EditorProductPath)
        .StaticFunction("Quit", &Game::Quit)
        .StaticProperty("Base", &Game::Base)
        .StaticProperty("Config", &Game::Config)
        .StaticProperty("DataNode", &Game::DataNode)
        .StaticProperty("DataTable", &Game::DataTable)
        .StaticProperty("Debugger", &Game::Debugger)
        .StaticProperty("Download", &Game::Download)
        .StaticProperty("Entity", &Game::Entity)
        .StaticProperty("Event", &Game::Event)
        .StaticProperty("FileSystem", &Game::FileSystem)
        .StaticProperty("Fsm", &Game::Fsm)
        .StaticProperty("Localization", &Game::Localization)
        .StaticProperty("Network", &Game::Network)
        .StaticProperty("ObjectPool", &Game::ObjectPool)
        .StaticProperty("Procedure", &Game::Procedure)
        .StaticProperty("Resource", &Game::Resource)
        .StaticProperty("Scene", &Game::Scene)
        .StaticProperty("Setting", &Game::Setting)
        .StaticProperty("Sound", &Game::Sound)
        .StaticProperty("UI", &Game::UI)
        .StaticProperty("WebRequest", &Game::WebRequest)
        .StaticProperty("Lua", &Game::Lua)
        .StaticProperty("Timer", &Game::Timer)
        .StaticProperty("Effect", &Game::Effect)
        .StaticProperty("GameData", &Game::GameData);

    using S = Constant::Setting;
    LuaStatics(env, "Vesk.Constant.Setting")
        .Constant("Language", S::Language)
        .Constant("QualityLevel", S::QualityLevel)
        .Constant("SoundGroupMuted", S::SoundGroupMuted)
        .Constant("SoundGroupVolume", S::SoundGroupVolume)
        .Constant("MusicMuted", S::MusicMuted)
        .Constant("MusicVolume", S::MusicVolume)
        .Constant("SoundMuted", S::SoundMuted)
        .Constant("SoundVolume", S::SoundVolume)
        .Constant("UISoundMuted", S::UISoundMuted)
        .Constant("UISoundVolume", S::UISoundVolume);

    LuaEnum<QualityLevelType>(env, "Vesk.QualityLevelType",
                              {{"Fastest", QualityLevelType::Fastest},
                               {"Fast", QualityLevelType::Fast},
                               {"Simple", QualityLevelType::Simple},
                               {"Good", QualityLevelType::Good},
                               {"Beautiful", QualityLevelType::Beautiful},
                               {"Fantastic", QualityLevelType::Fantastic}});
}

}  // namespace Vesk
