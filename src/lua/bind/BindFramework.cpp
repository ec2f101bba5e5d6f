// The framework's classes as Lua sees them.
#include <array>
#include <fmt/format.h>

#include "boot/ChangeLanguageDebuggerWindow.h"
#include "framework/BaseComponent.h"
#include "framework/ConfigComponent.h"
#include "framework/DataNodeComponent.h"
#include "framework/DataTableComponent.h"
#include "framework/DebuggerComponent.h"
#include "framework/EntityComponent.h"
#include "framework/EntityEvents.h"
#include "framework/EventComponent.h"
#include "framework/FileSystemComponent.h"
#include "framework/FsmComponent.h"
#include "framework/GameEventArgs.h"
#include "framework/LocalizationComponent.h"
#include "framework/NetworkChannelBase.h"
#include "framework/NetworkComponent.h"
#include "framework/NetworkEvents.h"
#include "framework/ObjectPoolComponent.h"
#include "framework/ProcedureOwner.h"
#include "framework/SceneComponent.h"
#include "framework/SoundComponent.h"
#include "framework/UIComponent.h"
#include "lua/bind/BindSupport.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"
#include "net/NetworkChannelHelper.h"

namespace Vesk {

namespace {
using namespace Framework;

// Components without members of their own in Lua, one name for each type.
template <class... T>
void PlainComponents(LuaEnv& env, const std::array<const char*, sizeof...(T)>& names) {
    // The comma fold runs left to right, so the i++ of the first type reads names[0], that of the
    // second names[1], and so on. The array length is tied to the number of types: one name too
    // many does not compile, while one too few leaves a null pointer in the last slot.
    size_t i = 0;
    (FrameworkClass<T>(env, names[i++]), ...);
}

// An outcome event of the entity manager, for Vesk.LuaCallStatic.AddEvent: its id as a constant.
template <class T>
LuaClass<T> EntityEvent(LuaEnv& env, const char* path) {
    // EventId() is called once, at registration, and its result is stored as a constant on the
    // class. A script can therefore name the event before any record of it exists. The LuaClass is
    // returned by value so that the caller can go on chaining the record's own properties.
    return LuaClass<T>(env, path).Constant("EventId", T::EventId());
}

// A network event record; its channel as the bound channel class.
template <class T>
LuaClass<T> NetworkEvent(LuaEnv& env, const char* path) {
    // The cast shares ownership with the record's pointer, so the channel stays alive while the
    // result is held. It gives a null pointer when the record has no channel, or has one that does
    // not derive from NetworkChannelBase. Unlike EntityEvent, this helper adds no EventId
    // constant.
    return LuaClass<T>(env, path).Property(
        "NetworkChannel", [](T& e) { return std::dynamic_pointer_cast<NetworkChannelBase>(e.NetworkChannel); });
}

// A format argument from Lua as text (numbers as Lua would print them, nil as "").
std::string AnyText(const std::any& v) {
    // The pointer form of any_cast returns null on a mismatch instead of throwing, which is what
    // lets these tests follow one another. It matches the exact stored type only: an any holding a
    // plain int or a float passes every test here and ends as "".
    if (auto* s = std::any_cast<std::string>(&v)) return *s;
    // Integers have their own branch so that large values keep all their digits. 9007199254740993
    // prints exactly here, but as a double it would first be rounded to 9007199254740992.
    if (auto* i = std::any_cast<int64_t>(&v)) return std::to_string(*i);
    // fmt writes the shortest digits that read back as the same double, so 0.1 gives "0.1".
    // std::to_string would give "0.100000".
    if (auto* d = std::any_cast<double>(&v)) return fmt::format("{}", *d);
    if (auto* b = std::any_cast<bool>(&v)) return *b ? "true" : "false";
    // A value that is still a reference into Lua has no C++ type to format, so the reference makes
    // the text itself.
    if (auto* r = std::any_cast<LuaRef>(&v)) return r->ToString();
    // Reached by an empty any as well as by every type not tested above. An argument that cannot
    // be formatted thus becomes empty text and raises no error.
    return "";
}

// ---- components ----

void BindFrameworkComponent(LuaEnv& env) {
    // Registers the shared component class with Engine::Component as its parent. LuaComponent's
    // binding names this class as its own base in turn, which makes a chain of three.
    LuaClass<FrameworkComponent>(env, "Vesk.Framework.FrameworkComponent").Base<Engine::Component>();
}

// FrameRate and GameSpeed go through accessor functions in both directions, while
// EditorResourceMode is bound as the data member itself, so no BaseComponent function sees that
// access. IsGamePaused and IsNormalGameSpeed have getters only: a script changes those states
// through PauseGame, ResumeGame, ResetNormalGameSpeed or GameSpeed.
void BindBaseComponent(LuaEnv& env) {
    FrameworkClass<BaseComponent>(env, "BaseComponent")
        .Field("EditorResourceMode", &BaseComponent::EditorResourceMode)
        .Property("FrameRate", &BaseComponent::FrameRate, &BaseComponent::SetFrameRate)
        .Property("GameSpeed", &BaseComponent::GameSpeed, &BaseComponent::SetGameSpeed)
        .Property("IsGamePaused", &BaseComponent::IsGamePaused)
        .Property("IsNormalGameSpeed", &BaseComponent::IsNormalGameSpeed)
        .Method("PauseGame", &BaseComponent::PauseGame)
        .Method("ResumeGame", &BaseComponent::ResumeGame)
        .Method("ResetNormalGameSpeed", &BaseComponent::ResetNormalGameSpeed);
}

// The only debugger window Lua makes is the boot folder's language window.
void BindDebuggerComponent(LuaEnv& env) {
    // The lambda names the concrete window class as its parameter, so that is the type the
    // argument is read as. The conversion to whatever RegisterDebuggerWindow accepts then happens
    // in C++.
    FrameworkClass<DebuggerComponent>(env, "DebuggerComponent")
        .Method("RegisterDebuggerWindow",
                [](DebuggerComponent& d, const std::string& path, std::shared_ptr<ChangeLanguageDebuggerWindow> w) {
                    // The shared pointer arrives by value and is moved on, which hands this call's
                    // share of the window to the component without another count change.
                    return d.RegisterDebuggerWindow(path, std::move(w));
                })
        .Method("SelectDebuggerWindow", &DebuggerComponent::SelectDebuggerWindow)
        .Field("ActiveWindow", &DebuggerComponent::ActiveWindow);
}

// Where several lambdas follow one name, they are the argument lists that name accepts:
// GetEntity(7) looks up by id, GetEntity("x") by asset name. The lambdas are also needed because a
// bare member pointer to an overloaded function would be ambiguous. Functions with one signature
// are bound directly.
void BindEntityComponent(LuaEnv& env) {
    FrameworkClass<EntityComponent>(env, "EntityComponent")
        .Property("EntityCount", &EntityComponent::EntityCount)
        .Property("EntityGroupCount", &EntityComponent::EntityGroupCount)
        .Method("HasEntityGroup", &EntityComponent::HasEntityGroup)
        .Method("GetEntityGroup", &EntityComponent::GetEntityGroup)
        .Method("GetAllEntityGroups", &EntityComponent::GetAllEntityGroups)
        .Method(
            "AddEntityGroup",
            [](EntityComponent& c, const std::string& name, float interval, int capacity, float expire, int priority) {
                // The braces fill the group's settings by position, so the order must stay name,
                // interval, capacity, expire, priority. AddEntityGroup("g", 60, 16, 30, 0) gives
                // interval 60, capacity 16, expire 30 and priority 0. Swapping the two floats, or
                // the two ints, would still compile and silently change the meaning.
                return c.AddEntityGroup({name, interval, capacity, expire, priority});
            })
        .Method(
            "HasEntity", [](EntityComponent& c, int id) { return c.HasEntity(id); },
            [](EntityComponent& c, const std::string& asset) { return c.HasEntity(asset); })
        .Method(
            "GetEntity", [](EntityComponent& c, int id) { return c.GetEntity(id); },
            [](EntityComponent& c, const std::string& asset) { return c.GetEntity(asset); })
        .Method("GetEntities", &EntityComponent::GetEntities)
        .Method("GetAllLoadedEntities", &EntityComponent::GetAllLoadedEntities)
        .Method("GetAllLoadingEntityIds", &EntityComponent::GetAllLoadingEntityIds)
        .Method("IsLoadingEntity", &EntityComponent::IsLoadingEntity)
        .Method("IsValidEntity", &EntityComponent::IsValidEntity)
        .Method(
            "HideEntity", [](EntityComponent& c, int id) { return c.HideEntity(id); },
            [](EntityComponent& c, int id, const std::any& ud) { return c.HideEntity(id, ud); })
        .Method(
            "HideAllLoadedEntities", [](EntityComponent& c) { c.HideAllLoadedEntities(); },
            [](EntityComponent& c, const std::any& ud) { c.HideAllLoadedEntities(ud); })
        .Method("HideAllLoadingEntities", &EntityComponent::HideAllLoadingEntities)
        .Method("GetParentEntity", &EntityComponent::GetParentEntity)
        .Method("GetChildEntities", &EntityComponent::GetChildEntities)
        .Method(
            "AttachEntity", [](EntityComponent& c, int child, int parent) { return c.AttachEntity(child, parent); },
            [](EntityComponent& c, int child, int parent, const std::string& path) {
                // Each longer form adds one argument at the end, so the third one is always the
                // path. A script cannot give user data alone as the third argument.
                return c.AttachEntity(child, parent, path);
            },
            [](EntityComponent& c, int child, int parent, const std::string& path, const std::any& ud) {
                // User data is accepted only together with a path: AttachEntity(5, 2, "hand",
                // data) reaches this form with child 5 and parent 2. The child comes first in all
                // three forms.
                return c.AttachEntity(child, parent, path, ud);
            })
        .Method(
            "DetachEntity", [](EntityComponent& c, int child) { return c.DetachEntity(child); },
            [](EntityComponent& c, int child, const std::any& ud) { return c.DetachEntity(child, ud); })
        .Method("DetachChildEntities", [](EntityComponent& c, int parent) { c.DetachChildEntities(parent); });
}

// Only the number is readable on this class. Subscribing is not bound here; scripts use the
// functions of Vesk.LuaCallStatic for that.
void BindEventComponent(LuaEnv& env) {
    FrameworkClass<EventComponent>(env, "EventComponent").Method("Count", &EventComponent::Count);
}

// What the game needs of the localization service: its language and formatted texts.
void BindLocalizationComponent(LuaEnv& env) {
    // The language crosses to Lua as a name in both directions: the getter turns the enum value
    // into text, and the setter parses text back. A script never handles the enum itself.
    FrameworkClass<LocalizationComponent>(env, "LocalizationComponent")
        .Property(
            "Language", [](LocalizationComponent& l) { return std::string(Framework::ToString(l.GetLanguage())); },
            [](LocalizationComponent& l, const std::string& name) {
                // The name is parsed before anything is changed. An unknown one throws here, so
                // the language in use stays as it was.
                auto language = Framework::ParseLanguage(name);
                if (!language) throw std::invalid_argument("unknown language '" + name + "'");
                l.SetLanguage(*language);
            })
        .Property("DictionaryCount", &LocalizationComponent::DictionaryCount)
        .Method("HasRawString", &LocalizationComponent::HasRawString)
        .Method("GetRawString", &LocalizationComponent::GetRawString)
        .Method("ParseData", [](LocalizationComponent& l, const std::string& text) { return l.ParseData(text); })
        .Method(
            "GetString", [](LocalizationComponent& l, const std::string& key) { return l.GetStringWithArgs(key, {}); },
            [](LocalizationComponent& l, const std::string& key, std::any a) {
                // The arguments are taken as std::any so that a script can mix strings, numbers
                // and booleans. They are all turned into text here, so the service receives
                // nothing but strings and number formatting is decided by AnyText alone.
                return l.GetStringWithArgs(key, {AnyText(a)});
            },
            [](LocalizationComponent& l, const std::string& key, std::any a, std::any b) {
                // The order of the list is the order of the arguments. An int64_t 3 and a true
                // arrive as {"3", "true"}.
                return l.GetStringWithArgs(key, {AnyText(a), AnyText(b)});
            },
            [](LocalizationComponent& l, const std::string& key, std::any a, std::any b, std::any c) {
                // Three is the largest number of format arguments offered to Lua. A text that
                // needs a fourth requires another form here.
                return l.GetStringWithArgs(key, {AnyText(a), AnyText(b), AnyText(c)});
            });
}

// The channel calls identify a channel by name, and the count is cast to int64_t so that it
// arrives as a signed Lua integer. Creating one needs a NetworkChannelHelper made beforehand,
// which is passed in as a shared pointer.
void BindNetworkComponent(LuaEnv& env) {
    FrameworkClass<NetworkComponent>(env, "NetworkComponent")
        .Property("NetworkChannelCount",
                  [](NetworkComponent& n) { return static_cast<int64_t>(n.NetworkChannelCount()); })
        .Method("HasNetworkChannel",
                [](NetworkComponent& n, const std::string& name) { return n.HasNetworkChannel(name); })
        .Method("GetNetworkChannel",
                [](NetworkComponent& n, const std::string& name) { return n.GetNetworkChannel(name); })
        .Method("DestroyNetworkChannel",
                [](NetworkComponent& n, const std::string& name) { return n.DestroyNetworkChannel(name); })
        .Method("CreateNetworkChannel", [](NetworkComponent& n, const std::string& name, int kind,
                                           std::shared_ptr<NetworkChannelHelper> helper) {
            // Lua passes the service type as a number. It must be the value of one of the
            // enumerators listed in BindServiceType, because the cast accepts any int without
            // checking it. The helper is moved, so this call keeps no share of it.
            return n.CreateNetworkChannel(name, static_cast<ServiceType>(kind), std::move(helper));
        });
}

// This is the view over all pools, where a pool is addressed by name. Reading or changing the
// settings of one pool goes through the object that GetObjectPool returns, bound in
// BindObjectPoolBase.
void BindObjectPoolComponent(LuaEnv& env) {
    FrameworkClass<ObjectPoolComponent>(env, "ObjectPoolComponent")
        .Property("Count", [](ObjectPoolComponent& c) { return static_cast<int64_t>(c.Count()); })
        .Method("HasObjectPool", &ObjectPoolComponent::HasObjectPool)
        .Method("GetObjectPool", [](ObjectPoolComponent& c, const std::string& n) { return c.GetObjectPool(n); })
        .Method("GetAllObjectPools", &ObjectPoolComponent::GetAllObjectPools)
        .Method("DestroyObjectPool", &ObjectPoolComponent::DestroyObjectPool)
        .Method("Release", &ObjectPoolComponent::Release)
        .Method("ReleaseAllUnused", &ObjectPoolComponent::ReleaseAllUnused);
}

// The depth, pause and form count calls look the group up by name each time, so Lua never holds a
// pointer to a group that it could keep too long. Forms are addressed by id or by asset name.
// RefocusUIForm takes an id and first resolves it to the form, because the component's own
// function wants the form itself.
void BindUIComponent(LuaEnv& env) {
    FrameworkClass<UIComponent>(env, "UIComponent")
        .Method("AddUIGroup", [](UIComponent& ui, const std::string& name,
                                 std::optional<int> depth) { return ui.AddUIGroup(name, depth.value_or(0)); })
        .Method("HasUIGroup", &UIComponent::HasUIGroup)
        .Method("GetUIGroupDepth",
                [](UIComponent& ui, const std::string& name) -> std::optional<int> {
                    // A missing group gives an empty optional and not 0, since 0 is a real depth:
                    // it is what AddUIGroup uses when the script leaves the depth out.
                    if (auto* g = ui.GetUIGroup(name)) return g->Depth();
                    return std::nullopt;
                })
        .Method("SetUIGroupDepth",
                [](UIComponent& ui, const std::string& name, int depth) {
                    // An unknown group name is ignored without an error, and the script gets no
                    // result that would tell it. SetUIGroupPause behaves the same way. HasUIGroup
                    // answers the question beforehand.
                    if (auto* g = ui.GetUIGroup(name)) g->SetDepth(depth);
                })
        .Method("SetUIGroupPause",
                [](UIComponent& ui, const std::string& name, bool pause) {
                    if (auto* g = ui.GetUIGroup(name)) g->SetPause(pause);
                })
        .Method("GetUIGroupFormCount",
                [](UIComponent& ui, const std::string& name) {
                    // An unknown group counts as 0 forms, so the result alone does not tell a
                    // missing group from an empty one.
                    auto* g = ui.GetUIGroup(name);
                    return g ? g->UIFormCount() : 0;
                })
        .Method("OpenUIForm",
                [](UIComponent& ui, const std::string& asset, const std::string& group, std::optional<int> priority,
                   std::optional<bool> pause, std::any userData) {
                    // An omitted priority becomes 0 and an omitted pause becomes false, so
                    // OpenUIForm("Menu", "Main") opens asset "Menu" in group "Main" with 0 and
                    // false. Because these are positional, a script that wants to give user data
                    // has to fill the two places before it, with nil if it wants the defaults.
                    return ui.OpenUIForm(asset, group, priority.value_or(0), pause.value_or(false), userData);
                })
        .Method("CloseUIForm",
                [](UIComponent& ui, int serialId, std::any userData) { ui.CloseUIForm(serialId, userData); })
        .Method("RefocusUIForm", [](UIComponent& ui, int serialId,
                                    std::any userData) { ui.RefocusUIForm(ui.GetUIForm(serialId), userData); })
        .Method("IsLoadingUIForm", &UIComponent::IsLoadingUIForm)
        .Method(
            "HasUIForm", [](UIComponent& ui, int id) { return ui.HasUIForm(id); },
            [](UIComponent& ui, const std::string& asset) { return ui.HasUIForm(asset); })
        .Method(
            "GetUIForm", [](UIComponent& ui, int id) { return ui.GetUIForm(id); },
            [](UIComponent& ui, const std::string& asset) { return ui.GetUIForm(asset); })
        .Method("CloseAllLoadedUIForms", [](UIComponent& ui) { ui.CloseAllLoadedUIForms(); });
}

// The framework's stand-ins that offer scripts nothing yet: their classes, so that the registry's
// getters return typed handles.
void BindPlainComponents(LuaEnv& env) {
    // Types and names are two parallel lists, matched by position: the third type,
    // DataTableComponent, gets the third name. The compiler does not compare them, so a name out
    // of place would register a class under another one's name. Add to both lists at the same
    // position.
    PlainComponents<ConfigComponent, DataNodeComponent, DataTableComponent, FileSystemComponent, FsmComponent,
                    SceneComponent>(env, {"ConfigComponent", "DataNodeComponent", "DataTableComponent",
                                          "FileSystemComponent", "FsmComponent", "SceneComponent"});
}

// ---- UI ----

void BindUIFormLogic(LuaEnv& env) {
    // Visible is the one writable property here, and its setter is SetFormVisible, not a function
    // named after the property. Name can only be read, while EntityLogic lets a script set it.
    LuaClass<UIFormLogic>(env, "Vesk.Framework.UIFormLogic")
        .Base<Engine::Component>()
        .Property("Name", &UIFormLogic::Name)
        .Property("Available", &UIFormLogic::Available)
        .Property("Visible", &UIFormLogic::Visible, &UIFormLogic::SetFormVisible)
        .Property("UIForm", &UIFormLogic::GetUIForm);
}

// Lua gets the name of the form's group but not the group. UIGroupName tests the pointer first and
// gives an empty string for a form that is in no group, so reading it is valid in that state too.
// All properties are read-only; changes go through UIComponent.
void BindUIForm(LuaEnv& env) {
    LuaClass<UIForm>(env, "Vesk.Framework.UIForm")
        .Base<Engine::Component>()
        .Property("SerialId", &UIForm::SerialId)
        .Property("UIFormAssetName", &UIForm::UIFormAssetName)
        .Property("DepthInUIGroup", &UIForm::DepthInUIGroup)
        .Property("PauseCoveredUIForm", &UIForm::PauseCoveredUIForm)
        .Property("Logic", &UIForm::Logic)
        .Property("UIGroupName", [](UIForm& f) { return f.GetUIGroup() ? f.GetUIGroup()->Name() : std::string(); });
}

// ---- entities and object pools ----

void BindEntityLogic(LuaEnv& env) {
    LuaClass<EntityLogic>(env, "Vesk.Framework.EntityLogic")
        .Base<Engine::Component>()
        .Property("Entity", &EntityLogic::GetEntity)
        .Property("Id", &EntityLogic::Id)
        .Property(
            "Name", [](EntityLogic& l) { return l.Name(); }, [](EntityLogic& l, std::string n) { l.SetName(n); })
        .Property("Available", &EntityLogic::Available)
        .Property("Visible", &EntityLogic::Visible, &EntityLogic::SetVisible);
}

// No base class is named here, unlike for UIForm, so the game object is offered as a property of
// its own. That is the way from an entity to its engine object. Nothing on this class can be
// written.
void BindFrameworkEntity(LuaEnv& env) {
    LuaClass<Entity>(env, "Vesk.Framework.Entity")
        .Property("gameObject", &Entity::gameObject)
        .Property("Id", &Entity::Id)
        .Property("EntityAssetName", [](Entity& e) { return e.EntityAssetName(); })
        .Property("EntityGroup", &Entity::GetEntityGroup)
        .Property("Logic", &Entity::Logic)
        .Property("Priority", &Entity::Priority);
}

// The four instance settings correspond to the numbers given to AddEntityGroup and can be changed
// here after the group was made, each through its setter. The name and the two counts have no
// setter.
void BindEntityGroup(LuaEnv& env) {
    LuaClass<EntityGroup>(env, "Vesk.Framework.EntityGroup")
        .Property("Name", [](EntityGroup& g) { return g.Name(); })
        .Property("InstanceAutoReleaseInterval", &EntityGroup::InstanceAutoReleaseInterval,
                  &EntityGroup::SetInstanceAutoReleaseInterval)
        .Property("InstanceCapacity", &EntityGroup::InstanceCapacity, &EntityGroup::SetInstanceCapacity)
        .Property("InstanceExpireTime", &EntityGroup::InstanceExpireTime, &EntityGroup::SetInstanceExpireTime)
        .Property("InstancePriority", &EntityGroup::InstancePriority, &EntityGroup::SetInstancePriority)
        .Property("EntityCount", &EntityGroup::EntityCount)
        .Property("InstanceCount", &EntityGroup::InstanceCount)
        .Method("HasEntity", &EntityGroup::HasEntity)
        .Method("GetAllEntities", &EntityGroup::GetAllEntities);
}

// Capacity and ExpireTime are written through setters, whereas AutoReleaseInterval and Priority
// are plain data members. If a write to one of those two ever needs to trigger work, its Field has
// to become a Property. Release is offered in two forms, with and without a count.
void BindObjectPoolBase(LuaEnv& env) {
    LuaClass<ObjectPoolBase>(env, "Vesk.Framework.ObjectPoolBase")
        .Property("Name", [](ObjectPoolBase& p) { return p.Name(); })
        .Property("AllowMultiSpawn", &ObjectPoolBase::AllowMultiSpawn)
        .Field("AutoReleaseInterval", &ObjectPoolBase::AutoReleaseInterval)
        .Property("Capacity", &ObjectPoolBase::Capacity, &ObjectPoolBase::SetCapacity)
        .Property("ExpireTime", &ObjectPoolBase::ExpireTime, &ObjectPoolBase::SetExpireTime)
        .Field("Priority", &ObjectPoolBase::Priority)
        .Property("Count", &ObjectPoolBase::Count)
        .Property("CanReleaseCount", &ObjectPoolBase::CanReleaseCount)
        .Method(
            "Release", [](ObjectPoolBase& p) { p.Release(); }, [](ObjectPoolBase& p, int n) { p.Release(n); })
        .Method("ReleaseAllUnused", &ObjectPoolBase::ReleaseAllUnused);
}

// The record names the logic type and the id but not the asset. A script that needs the asset name
// can pass the id to GetEntity and read EntityAssetName there.
void BindShowEntitySuccessEventArgs(LuaEnv& env) {
    using E = ShowEntitySuccessEventArgs;
    EntityEvent<E>(env, "Vesk.Framework.ShowEntitySuccessEventArgs")
        .Property("EntityLogicTypeName", &E::EntityLogicTypeName)
        .Property("EntityId", &E::EntityId)
        .Property("Duration", &E::Duration)
        .Property("UserData", &E::UserData);
}

// This record carries the asset and group names itself, next to the error text, so a handler can
// report the failure without looking up an entity.
void BindShowEntityFailureEventArgs(LuaEnv& env) {
    using E = ShowEntityFailureEventArgs;
    EntityEvent<E>(env, "Vesk.Framework.ShowEntityFailureEventArgs")
        .Property("EntityId", &E::EntityId)
        .Property("EntityAssetName", &E::EntityAssetName)
        .Property("EntityGroupName", &E::EntityGroupName)
        .Property("ErrorMessage", &E::ErrorMessage)
        .Property("UserData", &E::UserData);
}

// Carries no user data, so a handler matches progress to its own request by EntityId.
void BindShowEntityUpdateEventArgs(LuaEnv& env) {
    using E = ShowEntityUpdateEventArgs;
    EntityEvent<E>(env, "Vesk.Framework.ShowEntityUpdateEventArgs")
        .Property("EntityId", &E::EntityId)
        .Property("Progress", &E::Progress);
}

// As with the progress event, EntityId is the only link back to the request; the other value names
// one dependency.
void BindShowEntityDependencyAssetEventArgs(LuaEnv& env) {
    using E = ShowEntityDependencyAssetEventArgs;
    EntityEvent<E>(env, "Vesk.Framework.ShowEntityDependencyAssetEventArgs")
        .Property("EntityId", &E::EntityId)
        .Property("DependencyAssetName", &E::DependencyAssetName);
}

// Gives the asset name along with the id, so a handler need not ask the component for the entity
// to learn what was hidden.
void BindHideEntityCompleteEventArgs(LuaEnv& env) {
    using E = HideEntityCompleteEventArgs;
    EntityEvent<E>(env, "Vesk.Framework.HideEntityCompleteEventArgs")
        .Property("EntityId", &E::EntityId)
        .Property("EntityAssetName", &E::EntityAssetName)
        .Property("UserData", &E::UserData);
}

// ---- sound, procedures, events ----

void BindSoundGroup(LuaEnv& env) {
    // Mute and Volume are separate properties with their own setters, so a script sets one without
    // naming the other.
    LuaClass<SoundGroup>(env, "Vesk.Framework.SoundGroup")
        .Property("Name", &SoundGroup::Name)
        .Property("Mute", &SoundGroup::Mute, &SoundGroup::SetMute)
        .Property("Volume", &SoundGroup::Volume, &SoundGroup::SetVolume);
}

// Data exchanged with Lua is integer only: GetData is bound to GetInt64, and the SetData lambda
// fixes the value type to int64_t. The procedure name is copied into a std::string, so the result
// does not depend on the owner's storage.
void BindProcedureOwner(LuaEnv& env) {
    LuaClass<ProcedureOwner>(env, "Vesk.Framework.ProcedureOwner")
        .Property("CurrentProcedureName", [](ProcedureOwner& o) { return std::string(o.CurrentProcedureName()); })
        .Property("CurrentProcedureTime", &ProcedureOwner::CurrentProcedureTime)
        .Method("HasData", &ProcedureOwner::HasData)
        .Method("GetData", &ProcedureOwner::GetInt64)
        .Method("SetData", [](ProcedureOwner& o, const std::string& name, int64_t v) { o.SetData(name, v); })
        .Method("RemoveData", &ProcedureOwner::RemoveData);
}

void BindGameEventArgs(LuaEnv& env) {
    LuaClass<GameEventArgs>(env, "Vesk.Framework.GameEventArgs").Property("Id", &GameEventArgs::Id);
}

// ---- network ----

void BindServiceType(LuaEnv& env) {
    // CreateNetworkChannel takes this value as a number, and the ServiceType property of a channel
    // gives the number back. The list is written by hand, so a new enumerator has no name in Lua
    // until it is added here.
    LuaEnum<ServiceType>(env, "Vesk.Framework.ServiceType",
                         {{"Tcp", ServiceType::Tcp},
                          {"TcpWithSyncReceive", ServiceType::TcpWithSyncReceive},
                          {"UDP", ServiceType::UDP},
                          {"KCP", ServiceType::KCP},
                          {"WS", ServiceType::WS},
                          {"WSS", ServiceType::WSS}});
}

void BindNetworkErrorCode(LuaEnv& env) {
    // Names for the number that NetworkErrorEventArgs gives as ErrorCode. A new enumerator must be
    // added here by hand as well.
    LuaEnum<NetworkErrorCode>(env, "Vesk.Framework.NetworkErrorCode",
                              {{"Unknown", NetworkErrorCode::Unknown},
                               {"AddressFamilyError", NetworkErrorCode::AddressFamilyError},
                               {"SocketError", NetworkErrorCode::SocketError},
                               {"ConnectError", NetworkErrorCode::ConnectError},
                               {"SendError", NetworkErrorCode::SendError},
                               {"ReceiveError", NetworkErrorCode::ReceiveError},
                               {"SerializeError", NetworkErrorCode::SerializeError},
                               {"DeserializePacketHeaderError", NetworkErrorCode::DeserializePacketHeaderError},
                               {"DeserializePacketError", NetworkErrorCode::DeserializePacketError}});
}

// The Lua name is NetworkChannel, while the C++ class is NetworkChannelBase, the type that network
// events cast their channel to. Scripts can tune the heartbeat interval and whether received
// packets reset the elapsed time; the counters are read-only. User data can be given to Connect
// but not to ConnectByDomain.
void BindNetworkChannel(LuaEnv& env) {
    LuaClass<NetworkChannelBase>(env, "Vesk.Framework.NetworkChannel")
        .Property("Name", [](NetworkChannelBase& c) { return c.Name(); })
        .Property("ServiceType", [](NetworkChannelBase& c) { return static_cast<int64_t>(c.GetServiceType()); })
        .Property("Connected", [](NetworkChannelBase& c) { return c.Connected(); })
        .Property("SentPacketCount", [](NetworkChannelBase& c) { return c.SentPacketCount(); })
        .Property("ReceivedPacketCount", [](NetworkChannelBase& c) { return c.ReceivedPacketCount(); })
        .Property("MissHeartBeatCount", [](NetworkChannelBase& c) { return c.MissHeartBeatCount(); })
        .Property("HeartBeatElapseSeconds", [](NetworkChannelBase& c) { return c.HeartBeatElapseSeconds(); })
        .Property(
            "HeartBeatInterval", [](NetworkChannelBase& c) { return c.HeartBeatInterval(); },
            [](NetworkChannelBase& c, float v) { c.SetHeartBeatInterval(v); })
        .Property(
            "ResetHeartBeatElapseSecondsWhenReceivePacket",
            [](NetworkChannelBase& c) { return c.ResetHeartBeatElapseSecondsWhenReceivePacket(); },
            [](NetworkChannelBase& c, bool v) { c.SetResetHeartBeatElapseSecondsWhenReceivePacket(v); })
        .Method(
            "Connect", [](NetworkChannelBase& c, const std::string& ip, int port) { c.Connect(ip, port); },
            [](NetworkChannelBase& c, const std::string& ip, int port, std::any userData) {
                // The any was taken by value, so it can be moved on and its content is not copied
                // a second time.
                c.Connect(ip, port, std::move(userData));
            })
        .Method("ConnectByDomain",
                [](NetworkChannelBase& c, const std::string& domain, int port) { c.ConnectByDomain(domain, port); })
        .Method("Close", [](NetworkChannelBase& c) { c.Close(); });
}

void BindNetworkConnectedEventArgs(LuaEnv& env) {
    using E = NetworkConnectedEventArgs;
    NetworkEvent<E>(env, "Vesk.Framework.NetworkConnectedEventArgs").Property("UserData", &E::UserData);
}

// The channel is all this record offers. NetworkEvent has registered it by the time it returns, so
// the returned LuaClass can be dropped without a closing call.
void BindNetworkClosedEventArgs(LuaEnv& env) {
    NetworkEvent<NetworkClosedEventArgs>(env, "Vesk.Framework.NetworkClosedEventArgs");
}

void BindNetworkMissHeartBeatEventArgs(LuaEnv& env) {
    using E = NetworkMissHeartBeatEventArgs;
    NetworkEvent<E>(env, "Vesk.Framework.NetworkMissHeartBeatEventArgs").Property("MissCount", &E::MissCount);
}

void BindNetworkErrorEventArgs(LuaEnv& env) {
    using E = NetworkErrorEventArgs;
    // The error code is cast to a number to be compared with the NetworkErrorCode values, while
    // SocketErrorCode is passed on in its own type.
    NetworkEvent<E>(env, "Vesk.Framework.NetworkErrorEventArgs")
        .Property("ErrorCode", [](E& e) { return static_cast<int64_t>(e.ErrorCode); })
        .Property("SocketErrorCode", &E::SocketErrorCode)
        .Property("ErrorMessage", &E::ErrorMessage);
}

void BindNetworkCustomErrorEventArgs(LuaEnv& env) {
    using E = NetworkCustomErrorEventArgs;
    NetworkEvent<E>(env, "Vesk.Framework.NetworkCustomErrorEventArgs").Property("CustomErrorData", &E::CustomErrorData);
}

}  // namespace

// The only function here visible to other source files; the binders are local to this one. A new
// binder has no effect until it is added to this list. FrameworkComponent stands first, ahead of
// the component classes.
void BindFramework(LuaEnv& env) {
    RegisterAll(env, {BindFrameworkComponent,
                      BindBaseComponent,
                      BindDebuggerComponent,
                      BindEntityComponent,
                      BindEventComponent,
                      BindLocalizationComponent,
                      BindNetworkComponent,
                      BindObjectPoolComponent,
                      BindUIComponent,
                      BindPlainComponents,
                      BindUIFormLogic,
                      BindUIForm,
                      BindEntityLogic,
                      BindFrameworkEntity,
                      BindEntityGroup,
                      BindObjectPoolBase,
                      BindShowEntitySuccessEventArgs,
                      BindShowEntityFailureEventArgs,
                      BindShowEntityUpdateEventArgs,
                      BindShowEntityDependencyAssetEventArgs,
                      BindHideEntityCompleteEventArgs,
                      BindSoundGroup,
                      BindProcedureOwner,
                      BindGameEventArgs,
                      BindServiceType,
                      BindNetworkErrorCode,
                      BindNetworkChannel,
                      BindNetworkConnectedEventArgs,
                      BindNetworkClosedEventArgs,
                      BindNetworkMissHeartBeatEventArgs,
                      BindNetworkErrorEventArgs,
                      BindNetworkCustomErrorEventArgs});
}

}  // namespace Vesk
