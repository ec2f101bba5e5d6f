// The lua folder's entities and their bridge to the entity manager as Lua sees them.
#include "engine/Math.h"
#include "lua/CEntity.h"
#include "lua/EntityExtension.h"
#include "lua/LuaEntityLogic.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

namespace {
using Engine::Vector3;

// Binds static members only, so there is no object to create. The serial id is read anew at each
// access and has no setter. The casts are needed because the bare name ShowEntity is ambiguous
// between its overloads. The argument count and the type of the second argument tell the forms
// apart: ("a", "b", t) has a string there, ("a", 5, t) an int.
void BindEntityExtension(LuaEnv& env) {
    using Ext = EntityExtension;
    LuaStatics(env, "Vesk.EntityExtension")
        .StaticProperty("s_SerialId", [] { return Ext::s_SerialId; })
        .StaticFunction(
            "ShowEntity", static_cast<int (*)(const std::string&, const LuaTable&)>(&Ext::ShowEntity),
            static_cast<int (*)(const std::string&, const std::string&, const LuaTable&)>(&Ext::ShowEntity),
            static_cast<int (*)(const std::string&, int, const LuaTable&)>(&Ext::ShowEntity),
            static_cast<int (*)(const std::string&, const std::string&, int, const LuaTable&)>(&Ext::ShowEntity));
}

// Lua can read the mMeta table and change its contents, but has no setter to replace the table.
void BindLuaEntityLogic(LuaEnv& env) {
    LuaClass<LuaEntityLogic>(env, "Vesk.LuaEntityLogic")
        .Base<Framework::EntityLogic>()
        .Property("mMeta", [](LuaEntityLogic& l) { return l.mMeta; });
}

// Adds no members of its own to EntityLogic.
void BindCEntityLogic(LuaEnv& env) { LuaClass<CEntityLogic>(env, "Vesk.CEntityLogic").Base<Framework::EntityLogic>(); }

void BindCEntity(LuaEnv& env) {
    // Instances come from CEntity::New. The mCfg and mUnit properties have getters only, while mId
    // is a plain field. Where a world flag can be omitted it counts as false, so GetPosition()
    // equals GetPosition(false). LookAt is chosen by the argument's type, an entity or a Vector3.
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
        .Method(
            "AttachParent", [](CEntity& e, const std::shared_ptr<CEntity>& p) { return e.AttachParent(p, "", {}); },
            [](CEntity& e, const std::shared_ptr<CEntity>& p, const std::string& path) {
                // Without user data an empty std::any is passed; the shortest form also passes an
                // empty path.
                return e.AttachParent(p, path, {});
            },
            [](CEntity& e, const std::shared_ptr<CEntity>& p, const std::string& path, const std::any& ud) {
                // The user data travels as std::any, so the binding does not restrict its type.
                return e.AttachParent(p, path, ud);
            })
        .Method(
            "SetParent", [](CEntity& e, const std::shared_ptr<CEntity>& p) { return e.SetParent(p, "", {}); },
            [](CEntity& e, const std::shared_ptr<CEntity>& p, const std::string& path) {
                return e.SetParent(p, path, {});
            },
            [](CEntity& e, const std::shared_ptr<CEntity>& p, const std::string& path, const std::any& ud) {
                // SetParent takes the same three argument forms as AttachParent and likewise
                // returns the C++ result to Lua.
                return e.SetParent(p, path, ud);
            })
        .Method(
            "DetachParent", [](CEntity& e) { return e.DetachParent({}); },
            [](CEntity& e, const std::any& ud) { return e.DetachParent(ud); })
        .Method("IsLoaded", &CEntity::IsLoaded)
        .Method("SetName", &CEntity::SetName)
        .Method("GetName", &CEntity::GetName)
        .Method(
            "GetPosition", [](CEntity& e) { return e.GetPosition(false); },
            [](CEntity& e, bool world) { return e.GetPosition(world); })
        .Method(
            "SetPosition", [](CEntity& e, const Vector3& p) { e.SetPosition(p, false); },
            [](CEntity& e, const Vector3& p, bool world) { e.SetPosition(p, world); })
        .Method(
            "SetEuler", [](CEntity& e, const Vector3& p) { e.SetEuler(p, false); },
            [](CEntity& e, const Vector3& p, bool world) { e.SetEuler(p, world); })
        .Method("SetScale", &CEntity::SetScale)
        .Method(
            "LookAt", [](CEntity& e, const std::shared_ptr<CEntity>& o) { e.LookAt(o); },
            [](CEntity& e, const Vector3& p) { e.LookAt(p); })
        .Method("SetActive", &CEntity::SetActive)
        .Method("IsActive", &CEntity::IsActive)
        .Method("IsDestroyed", &CEntity::IsDestroyed)
        .Property("gameObject", &CEntity::GetGameObject);
}

void BindCEntityConfig(LuaEnv& env) {
    using Cfg = CEntity::Config;
    // Create builds the configuration and its fields can then be set one by one. Lua keys are
    // case-sensitive, so note that parent is lower case while its neighbours, such as Asset and
    // Pos, are capitalised.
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
    // A new binder in this namespace takes effect only once it is added to this list.
    RegisterAll(env, {BindEntityExtension, BindLuaEntityLogic, BindCEntityLogic, BindCEntity, BindCEntityConfig});
}

}  // namespace Vesk
