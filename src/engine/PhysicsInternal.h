#pragma once
// The Bullet side of the 3D physics world, shared by the queries (Physics.cpp) and the contact
// reports (PhysicsContacts.cpp). Nothing outside the engine's physics files includes it.
#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/Physics.h"

namespace Vesk::Engine {

namespace PhysicsDetail {

// Group bit of a layer: Bullet's filter groups are ints, layer 31 is the sign bit.
inline int GroupOf(int layer) { return layer >= 0 && layer < 32 ? static_cast<int>(1u << layer) : 0; }

// The Bullet side of one collider, and what it was last built from.
struct Body {
    Collider* owner = nullptr;
    btCollisionObject object;
    std::unique_ptr<btConvexShape> shape;
    PhysicsWorld::World3D* world = nullptr;
    size_t slot = 0;
    // Names the collider in contact pairs for its whole life (an address may be reused).
    uint64_t serial = 0;
    // The rigid body the collider moves with, as of the last look (compared, never followed).
    const Rigidbody* rigidbody = nullptr;
    Vector3 pos{}, scale{}, center{}, dims{};
    Quaternion rot{};
    int layer = -1;
    bool built = false;
    // Shape in the object's frame, for the start-inside test.
    Collider::Shape kind = Collider::Shape::Box;
    btVector3 half{0, 0, 0};
    float radius = 0, halfSegment = 0;
    int axis = 1;

    bool Contains(const btVector3& world) const {
        const btVector3 p = object.getWorldTransform().invXform(world);
        switch (kind) {
            case Collider::Shape::Box:
                return std::abs(p.x()) < half.x() && std::abs(p.y()) < half.y() && std::abs(p.z()) < half.z();
            case Collider::Shape::Sphere: return p.length2() < radius * radius;
            case Collider::Shape::Capsule: {
                btVector3 q = p;
                q[axis] -= std::clamp<btScalar>(p[axis], -halfSegment, halfSegment);
                return q.length2() < radius * radius;
            }
        }
        return false;
    }
};

// Bullet only keeps the narrow phase of a pair when one side can receive contact reports.
void ContactNearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info);

}  // namespace PhysicsDetail

struct PhysicsWorld::World3D {
    using Body = PhysicsDetail::Body;
    btDefaultCollisionConstructionInfo info = [] {
        btDefaultCollisionConstructionInfo i;
        // Manifolds exist only for pairs that touch while contacts are listened to.
        i.m_defaultMaxPersistentManifoldPoolSize = 64;
        i.m_defaultMaxCollisionAlgorithmPoolSize = 64;
        return i;
    }();
    btDefaultCollisionConfiguration config{info};
    btCollisionDispatcher dispatcher{&config};
    // Pairs are found only when contacts are asked for (the broadphase collides deferred).
    btHashedOverlappingPairCache pairs;
    btDbvtBroadphase broadphase{&pairs};
    btCollisionWorld world{&dispatcher, &broadphase, &config};
    std::vector<Body*> bodies;
    // Something was added, removed or moved since the contacts were last read.
    bool changed = true;

    World3D() {
        broadphase.m_deferedcollide = true;
        dispatcher.setNearCallback(PhysicsDetail::ContactNearCallback);
    }
    ~World3D() {
        for (Body* b : bodies) {
            world.removeCollisionObject(&b->object);
            b->world = nullptr;
        }
    }
    void Add(Body* b) {
        world.addCollisionObject(&b->object, PhysicsDetail::GroupOf(b->layer), -1);
        b->world = this;
        b->slot = bodies.size();
        b->rigidbody = b->owner->attachedRigidbody();
        bodies.push_back(b);
        changed = true;
    }
    void Remove(Body* b) {
        world.removeCollisionObject(&b->object);
        bodies[b->slot] = bodies.back();
        bodies[b->slot]->slot = b->slot;
        bodies.pop_back();
        b->world = nullptr;
        changed = true;
    }
    // Builds or updates the body from its collider; true when it must be (re)inserted.
    void Update(Body& b, Collider& c);
    // A length that reaches past every collider from `from`, for unlimited casts.
    float Reach(Vector3 from, float extra) {
        btVector3 lo, hi;
        broadphase.getBroadphaseAabb(lo, hi);
        float far = 0;
        for (int i = 0; i < 8; ++i) {
            btVector3 corner(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z());
            far = std::max(far, (corner - btVector3(from.x, from.y, from.z)).length());
        }
        return far + extra + 1.0f;
    }
};

}  // namespace Vesk::Engine
