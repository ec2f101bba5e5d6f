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
#include "lua/runtime/Lua.h"
#include "lua/bind/HostBindings.h"

namespace Vesk {

namespace {
// Registers a framework component class under Vesk.Framework; the engineers of each component
// add its members to the same class with LuaClass<T>(env, path) in their own bind file.
template <class T>
LuaClass<T> Component(LuaEnv& env, const char* name) {
    LuaClass<T> c(env, std::string("Vesk.Framework.") + name);
    c.template Base<Framework::FrameworkComponent>();
    return c;
}
}  // namespace

void BindFramework(LuaEnv& env) {
    using namespace Framework;
    LuaClass<FrameworkComponent>(env, "Vesk.Framework.FrameworkComponent").Base<Engine::Component>();
    Component<BaseComponent>(env, "BaseComponent")
        .Field("EditorResourceMode", &BaseComponent::EditorResourceMode)
        .Property("FrameRate", &BaseComponent::FrameRate, &BaseComponent::SetFrameRate)
        .Property("GameSpeed", &BaseComponent::GameSpeed, &BaseComponent::SetGameSpeed)
        .Property("IsGamePaused", &BaseComponent::IsGamePaused)
        .Property("IsNormalGameSpeed", &BaseComponent::IsNormalGameSpeed)
        .Method("PauseGame", &BaseComponent::PauseGame)
        .Method("ResumeGame", &BaseComponent::ResumeGame)
        .Method("ResetNormalGameSpeed", &BaseComponent::ResetNormalGameSpeed);
    Component<ConfigComponent>(env, "ConfigComponent");
    Component<DataNodeComponent>(env, "DataNodeComponent");
    Component<DataTableComponent>(env, "DataTableComponent");
    Component<DebuggerComponent>(env, "DebuggerComponent");
    Component<DownloadComponent>(env, "DownloadComponent");
    Component<EntityComponent>(env, "EntityComponent");
    Component<EventComponent>(env, "EventComponent").Method("Count", &EventComponent::Count);
    Component<FileSystemComponent>(env, "FileSystemComponent");
    Component<FsmComponent>(env, "FsmComponent");
    Component<LocalizationComponent>(env, "LocalizationComponent");
    Component<NetworkComponent>(env, "NetworkComponent");
    Component<ObjectPoolComponent>(env, "ObjectPoolComponent");
    Component<ProcedureComponent>(env, "ProcedureComponent");
    Component<ResourceComponent>(env, "ResourceComponent");
    Component<SceneComponent>(env, "SceneComponent");
    Component<SettingComponent>(env, "SettingComponent");
    Component<SoundComponent>(env, "SoundComponent");
    Component<UIComponent>(env, "UIComponent");
    Component<WebRequestComponent>(env, "WebRequestComponent");
}

}  // namespace Vesk
