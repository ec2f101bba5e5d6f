#pragma once
#include <memory>
#include <unordered_map>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/GameObject.h"

namespace Vesk::Engine {

// Maps the objects and components of a cloned tree to their copies, so a copied component can
// point at the copies of what its original pointed at. Anything outside the tree maps to itself.
class CloneContext {
public:
    GameObject* Map(GameObject* original) const {
        auto it = m_Objects.find(original);
        return it == m_Objects.end() ? original : it->second;
    }
    Component* Map(Component* original) const {
        auto it = m_Components.find(original);
        return it == m_Components.end() ? original : it->second;
    }
    template <class T>
    T* Map(T* original) const {
        return original ? static_cast<T*>(Map(static_cast<Component*>(original))) : nullptr;
    }
    template <class T>
    void Remap(ComponentRef<T>& ref) const {
        ref = ComponentRef<T>(Map(ref.get()));
    }
    bool Contains(const GameObject* original) const { return m_Objects.contains(original); }

private:
    friend class GameObject;
    std::unordered_map<const GameObject*, GameObject*> m_Objects;
    std::unordered_map<const Component*, Component*> m_Components;
};

}  // namespace Vesk::Engine
