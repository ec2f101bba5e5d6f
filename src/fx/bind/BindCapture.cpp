/*
 * Makes scene sampling, blur and ReplaceMaterial usable from Lua; BindFx runs both functions.
 * Field entries bind members directly, while Property entries run a lambda that converts or
 * unwraps a value, and those with a single lambda have only a getter. Each Get function answers
 * null for a null object and otherwise searches with GetComponentInChildren.
 */
#include <map>

#include "engine/Animator.h"
#include "engine/GameObject.h"
#include "engine/ParticleSystem.h"
#include "engine/RenderProgram.h"
#include "engine/UI.h"
#include "fx/BlurEffect.h"
#include "fx/ReplaceMaterial.h"
#include "fx/SceneSampling.h"
#include "fx/bind/BindFx.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

using Engine::GameObject;

void BindSceneSamplingAndBlur(LuaEnv& env) {
    // As plain fields the two members can be set one by one, so a callback without a texture is
    // possible; StartSampling then returns false. SetSamplingOperation sets both together and
    // refuses a null texture.
    LuaClass<SceneSampling>(env, "Vesk.SceneSampling")
        .Base<Engine::Component>()
        .StaticFunction("Get",
                        [](GameObject* go) { return go ? go->GetComponentInChildren<SceneSampling>() : nullptr; })
        .Field("mSamplingOperate", &SceneSampling::mSamplingOperate)
        .Field("mSamplingDestationTexture", &SceneSampling::mSamplingDestationTexture)
        .Method("SetSamplingOperation", &SceneSampling::SetSamplingOperation)
        .Method("StartSampling", &SceneSampling::StartSampling);
    // mCurMaterial, mSceneSampling, mUIBGTexture and _Error have no setter, so scripts can read
    // but not replace them through these names.
    LuaClass<BlurEffect>(env, "Vesk.BlurEffect")
        .Base<Engine::Component>()
        .StaticFunction("Get", [](GameObject* go) { return go ? go->GetComponentInChildren<BlurEffect>() : nullptr; })
        .Field("mCurShader", &BlurEffect::mCurShader)
        .Property("mCurMaterial", [](BlurEffect& b) { return b.material(); })
        .Field("mRenderTexture", &BlurEffect::mRenderTexture)
        .Field("DownSampleNum", &BlurEffect::DownSampleNum)
        .Field("BlurSpreadSize", &BlurEffect::BlurSpreadSize)
        .Field("BlurIterations", &BlurEffect::BlurIterations)
        .Property("mSceneSampling", [](BlurEffect& b) { return b.mSceneSampling.get(); })
        .Property("mUIBGTexture", [](BlurEffect& b) { return b.mUIBGTexture.get(); })
        .Property("_Error", [](BlurEffect& b) { return b._Error; })
        .Method("StartBlur", &BlurEffect::StartBlur)
        .Method("StopBlur", &BlurEffect::StopBlur)
        .Method("OnSceneSamplingEnd", &BlurEffect::OnSceneSamplingEnd);
}

// Names are integers in Lua (Vesk.DummyName.WeaponDummy, Vesk.MaterialName.Invisible).
void BindReplaceMaterial(LuaEnv& env) {
    using R = ReplaceMaterial;
    // The names are written out by hand, so a new enumerator needs an entry here before scripts
    // can use it by name.
    LuaEnum<DummyName>(env, "Vesk.DummyName",
                       {{"ShootDummy", DummyName::ShootDummy},
                        {"WeaponDummy", DummyName::WeaponDummy},
                        {"AuxDummy", DummyName::AuxDummy},
                        {"AuxShootDummy", DummyName::AuxShootDummy},
                        {"ReplaceTurnTrans", DummyName::ReplaceTurnTrans},
                        {"ReplaceTurnTrans_Attack", DummyName::ReplaceTurnTrans_Attack}});
    LuaEnum<MaterialName>(env, "Vesk.MaterialName", {{"Invisible", MaterialName::Invisible}});
    // The setter casts the integer as it comes: a number without an enumerator is stored too, and
    // BuildDictionaries makes it a key like any other.
    LuaClass<R::DummyType>(env, "Vesk.ReplaceMaterial.DummyType")
        .Constructor<>()
        .Property(
            "name", [](R::DummyType& d) { return static_cast<int>(d.name); },
            [](R::DummyType& d, int v) { d.name = static_cast<DummyName>(v); })
        .Field("transform", &R::DummyType::transform);
    // The name is a string here, so it needs no conversion and binds as a field.
    LuaClass<R::AnimatorType>(env, "Vesk.ReplaceMaterial.AnimatorType")
        .Constructor<>()
        .Field("name", &R::AnimatorType::name)
        .Field("animator", &R::AnimatorType::animator);
    // Unlike the weak references in the other two entry types, material is a shared_ptr, so an
    // entry keeps its material alive.
    LuaClass<R::MaterialType>(env, "Vesk.ReplaceMaterial.MaterialType")
        .Constructor<>()
        .Property(
            "name", [](R::MaterialType& m) { return static_cast<int>(m.name); },
            [](R::MaterialType& m, int v) { m.name = static_cast<MaterialName>(v); })
        .Field("material", &R::MaterialType::material);
    // Two of the maps have enum keys and go through KeyedByInt and FromInt, because Lua uses
    // integers for them; _AnimatorList has string keys and binds directly. Changes to the lists
    // reach the maps only when BuildDictionaries is called, and that call also discards whatever a
    // script assigned to the maps.
    LuaClass<R>(env, "Vesk.ReplaceMaterial")
        .Base<Engine::Component>()
        .StaticFunction("Get", [](GameObject* go) { return go ? go->GetComponentInChildren<R>() : nullptr; })
        .Field("DummyList", &R::DummyList)
        .Field("AnimatorList", &R::AnimatorList)
        .Field("MaterialList", &R::MaterialList)
        .Field("_AnimatorList", &R::_AnimatorList)
        .Property(
            "_BindTransform", [](R& r) { return KeyedByInt(r._BindTransform); },
            [](R& r, const std::map<int64_t, std::weak_ptr<Engine::Transform>>& m) { FromInt(m, r._BindTransform); })
        .Property(
            "_MaterialList", [](R& r) { return KeyedByInt(r._MaterialList); },
            [](R& r, const std::map<int64_t, std::shared_ptr<Engine::Material>>& m) { FromInt(m, r._MaterialList); })
        .Method("BuildDictionaries", &R::BuildDictionaries);
}

}  // namespace Vesk
