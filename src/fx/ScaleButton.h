#pragma once
#include "engine/UI.h"

namespace Vesk {

// A button that shrinks a little while pressed and grows back when let go or left.
class ScaleButton : public Engine::Cloneable<ScaleButton, Engine::Button> {
public:
    float ScaleSize = 0.94f;
    float ScaleSmallTime = 0.1f;   // seconds to shrink
    float ScaleRevertTime = 0.1f;  // seconds to grow back

    void OnPointerDown(Engine::PointerEventData& eventData) override;
    void OnPointerUp(Engine::PointerEventData& eventData) override;
    void OnPointerExit(Engine::PointerEventData& eventData) override;

private:
    void Revert();
};

}  // namespace Vesk
