#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Routine.h"

namespace Vesk::Engine {

class GameObject;
class CloneContext;

// Base of everything attached to a scene object. The player calls the life-cycle hooks on the
// main thread: Awake when added, Start once before the first Update, Update every frame while
// enabled and active, OnDestroy when the object or the component is destroyed.
class Component : public std::enable_shared_from_this<Component> {
public:
    virtual ~Component() = default;
    Component() = default;
    Component& operator=(const Component&) = delete;

    GameObject* gameObject() const { return m_GameObject; }
    bool enabled = true;
    bool IsStarted() const { return m_Started; }
    bool IsDestroyed() const { return m_Destroyed; }

    virtual void Awake() {}
    virtual void Start() {}
    // The base Update and LateUpdate do nothing and say so: the player stops calling them on
    // this component. An override must not call them.
    virtual void Update() { m_NoUpdate = true; }
    virtual void LateUpdate() { m_NoLateUpdate = true; }
    virtual void OnDestroy() {}
    // When the component starts or stops taking part: its enabled flag changes through
    // SetEnabled, or its object becomes active or inactive in the hierarchy.
    virtual void OnEnable() {}
    virtual void OnDisable() {}
    // Sets `enabled` and runs OnEnable/OnDisable when that changes whether the component is
    // live (its object active in the hierarchy and the component not destroyed).
    void SetEnabled(bool value);
    virtual void OnApplicationFocus(bool /*hasFocus*/) {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}

    // Copy for GameObject::Instantiate; nullptr means "not copied". Derive from Cloneable<T>
    // to get a member-wise copy. OnAfterClone runs on the copy once the whole tree exists, so
    // references into the copied tree can be remapped (see CloneContext), before Awake.
    virtual std::shared_ptr<Component> Clone() const { return nullptr; }
    virtual void OnAfterClone(const CloneContext& /*context*/) {}

    // Routines over frames. The first step runs inside StartRoutine; later steps run once per
    // frame after Update (the player calls AdvanceRoutines) while the object is active. Returns
    // an id for StopRoutine; a routine that finished in its first step is not kept.
    int StartRoutine(Routine routine);
    bool StopRoutine(int id);
    void StopAllRoutines();
    size_t RoutineCount() const;
    bool IsRoutineRunning(int id) const;
    void AdvanceRoutines();
    bool HasRoutines() const { return !m_Routines.empty(); }

protected:
    // Copies only what a fresh copy should share: the enabled flag (not the owner, life-cycle
    // state or routines).
    Component(const Component& other)
        : std::enable_shared_from_this<Component>(), enabled(other.enabled), m_ActivityHooks(other.m_ActivityHooks) {}

private:
    struct RoutineSlot;
    friend class GameObject;
    friend class Player;
    GameObject* m_GameObject = nullptr;
    bool m_Started = false;
    bool m_Destroyed = false;
    bool m_NoUpdate = false;
    bool m_NoLateUpdate = false;
    // False when the component's type is known to keep the base OnEnable and OnDisable, so
    // activity changes need not call them (or guard against what they might do).
    bool m_ActivityHooks = true;
    int m_NextRoutineId = 0;
    // Bumped whenever a component gets its first routine, so the player re-collects the
    // components it advances routines of only then.
    static inline uint64_t s_RoutineEpoch = 0;
    std::vector<std::shared_ptr<RoutineSlot>> m_Routines;
};

// Member-wise Clone() for a component type T (derive as `class T : public Cloneable<T, Base>`).
template <class T, class Base = Component>
class Cloneable : public Base {
public:
    using Base::Base;
    std::shared_ptr<Component> Clone() const override { return std::make_shared<T>(static_cast<const T&>(*this)); }
};

}  // namespace Vesk::Engine
