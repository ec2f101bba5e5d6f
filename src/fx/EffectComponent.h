#pragma once
#include <memory>
#include <vector>

#include "framework/FrameworkComponent.h"
#include "fx/Effect.h"

namespace Vesk {

// Creates the scripts' effects, advances them once per frame and destroys the finished ones.
class EffectComponent : public Framework::FrameworkComponent {
public:
    static inline const std::string EffectGroup = "Effect";

    // Live effects in creation order; the component owns them.
    std::vector<std::shared_ptr<Effect>> mEffects;

    // Puts the effect in the "Effect" group and requests it.
    std::shared_ptr<Effect> Create(const std::shared_ptr<Effect::EffConfig>& cfg);
    // Asks the effect to end; the per-frame pass destroys it once it reports finished.
    void Delete(const std::shared_ptr<Effect>& eff, bool rightnow = true);
    void PauseAll();
    void ResumeAll();
    // Destroys every effect now, first to last.
    void Clear();
    size_t Count() const { return mEffects.size(); }

    void Update() override;
    void OnDestroy() override;
    void OnApplicationQuit() override;

private:
    bool m_Quit = false;
};

}  // namespace Vesk
