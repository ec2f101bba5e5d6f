#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/SceneVersion.h"
#include "engine/Transform.h"

namespace Vesk::Engine {

class Scene;

// A named node of the scene tree. The scene owns its roots, each object owns its children and
// components; everyone else holds weak references, so a destroyed object reads as gone.
class GameObject : public std::enable_shared_from_this<GameObject> {
public:
    explicit GameObject(std::string name = "GameObject");
    ~GameObject();
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    std::string name;
    int layer = 0;  // index into the Layers table
    // Marked as never moving (a hint for batching and physics).
    bool isStatic = false;
    Transform transform{this};
    void SetLayerRecursively(int newLayer);

    bool activeSelf() const { return m_Active; }
    bool activeInHierarchy() const;
    // Runs OnEnable/OnDisable on the enabled components of every object whose activity in
    // the hierarchy this changes.
    void SetActive(bool active);

    GameObject* parent() const { return m_Parent; }
    Scene* scene() const { return m_Scene; }
    const std::vector<std::shared_ptr<GameObject>>& children() const { return m_Children; }
    const std::vector<std::shared_ptr<Component>>& components() const { return m_Components; }

    // Moves `child` under this object (detaching it from its old parent or the scene roots).
    // Throws std::invalid_argument when `child` is this object or one of its ancestors.
    void AddChild(const std::shared_ptr<GameObject>& child);
    std::shared_ptr<GameObject> CreateChild(std::string childName);
    // Detaches a direct child (it is kept alive only by the returned pointer).
    std::shared_ptr<GameObject> RemoveChild(GameObject* child);
    // "Root/Child/This" from the top of the tree.
    std::string GetPath() const;
    // Finds a descendant by a '/'-separated path of names relative to this object.
    GameObject* Find(std::string_view path) const;

    template <class T, class... Args>
    T* AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto c = std::make_shared<T>(std::forward<Args>(args)...);
        T* raw = c.get();
        static_cast<Component*>(raw)->m_ActivityHooks = HasActivityHooks<T>();
        Attach(std::move(c));
        return raw;
    }

    template <class T>
    T* GetComponent() const {
        for (auto& c : m_Components)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroyed()) return t;
        return nullptr;
    }

    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (auto& c : m_Components)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroyed()) out.push_back(t);
        return out;
    }
    // Depth first, this object first; inactive objects only when asked.
    template <class T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        CollectInChildren<T>(out, includeInactive);
        return out;
    }
    // Adds an already-made component (the template loader and clones use this). Awake runs
    // unless `awake` is false, in which case the caller runs it later.
    Component* AddComponentInstance(std::shared_ptr<Component> component, bool awake = true);

    // Deep copy of `original` with its children and every component whose Clone() gives a copy,
    // placed under `parent` (or as a root of `scene`; with neither it stays detached). Awake
    // runs on the copies after every copy exists and OnAfterClone remapped their references.
    static std::shared_ptr<GameObject> Instantiate(const GameObject& original, GameObject* parent = nullptr,
                                                   Scene* scene = nullptr);

    template <class T>
    T* GetComponentInChildren() const {
        if (auto* t = GetComponent<T>()) return t;
        for (auto& child : m_Children)
            if (auto* t = child->GetComponentInChildren<T>()) return t;
        return nullptr;
    }

    std::shared_ptr<GameObject> SharedFromThis() { return shared_from_this(); }
    bool IsDestroyed() const { return m_Destroyed; }

    // Calls OnDestroy on components (depth first) and detaches the object. Used by the scene's
    // deferred destruction at the end of a frame, or directly for immediate destruction.
    void DestroyNow();
    void DestroyComponentNow(Component* component);

private:
    friend class Scene;
    // Whether T (or a class between it and Component) declares OnEnable or OnDisable; a member
    // found only in Component names a pointer to a member of Component.
    template <class T>
    static constexpr bool HasActivityHooks() {
        using Hook = void (Component::*)();
        if constexpr (
            requires { &T::OnEnable; } && requires { &T::OnDisable; })
            return !std::is_same_v<decltype(&T::OnEnable), Hook> || !std::is_same_v<decltype(&T::OnDisable), Hook>;
        else
            return true;
    }
    template <class T>
    void CollectInChildren(std::vector<T*>& out, bool includeInactive) const {
        if (m_Destroyed || (!includeInactive && !m_Active)) return;
        for (auto* t : GetComponents<T>()) out.push_back(t);
        for (auto& child : m_Children) child->CollectInChildren<T>(out, includeInactive);
    }
    void Attach(std::shared_ptr<Component> c);
    void SetSceneRecursive(Scene* scene);
    void NotifyDestroy();
    void NotifyActiveChanged(bool nowActive);
    // Whether an activity change here could run a hook (a component with hooks on this object
    // or an active child): most UI objects have none, and need no walk with snapshots.
    bool HearsActivity() const;

    bool m_Active = true;
    bool m_Destroyed = false;
    GameObject* m_Parent = nullptr;
    Scene* m_Scene = nullptr;
    std::vector<std::shared_ptr<GameObject>> m_Children;
    std::vector<std::shared_ptr<Component>> m_Components;
};

}  // namespace Vesk::Engine
