// Entities, entity groups, object pools and particle systems as Lua sees them.
#include "engine/GameObject.h"
#include "engine/Math.h"
#include "engine/ParticleSystem.h"
#include "framework/EntityComponent.h"
#include "framework/EntityEvents.h"
#include "framework/ObjectPoolComponent.h"
#include "lua/CEntity.h"
#include "lua/EntityExtension.h"
#include "lua/runtime/Lua.h"
#include "lua/LuaEntityLogic.h"
#include "lua/bind/HostBindings.h"

namespace Vesk {

namespace {
using Engine::Vector3;

void BindParticles(LuaEnv& env) {
    using namespace Engine;
    LuaClass<Vector3>(env, "Vesk.Engine.Vector3")
        .Factory([]() { return std::make_shared<Vector3>(); })
        .Factory([](float x, float y, float z) { return std::make_shared<Vector3>(Vector3{x, y, z}); })
        .Field("x", &Vector3::x)
        .Field("y", &Vector3::y)
        .Field("z", &Vector3::z);
    LuaClass<MinMaxCurve>(env, "Vesk.Engine.MinMaxCurve")
        .Factory([](float c) { return std::make_shared<MinMaxCurve>(c); })
        .Factory([](float a, float b) { return std::make_shared<MinMaxCurve>(a, b); })
        .Property("mode", [](MinMaxCurve& c) { return static_cast<int>(c.mode); })
        .Field("constantMin", &MinMaxCurve::constantMin)
        .Field("constantMax", &MinMaxCurve::constantMax)
        .Property("constant", &MinMaxCurve::constant)
        .Method("Evaluate", [](MinMaxCurve& c, float t) { return c.Evaluate(t); },
                [](MinMaxCurve& c, float t, float lerp) { return c.Evaluate(t, lerp); });
    LuaClass<ParticleSystem>(env, "Vesk.Engine.ParticleSystem")
        .Base<Component>()
        .Property("loop", [](ParticleSystem& p) { return p.main.loop; }, [](ParticleSystem& p, bool v) { p.main.loop = v; })
        .Property("duration", [](ParticleSystem& p) { return p.main.duration; },
                  [](ParticleSystem& p, float v) { p.main.duration = v; })
        .Property("startDelay", [](ParticleSystem& p) { return p.main.startDelay; },
                  [](ParticleSystem& p, const MinMaxCurve& v) { p.main.startDelay = v; })
        .Property("startLifetime", [](ParticleSystem& p) { return p.main.startLifetime; },
                  [](ParticleSystem& p, const MinMaxCurve& v) { p.main.startLifetime = v; })
        .Field("emissionEnabled", &ParticleSystem::emissionEnabled)
        .Property("isPlaying", &ParticleSystem::isPlaying)
        .Property("isPaused", &ParticleSystem::isPaused)
        .Property("isStopped", &ParticleSystem::isStopped)
        .Property("isEmitting", &ParticleSystem::isEmitting)
        .Property("time", &ParticleSystem::time)
        .Method("Play", [](ParticleSystem& p) { p.Play(); }, [](ParticleSystem& p, bool c) { p.Play(c); })
        .Method("Pause", [](ParticleSystem& p) { p.Pause(); }, [](ParticleSystem& p, bool c) { p.Pause(c); })
        .Method("Stop", [](ParticleSystem& p) { p.Stop(); }, [](ParticleSystem& p, bool c) { p.Stop(c); });
    LuaClass<Material>(env, "Vesk.Engine.Material").Field("name", &Material::name).Field("renderQueue", &Material::renderQueue);
    LuaClass<ParticleSystemRenderer>(env, "Vesk.Engine.ParticleSystemRenderer")
        .Base<Component>()
        .Field("sortingOrder", &ParticleSystemRenderer::sortingOrder)
        .Field("sortingLayerName", &ParticleSystemRenderer::sortingLayerName)
        .Field("sharedMaterial", &ParticleSystemRenderer::sharedMaterial)
        .Property("material", [](ParticleSystemRenderer& r) { return r.material(); });
    LuaClass<GameObject>(env, "Vesk.Engine.GameObject")
        .Method("GetParticleSystems", [](GameObject& go) { return go.GetComponentsInChildren<ParticleSystem>(false); });
}

void BindManager(LuaEnv& env) {
    using namespace Framework;
    LuaClass<EntityLogic>(env, "Vesk.Framework.EntityLogic")
        .Base<Engine::Component>()
        .Property("Entity", &EntityLogic::GetEntity)
        .Property("Id", &EntityLogic::Id)
        .Property("Name", [](EntityLogic& l) { return l.Name(); }, [](EntityLogic& l, std::string n) { l.SetName(n); })
        .Property("Available", &EntityLogic::Available)
        .Property("Visible", &EntityLogic::Visible, &EntityLogic::SetVisible);
    LuaClass<Entity>(env, "Vesk.Framework.Entity")
        .Property("gameObject", &Entity::gameObject)
        .Property("Id", &Entity::Id)
        .Property("EntityAssetName", [](Entity& e) { return e.EntityAssetName(); })
        .Property("EntityGroup", &Entity::GetEntityGroup)
        .Property("Logic", &Entity::Logic)
        .Property("Priority", &Entity::Priority);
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
    LuaClass<EntityComponent>(env, "Vesk.Framework.EntityComponent")
        .Property("EntityCount", &EntityComponent::EntityCount)
        .Property("EntityGroupCount", &EntityComponent::EntityGroupCount)
        .Method("HasEntityGroup", &EntityComponent::HasEntityGroup)
        .Method("GetEntityGroup", &EntityComponent::GetEntityGroup)
        .Method("GetAllEntityGroups", &EntityComponent::GetAllEntityGroups)
        .Method("AddEntityGroup",
                [](EntityComponent& c, const std::string& name, float interval, int capacity, float expire, int priority) {
                    return c.AddEntityGroup({name, interval, capacity, expire, priority});
                })
        .Method("HasEntity", [](EntityComponent& c, int id) { return c.HasEntity(id); },
                [](EntityComponent& c, const std::string& asset) { return c.HasEntity(asset); })
        .Method("GetEntity", [](EntityComponent& c, int id) { return c.GetEntity(id); },
                [](EntityComponent& c, const std::string& asset) { return c.GetEntity(asset); })
        .Method("GetEntities", &EntityComponent::GetEntities)
        .Method("GetAllLoadedEntities", &EntityComponent::GetAllLoadedEntities)
        .Method("GetAllLoadingEntityIds", &EntityComponent::GetAllLoadingEntityIds)
        .Method("IsLoadingEntity", &EntityComponent::IsLoadingEntity)
        .Method("IsValidEntity", &EntityComponent::IsValidEntity)
        .Method("HideEntity", [](EntityComponent& c, int id) { return c.HideEntity(id); },
                [](EntityComponent& c, int id, const std::any& ud) { return c.HideEntity(id, ud); })
        .Method("HideAllLoadedEntities", [](EntityComponent& c) { c.HideAllLoadedEntities(); },
                [](EntityComponent& c, const std::any& ud) { c.HideAllLoadedEntities(ud); })
        .Method("HideAllLoadingEntities", &EntityComponent::HideAllLoadingEntities)
        .Method("GetParentEntity", &EntityComponent::GetParentEntity)
        .Method("GetChildEntities", &EntityComponent::GetChildEntities)
        .Method("AttachEntity", [](EntityComponent& c, int child, int parent) { return c.AttachEntity(child, parent); },
                [](EntityComponent& c, int child, int parent, const std::string& path) {
                    return c.AttachEntity(child, parent, path);
                },
                [](EntityComponent& c, int child, int parent, const std::string& path, const std::any& ud) {
                    return c.AttachEntity(child, parent, path, ud);
                })
        .Method("DetachEntity", [](EntityComponent& c, int child) { return c.DetachEntity(child); },
                [](EntityComponent& c, int child, const std::any& ud) { return c.DetachEntity(child, ud); })
        .Method("DetachChildEntities", [](EntityComponent& c, int parent) { c.DetachChildEntities(parent); });

    LuaClass<ObjectPoolBase>(env, "Vesk.Framework.ObjectPoolBase")
        .Property("Name", [](ObjectPoolBase& p) { return p.Name(); })
        .Property("AllowMultiSpawn", &ObjectPoolBase::AllowMultiSpawn)
        .Field("AutoReleaseInterval", &ObjectPoolBase::AutoReleaseInterval)
        .Property("Capacity", &ObjectPoolBase::Capacity, &ObjectPoolBase::SetCapacity)
        .Property("ExpireTime", &ObjectPoolBase::ExpireTime, &ObjectPoolBase::SetExpireTime)
        .Field("Priority", &ObjectPoolBase::Priority)
        .Property("Count", &ObjectPoolBase::Count)
        .Property("CanReleaseCount", &ObjectPoolBase::CanReleaseCount)
        .Method("Release", [](ObjectPoolBase& p) { p.Release(); }, [](ObjectPoolBase& p, int n) { p.Release(n); })
        .Method("ReleaseAllUnused", &ObjectPoolBase::ReleaseAllUnused);
    LuaClass<ObjectPoolComponent>(env, "Vesk.Framework.ObjectPoolComponent")
        .Property("Count", [](ObjectPoolComponent& c) { return static_cast<int64_t>(c.Count()); })
        .Method("HasObjectPool", &ObjectPoolComponent::HasObjectPool)
        .Method("GetObjectPool", [](ObjectPoolComponent& c, const std::string& n) { return c.GetObjectPool(n); })
        .Method("GetAllObjectPools", &ObjectPoolComponent::GetAllObjectPools)
        .Method("DestroyObjectPool", &ObjectPoolComponent::DestroyObjectPool)
        .Method("Release", &ObjectPoolComponent::Release)
        .Method("ReleaseAllUnused", &ObjectPoolComponent::ReleaseAllUnused);

    // Outcome events of the entity manager, for Vesk.LuaCallStatic.AddEvent.
    LuaClass<ShowEntitySuccessEventArgs>(env, "Vesk.Framework.ShowEntitySuccessEventArgs")
        .Constant("EventId", ShowEntitySuccessEventArgs::EventId)
        .Property("EntityLogicTypeName", [](ShowEntitySuccessEventArgs& e) { return e.EntityLogicTypeName; })
        .Property("EntityId", [](ShowEntitySuccessEventArgs& e) { return e.EntityId; })
        .Property("Duration", [](ShowEntitySuccessEventArgs& e) { return e.Duration; })
        .Property("UserData", [](ShowEntitySuccessEventArgs& e) { return e.UserData; });
    LuaClass<ShowEntityFailureEventArgs>(env, "Vesk.Framework.ShowEntityFailureEventArgs")
        .Constant("EventId", ShowEntityFailureEventArgs::EventId)
        .Property("EntityId", [](ShowEntityFailureEventArgs& e) { return e.EntityId; })
        .Property("EntityAssetName", [](ShowEntityFailureEventArgs& e) { return e.EntityAssetName; })
        .Property("EntityGroupName", [](ShowEntityFailureEventArgs& e) { return e.EntityGroupName; })
        .Property("ErrorMessage", [](ShowEntityFailureEventArgs& e) { return e.ErrorMessage; })
        .Property("UserData", [](ShowEntityFailureEventArgs& e) { return e.UserData; });
    LuaClass<ShowEntityUpdateEventArgs>(env, "Vesk.Framework.ShowEntityUpdateEventArgs")
        .Constant("EventId", ShowEntityUpdateEventArgs::EventId)
        .Property("EntityId", [](ShowEntityUpdateEventArgs& e) { return e.EntityId; })
        .Property("Progress", [](ShowEntityUpdateEventArgs& e) { return e.Progress; });
    LuaClass<ShowEntityDependencyAssetEventArgs>(env, "Vesk.Framework.ShowEntityDependencyAssetEventArgs")
        .Constant("EventId", ShowEntityDependencyAssetEventArgs::EventId)
        .Property("EntityId", [](ShowEntityDependencyAssetEventArgs& e) { return e.EntityId; })
        .Property("DependencyAssetName", [](ShowEntityDependencyAssetEventArgs& e) { return e.DependencyAssetName; });
    LuaClass<HideEntityCompleteEventArgs>(env, "Vesk.Framework.HideEntityCompleteEventArgs")
        .Constant("EventId", HideEntityCompleteEventArgs::EventId)
        .Property("EntityId", [](HideEntityCompleteEventArgs& e) { return e.EntityId; })
        .Property("EntityAssetName", [](HideEntityCompleteEventArgs& e) { return e.EntityAssetName; })
        .Property("UserData", [](HideEntityCompleteEventArgs& e) { return e.UserData; });
}

void BindBridges(LuaEnv& env) {
    using Ext = EntityExtension;
    LuaStatics(env, "Vesk.EntityExtension")
        .StaticProperty("s_SerialId", [] { return Ext::s_SerialId; })
        .StaticFunction("ShowEntity", static_cast<int (*)(const std::string&, const LuaTable&)>(&Ext::ShowEntity),
                        static_cast<int (*)(const std::string&, const std::string&, const LuaTable&)>(&Ext::ShowEntity),
                        static_cast<int (*)(const std::string&, int, const LuaTable&)>(&Ext::ShowEntity),
                        static_cast<int (*)(const std::string&, const std::string&, int, const LuaTable&)>(&Ext::ShowEntity));
    LuaClass<LuaEntityLogic>(env, "Vesk.LuaEntityLogic")
        .Base<Framework::EntityLogic>()
        .Property("mMeta", [](LuaEntityLogic& l) { return l.mMeta; });
    LuaClass<CEntityLogic>(env, "Vesk.CEntityLogic").Base<Framework::EntityLogic>();

    using Cfg = CEntity::Config;
    LuaClass<CEntity>(env, "Vesk.CEntity")
        .Factory(&CEntity::New)
        .Field("mId", &CEntity::mId)
        .Property("mCfg", [](CEntity& e) { return e.mCfg; })
        .Property("mUnit", [](CEntity& e) { return e.mUnit; })
        .Method("Destroy", &CEntity::Destroy)
        .Method("OnInit", &CEntity::OnInit)
        .Method("OnAttached", &CEntity::OnAttached)
        .Method("OnDetached", &CEntity::OnDetached)
        .Method("OnAttachTo", &CEntity::OnAttachTo)
        .Method("OnDetachFrom", &CEntity::OnDetachFrom)
        .Method("OnShow", &CEntity::OnShow)
        .Method("OnHide", &CEntity::OnHide)
        .Method("GetID", &CEntity::GetID)
        .Method("GetGroup", &CEntity::GetGroup)
        .Method("GetPriority", &CEntity::GetPriority)
        .Method("AttachParent", [](CEntity& e, const std::shared_ptr<CEntity>& p) { return e.AttachParent(p, "", {}); },
                [](CEntity& e, const std::shared_ptr<CEntity>& p, const std::string& path) {
                    return e.AttachParent(p, path, {});
                },
                [](CEntity& e, const std::shared_ptr<CEntity>& p, const std::string& path, const std::any& ud) {
                    return e.AttachParent(p, path, ud);
                })
        .Method("SetParent", [](CEntity& e, const std::shared_ptr<CEntity>& p) { return e.SetParent(p, "", {}); },
                [](CEntity& e, const std::shared_ptr<CEntity>& p, const std::string& path) {
                    return e.SetParent(p, path, {});
                },
                [](CEntity& e, const std::shared_ptr<CEntity>& p, const std::string& path, const std::any& ud) {
                    return e.SetParent(p, path, ud);
                })
        .Method("DetachParent", [](CEntity& e) { return e.DetachParent({}); },
                [](CEntity& e, const std::any& ud) { return e.DetachParent(ud); })
        .Method("IsLoaded", &CEntity::IsLoaded)
        .Method("SetName", &CEntity::SetName)
        .Method("GetName", &CEntity::GetName)
        .Method("GetPosition", [](CEntity& e) { return e.GetPosition(false); },
                [](CEntity& e, bool world) { return e.GetPosition(world); })
        .Method("SetPosition", [](CEntity& e, const Vector3& p) { e.SetPosition(p, false); },
                [](CEntity& e, const Vector3& p, bool world) { e.SetPosition(p, world); })
        .Method("SetEuler", [](CEntity& e, const Vector3& p) { e.SetEuler(p, false); },
                [](CEntity& e, const Vector3& p, bool world) { e.SetEuler(p, world); })
        .Method("SetScale", &CEntity::SetScale)
        .Method("LookAt", [](CEntity& e, const std::shared_ptr<CEntity>& o) { e.LookAt(o); },
                [](CEntity& e, const Vector3& p) { e.LookAt(p); })
        .Method("SetActive", &CEntity::SetActive)
        .Method("IsActive", &CEntity::IsActive)
        .Method("IsDestroyed", &CEntity::IsDestroyed)
        .Property("gameObject", &CEntity::GetGameObject);
    LuaClass<Cfg>(env, "Vesk.CEntity.Config")
        .Factory(&Cfg::Create)
        .Field("Asset", &Cfg::Asset)
        .Field("Group", &Cfg::Group)
        .Field("Priority", &Cfg::Priority)
        .Field("Pos", &Cfg::Pos)
        .Field("Euler", &Cfg::Euler)
        .Field("Scale", &Cfg::Scale)
        .Field("parent", &Cfg::parent)
        .Field("OnCreate", &Cfg::OnCreate)
        .Method("Clear", &Cfg::Clear);
}
}  // namespace

void BindEntity(LuaEnv& env) {
    BindParticles(env);
    BindManager(env);
    BindBridges(env);
}

}  // namespace Vesk
