#pragma once
#include <memory>

#include "engine/Component.h"

namespace Vesk::Engine {

// A weak reference to a component: reads as nullptr once the component is destroyed. Use it for
// links between components (a canvas and its camera), never a raw pointer.
template <class T>
class ComponentRef {
public:
    ComponentRef() = default;
    ComponentRef(T* component) {  // NOLINT: implicit on purpose, like assigning a pointer
        if (component) m_Ref = static_cast<Component*>(component)->weak_from_this();
        m_Raw = component;
    }
    T* get() const {
        auto c = m_Ref.lock();
        return c && !c->IsDestroyed() ? m_Raw : nullptr;
    }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    friend bool operator==(const ComponentRef& a, const ComponentRef& b) { return a.get() == b.get(); }

private:
    std::weak_ptr<Component> m_Ref;
    T* m_Raw = nullptr;
};

}  // namespace Vesk::Engine
