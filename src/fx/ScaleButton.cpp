/*
 * Adds scale tweens to the base button's pointer handling; release and exit share Revert.
 */
#include "fx/ScaleButton.h"

#include "engine/GameObject.h"
#include "engine/Tween.h"

namespace Vesk {

void ScaleButton::OnPointerDown(Engine::PointerEventData& eventData) {
    Button::OnPointerDown(eventData);
    if (!IsInteractable() || !gameObject()) return;
    Engine::Tween::Scale(*this, gameObject()->transform, {ScaleSize, ScaleSize, ScaleSize}, ScaleSmallTime);
}

void ScaleButton::OnPointerUp(Engine::PointerEventData& eventData) {
    Button::OnPointerUp(eventData);
    Revert();
}

void ScaleButton::OnPointerExit(Engine::PointerEventData& eventData) {
    Button::OnPointerExit(eventData);
    Revert();
}

// Not tied to IsInteractable, so a button disabled while held still returns to scale 1, which is
// fixed and not the scale before the press.
void ScaleButton::Revert() {
    if (gameObject()) Engine::Tween::Scale(*this, gameObject()->transform, {1.0f, 1.0f, 1.0f}, ScaleRevertTime);
}

}  // namespace Vesk
