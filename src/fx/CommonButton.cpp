/*
 * Turns pointer events into alpha changes on the object's canvas group and runs the button's
 * listeners. Entering and leaving start a timed fade, while pressing, releasing and disabling set
 * the alpha at once. Both ways stop the component's running routines first, so the newest event
 * decides the alpha.
 */
#include "fx/CommonButton.h"

#include "engine/GameObject.h"
#include "lua/UIExtension.h"

namespace Vesk {

namespace {
bool Primary(const Engine::PointerEventData& e) { return e.button() == Engine::PointerButton::Left; }
}  // namespace

void CommonButton::Awake() {
    auto* go = gameObject();
    if (!go) return;
    auto* group = go->GetComponent<Engine::CanvasGroup>();
    mCanvasGroup = group ? group : go->AddComponent<Engine::CanvasGroup>();
}

void CommonButton::FadeTo(float alpha) {
    StopAllRoutines();
    if (auto* group = mCanvasGroup.get()) StartRoutine(UIExtension::FadeToAlpha(group, alpha, FadeTime));
}

// A fade still running would take the alpha back over the next frames: it stops first.
void CommonButton::SetAlpha(float alpha) {
    StopAllRoutines();
    if (auto* group = mCanvasGroup.get()) group->alpha = alpha;
}

void CommonButton::OnPointerEnter(Engine::PointerEventData& eventData) {
    if (!Primary(eventData)) return;
    FadeTo(OnHoverAlpha);
    mOnHover.Invoke();
}

void CommonButton::OnPointerExit(Engine::PointerEventData& eventData) {
    if (Primary(eventData)) FadeTo(1.0f);
}

void CommonButton::OnPointerDown(Engine::PointerEventData& eventData) {
    if (!Primary(eventData)) return;
    SetAlpha(OnClickAlpha);
    mOnClick.Invoke();
}

void CommonButton::OnPointerUp(Engine::PointerEventData& eventData) {
    if (Primary(eventData)) SetAlpha(OnHoverAlpha);
}

// A button disabled while hovered or pressed would otherwise keep its 0.7 or 0.6 alpha.
void CommonButton::OnDisable() { SetAlpha(1.0f); }

}  // namespace Vesk
