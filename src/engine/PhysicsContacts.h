#pragma once
// What the physics world tells components about colliders that touch: the collision record,
// its contact points, and the handler interface a component implements to receive them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ComponentRef.h"
#include "engine/Math.h"

namespace Vesk::Engine {

class Collider;
class GameObject;
class Rigidbody;
class Transform;

// One point where two colliders touch, as the receiving side sees it: the point in world space
// (midway between the two surfaces), the normal pointing from the other collider towards this
// one, and the separation (negative while they overlap).
struct ContactPoint {
    Vector3 point{};
    Vector3 normal{};
    float separation = 0.0f;
    ComponentRef<Collider> thisCollider;
    ComponentRef<Collider> otherCollider;
};

// A collision as one side receives it: everything is about the other side. Each reference
// reads as null once what it names is destroyed. An exit carries no contact points.
class Collision {
public:
    ComponentRef<Collider> collider;
    ComponentRef<Rigidbody> rigidbody;
    std::weak_ptr<GameObject> object;
    std::vector<ContactPoint> contacts;
    // The other side's velocity minus this side's (rigid bodies' `velocity`; zero without one).
    Vector3 relativeVelocity{};

    GameObject* gameObject() const;
    Transform* transform() const;
    int contactCount() const { return static_cast<int>(contacts.size()); }
    // Throws std::out_of_range for an index outside [0, contactCount()).
    const ContactPoint& GetContact(int index) const;
};

// A component that hears about its colliders' contacts derives from this. The handlers of a
// collider's object receive, and those of its rigid body's object when that is another one.
// Enter goes to the enabled handlers of active objects; its exit goes to the same handlers,
// whatever their state by then, unless they were destroyed.
class ICollisionHandler {
public:
    ICollisionHandler() { ++s_Live; }
    ICollisionHandler(const ICollisionHandler&) : ICollisionHandler() {}
    ICollisionHandler& operator=(const ICollisionHandler&) = default;
    virtual ~ICollisionHandler();

    virtual void OnCollisionEnter(const Collision& /*collision*/) {}
    virtual void OnCollisionExit(const Collision& /*collision*/) {}
    // `other` is null when the other collider was destroyed.
    virtual void OnTriggerEnter(Collider* /*other*/) {}
    virtual void OnTriggerExit(Collider* /*other*/) {}

    // Handlers alive now; with none the worlds skip their contact work.
    static size_t LiveCount() { return s_Live; }
    // Bumped whenever the last handler goes, so the worlds forget pairs nobody heard of.
    static uint64_t QuietEpoch() { return s_QuietEpoch; }

private:
    static inline size_t s_Live = 0;
    static inline uint64_t s_QuietEpoch = 0;
};

}  // namespace Vesk::Engine
