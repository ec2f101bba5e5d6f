#include "engine/UI.h"

#include <algorithm>
#include <cmath>

#include "engine/GameObject.h"

namespace Vesk::Engine {

Slider::Slider(const Slider& other)
    : Cloneable<Slider>(other), minValue(other.minValue), maxValue(other.maxValue), wholeNumbers(other.wholeNumbers),
      m_Value(other.m_Value) {}

void Slider::SetValue(float v) {
    float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
    if (std::isnan(v)) v = lo;
    v = std::clamp(v, lo, hi);
    if (wholeNumbers) v = std::round(v);
    if (v == m_Value) return;
    m_Value = v;
    auto listeners = onValueChanged;
    for (auto& l : listeners)
        if (l) l(v);
}

float Slider::normalizedValue() const {
    return maxValue == minValue ? 0.0f : (m_Value - minValue) / (maxValue - minValue);
}

void Slider::SetNormalizedValue(float t) { SetValue(minValue + (maxValue - minValue) * t); }

bool GraphicRaycaster::IsReceiving() const { return enabled && gameObject() && gameObject()->activeInHierarchy(); }

float CanvasGroup::EffectiveAlpha(const GameObject& go) {
    float a = 1.0f;
    for (const GameObject* g = &go; g; g = g->parent()) {
        auto* cg = g->GetComponent<CanvasGroup>();
        if (!cg || !cg->enabled) continue;
        a *= cg->alpha;
        if (cg->ignoreParentGroups) break;
    }
    return a;
}

bool CanvasGroup::EffectiveInteractable(const GameObject& go) {
    for (const GameObject* g = &go; g; g = g->parent()) {
        auto* cg = g->GetComponent<CanvasGroup>();
        if (!cg || !cg->enabled) continue;
        if (!cg->interactable) return false;
        if (cg->ignoreParentGroups) break;
    }
    return true;
}

bool Button::Click() {
    auto* go = gameObject();
    if (!enabled || !interactable || IsDestroyed() || !go || !go->activeInHierarchy()) return false;
    if (!CanvasGroup::EffectiveInteractable(*go)) return false;
    auto listeners = onClick;  // a listener may change the list
    for (auto& l : listeners)
        if (l) l();
    return true;
}

}  // namespace Vesk::Engine
