#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/GameObject.h"

namespace Vesk::Engine {

class PhysicsWorld;

// The loaded scene: its root objects and the queue of objects destroyed during the frame.
class Scene {
public:
    Scene() = default;
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    std::shared_ptr<GameObject> CreateGameObject(std::string name);
    void AddRoot(const std::shared_ptr<GameObject>& go);
    void RemoveRoot(GameObject* go);
    const std::vector<std::shared_ptr<GameObject>>& roots() const { return m_Roots; }

    // "Root/Child/Leaf" from the scene roots.
    GameObject* Find(std::string_view path) const;

    // Visits every object depth first, roots in creation order.
    void ForEachObject(const std::function<void(GameObject&)>& fn) const;
    // Collects every live component of active objects in update order.
    void CollectComponents(std::vector<std::shared_ptr<Component>>& out, bool activeOnly = true) const;

    template <class T>
    T* FindObjectOfType() const {
        for (auto& r : m_Roots)
            if (auto* t = r->GetComponentInChildren<T>()) return t;
        return nullptr;
    }

    // Deferred destruction: the object is destroyed at the end of the current frame.
    void Destroy(GameObject* go);
    void Destroy(Component* component);
    void FlushDestroyed();
    // Destroys everything (OnDestroy on every component), roots in reverse creation order.
    void Clear();

    // The scene's collision world, made on first use.
    PhysicsWorld& physicsWorld();

    static Scene* Active() { return s_Active; }
    static void SetActive(Scene* scene) { s_Active = scene; }

private:
    std::vector<std::shared_ptr<GameObject>> m_Roots;
    std::vector<std::weak_ptr<GameObject>> m_PendingObjects;
    std::vector<std::weak_ptr<Component>> m_PendingComponents;
    // A deleter of its own, so the header needs no complete PhysicsWorld.
    struct PhysicsDeleter {
        void operator()(PhysicsWorld* world) const;
    };
    std::unique_ptr<PhysicsWorld, PhysicsDeleter> m_Physics;
    static inline Scene* s_Active = nullptr;
};

}  // namespace Vesk::Engine
