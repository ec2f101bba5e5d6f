#pragma once
#include <functional>

#include "engine/Component.h"
#include "engine/PointerEvents.h"

namespace Vesk {

// Drag begin, drag and drag end on its object, handed to callbacks with the event and the
// object. Callbacks not set are skipped; all are dropped when the component is destroyed.
class DragEvent : public Engine::Cloneable<DragEvent>,
                  public Engine::IBeginDragHandler,
                  public Engine::IDragHandler,
                  public Engine::IEndDragHandler {
public:
    using Callback = std::function<void(Engine::PointerEventData&, Engine::GameObject*)>;
    Callback OnDragBeginDelegate, OnDragDelegate, OnDragEndDelegate;

    DragEvent() = default;
    DragEvent(const DragEvent& other) : Cloneable<DragEvent>(other) {}

    void OnBeginDrag(Engine::PointerEventData& e) override { Fire(OnDragBeginDelegate, e); }
    void OnDrag(Engine::PointerEventData& e) override { Fire(OnDragDelegate, e); }
    void OnEndDrag(Engine::PointerEventData& e) override { Fire(OnDragEndDelegate, e); }
    void OnDestroy() override { OnDragBeginDelegate = OnDragDelegate = OnDragEndDelegate = nullptr; }

private:
    void Fire(const Callback& cb, Engine::PointerEventData& e) {
        if (auto f = cb) f(e, gameObject());
    }
};

}  // namespace Vesk
