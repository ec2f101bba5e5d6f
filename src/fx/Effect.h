#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lua/CEntity.h"

namespace Vesk::Engine {
class ParticleSystem;
}

namespace Vesk {

// A particle effect in the world: an entity whose scene object holds particle systems. A one-shot
// effect ends once its longest visible, emitting system (start delay + start lifetime) has run,
// or after a longer custom duration; a looping effect lives until deleted, then fades that long.
class Effect : public CEntity {
public:
    class EffConfig : public CEntity::Config {
    public:
        std::string Name;                 // object name given at show, when set
        std::shared_ptr<CEntity> Parent;  // attached to it at show, when set
        std::function<void()> OnStop;     // when the effect is destroyed, whatever the reason
        float CustomDuration = 0.0f;      // lower bound of the duration; loops must set it
        int32_t Layer = 0;                // render layer of the visible systems; 0 keeps them

        void Clear() override;
        static std::shared_ptr<EffConfig> Create() { return AcquireShared<EffConfig>(); }
    };

    std::shared_ptr<EffConfig> mEffCfg;
    // Particle systems are components of the effect's scene object: weak, so a destroyed
    // object cannot leave a dangling pointer behind.
    std::vector<std::weak_ptr<Engine::ParticleSystem>> mParticleSystems;
    bool mHasParticleSystems = false;  // collected (mParticleSystems is "null" until then)
    std::vector<bool> mEnableParticleSystems;
    bool mPause = false;
    float mDuration = 0.0f;
    bool mIsLoop = false;
    float mCurTime = 0.0f;
    bool mIsDelete = false;
    bool mWaitDelete = false;

    // Makes the effect and requests its entity.
    static std::shared_ptr<Effect> New(std::shared_ptr<EffConfig> cfg);

    void OnShow(CEntityLogic* ent) override;
    // One frame of the effect's clock; true when it is finished and must be destroyed.
    bool Update();
    void DoDelete(bool rightnow);
    void Pause();
    void Resume();
    void Destroy() override;
    void _initTotalDuration();
    void _enableEmit(bool value);

protected:
    explicit Effect(std::shared_ptr<EffConfig> cfg);
    template <class Fn>
    void ForEachSystem(Fn fn) const;
    bool m_Stopping = false;  // inside OnStop: a nested Destroy is the same one
};

}  // namespace Vesk
