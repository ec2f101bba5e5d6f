#pragma once
#include <functional>

#include "engine/Component.h"
#include "engine/PointerEvents.h"

namespace Vesk {

// Pointer down, up, enter and exit on its object, handed to callbacks with the event and the
// object. Callbacks not set are skipped; all are dropped when the component is destroyed.
class PointerEvent : public Engine::Cloneable<PointerEvent>,
                     public Engine::IPointerEnterHandler,
                     public Engine::IPointerExitHandler,
                     public Engine::IPointerDownHandler,
                     public Engine::IPointerUpHandler {
public:
    using Callback = std::function<void(Engine::PointerEventData&, Engine::GameObject*)>;
    Callback PointEnterDelegate, PointerExitDelegate, PointDownDelegate, PointUpDelegate;

    PointerEvent() = default;
    PointerEvent(const PointerEvent& other) : Cloneable<PointerEvent>(other) {}

    void OnPointerEnter(Engine::PointerEventData& e) override { Fire(PointEnterDelegate, e); }
    void OnPointerExit(Engine::PointerEventData& e) override { Fire(PointerExitDelegate, e); }
    void OnPointerDown(Engine::PointerEventData& e) override { Fire(PointDownDelegate, e); }
    void OnPointerUp(Engine::PointerEventData& e) override { Fire(PointUpDelegate, e); }
    void OnDestroy() override {
        PointEnterDelegate = PointerExitDelegate = PointDownDelegate = PointUpDelegate = nullptr;
    }

private:
    void Fire(const Callback& cb, Engine::PointerEventData& e) {
        if (auto f = cb) f(e, gameObject());
    }
};

}  // namespace Vesk
