#pragma once
#include <functional>
#include <vector>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/PointerEvents.h"
#include "engine/UI.h"

namespace Vesk {

// A list of listeners set up with the scene (or by a script), run in the order added.
struct ButtonEvent {
    std::vector<std::function<void()>> listeners;
    void AddListener(std::function<void()> f) {
        if (f) listeners.push_back(std::move(f));
    }
    void RemoveAllListeners() { listeners.clear(); }
    int Count() const { return static_cast<int>(listeners.size()); }
    // A listener may change the list while it runs.
    void Invoke() const {
        auto copy = listeners;
        for (auto& f : copy) f();
    }
};

// Hover and press feedback through the object's canvas group: lighter on hover, lighter still
// while pressed, with its click event on press. Only the primary button (or a touch) counts.
class CommonButton : public Engine::Cloneable<CommonButton>,
                     public Engine::IPointerEnterHandler,
                     public Engine::IPointerExitHandler,
                     public Engine::IPointerDownHandler,
                     public Engine::IPointerUpHandler {
public:
    static constexpr float FadeTime = 0.3f;
    static constexpr float OnHoverAlpha = 0.7f;
    static constexpr float OnClickAlpha = 0.6f;

    ButtonEvent mOnHover;
    ButtonEvent mOnClick;
    Engine::ComponentRef<Engine::CanvasGroup> mCanvasGroup;

    CommonButton() = default;
    // Listeners are not copied.
    CommonButton(const CommonButton& other) : Cloneable<CommonButton>(other) {}

    void Awake() override;
    void OnDisable() override;
    void OnPointerEnter(Engine::PointerEventData& eventData) override;
    void OnPointerExit(Engine::PointerEventData& eventData) override;
    void OnPointerDown(Engine::PointerEventData& eventData) override;
    void OnPointerUp(Engine::PointerEventData& eventData) override;

private:
    void FadeTo(float alpha);
    void SetAlpha(float alpha);
};

}  // namespace Vesk
