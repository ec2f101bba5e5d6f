/*
 * Owns the running effects and drives them: Create adds one, Delete marks it, and the per-frame
 * Update destroys and removes those that report their end. Stop callbacks run during that teardown
 * and may change the list, so the loops work on copies or recheck their index. After the
 * application quits, Create returns null and Delete and Update do nothing.
 */
#include "fx/EffectComponent.h"

#include <stdexcept>

namespace Vesk {

std::shared_ptr<Effect> EffectComponent::Create(const std::shared_ptr<Effect::EffConfig>& cfg) {
    if (m_Quit) return nullptr;
    if (!cfg) throw std::invalid_argument("EffectComponent.Create needs a configuration.");
    cfg->Group = EffectGroup;
    auto eff = Effect::New(cfg);
    mEffects.push_back(eff);
    return eff;
}

void EffectComponent::Delete(const std::shared_ptr<Effect>& eff, bool rightnow) {
    if (m_Quit) return;
    if (!eff) throw std::invalid_argument("EffectComponent.Delete needs an effect.");
    eff->DoDelete(rightnow);
}

void EffectComponent::PauseAll() {
    for (auto& e : std::vector(mEffects)) e->Pause();
}

void EffectComponent::ResumeAll() {
    for (auto& e : std::vector(mEffects)) e->Resume();
}

void EffectComponent::Clear() {
    // The list is emptied first, so an effect created by a stop callback goes into the fresh list
    // and is not destroyed by this loop.
    auto effects = std::move(mEffects);
    mEffects.clear();
    for (auto& e : effects) e->Destroy();
}

void EffectComponent::Update() {
    if (m_Quit) return;
    // Going backwards, a removal shifts only effects already visited. If the stop callback at
    // index 2 clears the list, indices 1 and 0 fail the size check and are skipped.
    for (size_t i = mEffects.size(); i-- > 0;) {
        if (i >= mEffects.size()) continue;
        // Effect::Update runs no game code, so the list cannot change under it; only a finished
        // effect is held for its teardown.
        if (!mEffects[i]->Update()) continue;
        // Declared before the guard and so released after it, which keeps the effect alive until
        // its entry has been removed.
        std::shared_ptr<Effect> eff = mEffects[i];
        // Removed even when the stop callback raises; by identity, in case the list moved.
        struct Remove {
            std::vector<std::shared_ptr<Effect>>& list;
            size_t i;
            const Effect* e;
            ~Remove() {
                if (i < list.size() && list[i].get() == e) {
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                    return;
                }
                for (auto it = list.begin(); it != list.end(); ++it)
                    if (it->get() == e) {
                        list.erase(it);
                        return;
                    }
            }
        } remove{mEffects, i, eff.get()};
        eff->Destroy();
    }
}

void EffectComponent::OnDestroy() {
    // Drops the references without calling Destroy on the effects, unlike Clear.
    mEffects.clear();
    FrameworkComponent::OnDestroy();
}

void EffectComponent::OnApplicationQuit() {
    mEffects.clear();
    m_Quit = true;
}

}  // namespace Vesk
