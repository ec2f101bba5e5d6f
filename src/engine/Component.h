#pragma once
#include <memory>

namespace Vesk::Engine {

class GameObject;

// Base of everything attached to a scene object. The player calls the life-cycle hooks on the
// main thread: Awake when added, Start once before the first Update, Update every frame while
// enabled and active, OnDestroy when the object or the component is destroyed.
class Component : public std::enable_shared_from_this<Component> {
public:
    virtual ~Component() = default;
    Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    GameObject* gameObject() const { return m_GameObject; }
    bool enabled = true;
    bool IsStarted() const { return m_Started; }
    bool IsDestroyed() const { return m_Destroyed; }

    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationFocus(bool /*hasFocus*/) {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}

private:
    friend class GameObject;
    friend class Player;
    GameObject* m_GameObject = nullptr;
    bool m_Started = false;
    bool m_Destroyed = false;
};

}  // namespace Vesk::Engine
