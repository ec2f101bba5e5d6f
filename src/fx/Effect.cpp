/*
 * Runs a particle effect from request to teardown. New requests the entity, OnShow attaches it and
 * measures its particle systems, and Update advances a clock against that duration. DoDelete and
 * Pause set flags that Update reads, and Update merely reports the end: its caller has to call
 * Destroy, which runs the stop callback and puts the emission flags back.
 */
#include "fx/Effect.h"

#include <algorithm>
#include <exception>

#include "engine/GameObject.h"
#include "engine/ParticleSystem.h"
#include "engine/Time.h"
#include "framework/Log.h"
#include "lua/EntityExtension.h"

namespace Vesk {

using Engine::ParticleSystem;
using Engine::ParticleSystemRenderer;

void Effect::EffConfig::Clear() {
    CEntity::Config::Clear();
    Name.clear();
    Parent.reset();
    OnStop = nullptr;
    CustomDuration = 0.0f;
    Layer = 0;
}

Effect::Effect(std::shared_ptr<EffConfig> cfg) : CEntity(cfg), mEffCfg(std::move(cfg)) {}

std::shared_ptr<Effect> Effect::New(std::shared_ptr<EffConfig> cfg) {
    if (!cfg) throw std::invalid_argument("Effect needs a configuration.");
    std::shared_ptr<Effect> e(new Effect(std::move(cfg)));
    e->Request();
    return e;
}

template <class Fn>
void Effect::ForEachSystem(Fn fn) const {
    // Destroyed systems are skipped but keep their slot, so i still matches
    // mEnableParticleSystems.
    for (size_t i = 0; i < mParticleSystems.size(); ++i)
        if (auto ps = mParticleSystems[i].lock(); ps && !ps->IsDestroyed()) fn(*ps, i);
}

void Effect::_initTotalDuration() {
    if (!mUnit || !mEffCfg) return;
    Engine::GameObject* root = mUnit->gameObject();
    // The root's own systems count even while the entity is still being activated; below it,
    // only active objects.
    std::vector<ParticleSystem*> found = root->GetComponents<ParticleSystem>();
    for (auto& child : root->children()) {
        auto more = child->GetComponentsInChildren<ParticleSystem>(false);
        found.insert(found.end(), more.begin(), more.end());
    }
    mParticleSystems.clear();
    for (auto* ps : found) mParticleSystems.push_back(std::static_pointer_cast<ParticleSystem>(ps->shared_from_this()));
    mHasParticleSystems = true;
    // With no particle systems there is no length to measure, so the effect counts as looping and
    // stays until it is deleted.
    if (found.empty()) mIsLoop = true;
    mEnableParticleSystems.assign(found.size(), false);
    for (size_t i = 0; i < found.size(); ++i) {
        ParticleSystem& ps = *found[i];
        mEnableParticleSystems[i] = ps.emissionEnabled;
        auto* renderer = ps.gameObject()->GetComponent<ParticleSystemRenderer>();
        // A system without an enabled renderer stays in the list for pausing and emission, but has
        // no say in the layer, the looping or the duration.
        if (!renderer || !renderer->enabled) continue;
        if (mEffCfg->Layer != 0) ps.gameObject()->layer = mEffCfg->Layer;
        if (ps.main.loop) mIsLoop = true;
        if (ps.emissionEnabled) mDuration = std::max(mDuration, ps.MaxStartDelayPlusLifetime());
    }
    // The custom value can lengthen the effect but not shorten it: with a longest system of 2
    // seconds, a custom 3 gives 3 and a custom 1 gives 2.
    mDuration = std::max(mDuration, mEffCfg->CustomDuration);
}

void Effect::_enableEmit(bool value) {
    ForEachSystem([value](ParticleSystem& ps, size_t) { ps.emissionEnabled = value; });
}

void Effect::OnShow(CEntityLogic* ent) {
    if (!mEffCfg) return;
    if (mEffCfg->Parent) AttachParent(mEffCfg->Parent, "", {});
    CEntity::OnShow(ent);
    if (!mEffCfg) return;  // the creation callback destroyed the effect
    if (!mEffCfg->Name.empty()) SetName(mEffCfg->Name);
    _initTotalDuration();
    mCurTime = 0.0f;
    if (mIsLoop && mEffCfg->CustomDuration == 0.0f) Framework::Log::Error("loop effect need manual varify duration");
}

bool Effect::Update() {
    // Tested before the load and pause checks, so an immediate delete also ends an effect that is
    // paused or still loading.
    if (mIsDelete) return true;
    if (!IsLoaded()) {
        // A failed load leaves nothing to wait for: end it so its OnStop still runs.
        return !m_Destroyed && !EntityExtension::Manager().IsValidEntity(mId);
    }
    // A loop's clock stands still until DoDelete sets mWaitDelete, so the full mDuration is
    // counted from the delete. A loop with a duration of 2 that is deleted after a minute ends
    // about 2 seconds later.
    if (mPause || (mIsLoop && !mWaitDelete)) return false;
    mCurTime += Engine::Time::deltaTime;
    return mCurTime >= mDuration;
}

void Effect::DoDelete(bool rightnow) {
    _enableEmit(false);
    if (rightnow) {
        mIsDelete = true;
    } else if (mIsLoop) {
        mWaitDelete = true;
    } else {
        // No flag is set here: emission has stopped, and the clock ends the effect at its usual
        // time.
        Framework::Log::Warning("delete noloop effect until particles done. unnecessary operator???");
    }
}

void Effect::Pause() {
    mPause = true;
    ForEachSystem([](ParticleSystem& ps, size_t) { ps.Pause(true); });
}

void Effect::Resume() {
    mPause = false;
    ForEachSystem([](ParticleSystem& ps, size_t) { ps.Play(true); });
}

void Effect::Destroy() {
    if (m_Destroyed || m_Stopping) return;
    // The rest of the teardown runs even when the stop callback raises; the error then goes on
    // to the caller.
    std::exception_ptr stopError;
    if (mEffCfg && mEffCfg->OnStop) {
        // A copy is called, so the running function survives if the callback clears or replaces
        // the configuration.
        auto onStop = mEffCfg->OnStop;
        m_Stopping = true;
        try {
            onStop();
        } catch (...) {
            stopError = std::current_exception();
        }
        m_Stopping = false;
    }
    if (m_Destroyed) return;  // the callback destroyed the effect itself
    mEffCfg.reset();
    if (IsLoaded()) DetachParent({});
    // DoDelete may have turned emission off everywhere. The recorded flags go back while the
    // system list still exists and before the base class tears the entity down.
    ForEachSystem([this](ParticleSystem& ps, size_t i) {
        if (i < mEnableParticleSystems.size()) ps.emissionEnabled = mEnableParticleSystems[i];
    });
    mParticleSystems.clear();
    mHasParticleSystems = false;
    mEnableParticleSystems.clear();
    mPause = mIsDelete = mWaitDelete = false;
    mCurTime = 0.0f;
    CEntity::Destroy();
    if (stopError) std::rethrow_exception(stopError);
}

}  // namespace Vesk
