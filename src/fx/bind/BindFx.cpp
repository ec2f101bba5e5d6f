/*
 * Registers the effect classes with Lua and runs the other binders of the effects code. BindFx is
 * the entry point: it hands a list of binders to RegisterAll, then calls the two remaining widget
 * binders with InstallFxTemplates between them, and last connects UIPoints to the game data's UI
 * camera. The local binders cover an effect's config, the effect itself and the component that
 * manages effects.
 */
#include "fx/bind/BindFx.h"

#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "engine/ParticleSystem.h"
#include "fx/Effect.h"
#include "fx/EffectComponent.h"
#include "fx/FxTemplates.h"
#include "fx/UIPoints.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

namespace {

void BindEffConfig(LuaEnv& env) {
    using Cfg = Effect::EffConfig;
    // Creation goes through Create instead of a constructor, as it goes through New for Effect.
    LuaClass<Cfg>(env, "Vesk.Effect.EffConfig")
        .Base<CEntity::Config>()
        .Factory(&Cfg::Create)
        .Field("Name", &Cfg::Name)
        .Field("Parent", &Cfg::Parent)
        .Field("OnStop", &Cfg::OnStop)
        .Field("CustomDuration", &Cfg::CustomDuration)
        .Field("Layer", &Cfg::Layer);
}

void BindEffect(LuaEnv& env) {
    LuaClass<Effect>(env, "Vesk.Effect")
        .Base<CEntity>()
        .Factory(&Effect::New)
        .Property("mEffCfg", [](Effect& e) { return e.mEffCfg; })
        .Property("mParticleSystems",
                  [](Effect& e) -> std::optional<std::vector<Engine::ParticleSystem*>> {
                      // No value is kept apart from an empty list, which means that systems were
                      // recorded but none is left or there were none.
                      if (!e.mHasParticleSystems) return std::nullopt;
                      std::vector<Engine::ParticleSystem*> out;
                      // Destroyed systems are dropped, so a position here need not match the one
                      // in mParticleSystems: with three stored and the second gone, the third
                      // comes out in second place.
                      for (auto& w : e.mParticleSystems)
                          if (auto p = w.lock()) out.push_back(p.get());
                      return out;
                  })
        .Property("mEnableParticleSystems",
                  [](Effect& e) -> std::optional<std::vector<bool>> {
                      // The flags are returned whole, with no entries dropped for destroyed
                      // systems.
                      if (!e.mHasParticleSystems) return std::nullopt;
                      return e.mEnableParticleSystems;
                  })
        .Field("mPause", &Effect::mPause)
        .Field("mDuration", &Effect::mDuration)
        .Field("mIsLoop", &Effect::mIsLoop)
        .Field("mCurTime", &Effect::mCurTime)
        .Field("mIsDelete", &Effect::mIsDelete)
        .Field("mWaitDelete", &Effect::mWaitDelete)
        .Method("Update", &Effect::Update)
        .Method("DoDelete", &Effect::DoDelete)
        .Method("Pause", &Effect::Pause)
        .Method("Resume", &Effect::Resume)
        .Method("_initTotalDuration", &Effect::_initTotalDuration)
        .Method("_enableEmit", &Effect::_enableEmit);
}

void BindEffectComponent(LuaEnv& env) {
    // Delete is bound in two forms, so a script may leave out rightnow and EffectComponent::Delete
    // decides what that means. Count is widened to the signed 64-bit integer that Lua uses.
    LuaClass<EffectComponent>(env, "Vesk.EffectComponent")
        .Base<Framework::FrameworkComponent>()
        .Property("mEffects", [](EffectComponent& c) { return c.mEffects; })
        .Property("Count", [](EffectComponent& c) { return static_cast<int64_t>(c.Count()); })
        .Method("Create", &EffectComponent::Create)
        .Method(
            "Delete", [](EffectComponent& c, const std::shared_ptr<Effect>& e) { c.Delete(e); },
            [](EffectComponent& c, const std::shared_ptr<Effect>& e, bool rightnow) { c.Delete(e, rightnow); })
        .Method("PauseAll", &EffectComponent::PauseAll)
        .Method("ResumeAll", &EffectComponent::ResumeAll)
        .Method("Clear", &EffectComponent::Clear);
}

}  // namespace

void BindFx(LuaEnv& env) {
    // A binder missing from this list and from the calls below is not run by BindFx, and its
    // classes stay unknown to Lua.
    RegisterAll(env,
                {BindEffConfig, BindEffect, BindEffectComponent, BindLightningChain, BindDrawMultiLine,
                 BindSetImageUV2AndOutline, BindGuideMask, BindSceneSamplingAndBlur, BindReplaceMaterial, BindWidgets});
    BindWidgetsText(env);
    InstallFxTemplates();
    BindWidgetsWorld(env);
    // The UI effects convert points through the game data component's UI camera.
    UIPoints::s_UICamera = []() -> Engine::Camera* {
        // Looked up on each call instead of captured once, so game data that appears or changes
        // later is picked up. Without it the result is null: WorldToScreenPoint then passes x and
        // y through when given that camera, and TextProLinkClick falls back to the event's camera.
        auto* data = Game::GameData();
        return data ? data->UICamera.get() : nullptr;
    };
}

}  // namespace Vesk
