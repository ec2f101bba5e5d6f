#pragma once
// The physics world of a scene: colliders and rigid bodies on scene objects, and the queries
// game code asks of them (ray, line, sphere and capsule casts in 3D; line casts in 2D). The
// geometry is Bullet's (3D) and Box2D's (2D), kept behind this interface; the world copies the
// scene's transforms into them before the first query of every frame (see PhysicsWorld).
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/Math.h"
#include "engine/PhysicsMath.h"

namespace Vesk::Engine {

class Scene;
class GameObject;
class Collider;
class Collider2D;
class Rigidbody;
class Transform;
namespace PhysicsDetail {
struct Body;
struct Body2D;
}  // namespace PhysicsDetail

// What a 3D cast hit: the point and surface normal in world space, the distance travelled along
// the cast, and the collider (with its object and the rigid body it belongs to).
struct RaycastHit {
    Vector3 point{};
    Vector3 normal{};
    float distance = 0.0f;
    ComponentRef<Collider> collider;
    Transform* transform() const;
    Rigidbody* rigidbody() const;
};

// What a 2D cast hit; `fraction` is the part of the segment travelled.
struct RaycastHit2D {
    Vector2 point{};
    Vector2 normal{};
    float distance = 0.0f;
    float fraction = 0.0f;
    ComponentRef<Collider2D> collider;
    explicit operator bool() const { return collider.get() != nullptr; }
};

// Base of the 3D collider shapes. A collider takes part in queries while it is enabled, its
// object is active in a scene, and its object's layer is in the query's mask. Its shape follows
// the object's world position, rotation and scale.
class Collider : public Component {
public:
    enum class Shape { Box, Sphere, Capsule };
    Collider();
    ~Collider() override;
    Collider& operator=(const Collider&) = delete;

    Vector3 center{};  // in the object's local space
    bool isTrigger = false;
    virtual Shape shape() const = 0;
    // The body this collider moves with: on its object or the nearest ancestor; null if none.
    Rigidbody* attachedRigidbody() const;

protected:
    Collider(const Collider& other);

private:
    friend class PhysicsWorld;
    std::unique_ptr<PhysicsDetail::Body> m_Body;
    size_t m_Index = 0;  // slot in the list of every collider
};

class BoxCollider : public Cloneable<BoxCollider, Collider> {
public:
    Vector3 size{1, 1, 1};
    Shape shape() const override { return Shape::Box; }
};

class SphereCollider : public Cloneable<SphereCollider, Collider> {
public:
    float radius = 0.5f;
    Shape shape() const override { return Shape::Sphere; }
};

// A capsule along one local axis (0 X, 1 Y, 2 Z); `height` includes both caps.
class CapsuleCollider : public Cloneable<CapsuleCollider, Collider> {
public:
    float radius = 0.5f;
    float height = 2.0f;
    int direction = 1;
    Shape shape() const override { return Shape::Capsule; }
};

// A body on a scene object. Headless there is no simulation: the body is where its object is,
// and setting its position or rotation moves the object (in world space).
class Rigidbody : public Cloneable<Rigidbody> {
public:
    float mass = 1.0f;
    bool isKinematic = false;
    bool useGravity = true;
    Vector3 velocity{};
    Vector3 angularVelocity{};

    Vector3 position() const;
    void SetPosition(Vector3 world);
    Quaternion rotation() const;
    void SetRotation(Quaternion world);
    void MovePosition(Vector3 world) { SetPosition(world); }
    void MoveRotation(Quaternion world) { SetRotation(world); }
};

// Base of the 2D collider shapes, in the object's XY plane (rotation about Z).
class Collider2D : public Component {
public:
    enum class Shape { Box, Circle };
    Collider2D();
    ~Collider2D() override;
    Collider2D& operator=(const Collider2D&) = delete;

    Vector2 offset{};
    bool isTrigger = false;
    virtual Shape shape() const = 0;

protected:
    Collider2D(const Collider2D& other);

private:
    friend class PhysicsWorld;
    std::unique_ptr<PhysicsDetail::Body2D> m_Body;
    size_t m_Index = 0;
};

class BoxCollider2D : public Cloneable<BoxCollider2D, Collider2D> {
public:
    Vector2 size{1, 1};
    Shape shape() const override { return Shape::Box; }
};

class CircleCollider2D : public Cloneable<CircleCollider2D, Collider2D> {
public:
    float radius = 0.5f;
    Shape shape() const override { return Shape::Circle; }
};

// The collision world of one scene (Scene::physicsWorld()). Before a query it copies into the
// geometry what changed since the last copy: colliders added, removed, enabled, disabled,
// moved between scenes or switched layers, and every collider's world pose and size. The copy
// runs once per frame (at the frame's first query) unless asked for with SyncTransforms, or
// before every query with Physics::autoSyncTransforms. Queries skip colliders that contain the
// cast's start (a ray starting inside a box does not hit that box).
class PhysicsWorld {
public:
    explicit PhysicsWorld(Scene& scene);
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    void SyncTransforms();
    // Colliders currently in the 3D and 2D geometry (after the last sync).
    size_t ColliderCount() const;
    size_t Collider2DCount() const;

    bool Raycast(const Ray& ray, float maxDistance, int32_t layerMask, RaycastHit* hit);
    std::vector<RaycastHit> RaycastAll(const Ray& ray, float maxDistance, int32_t layerMask);
    bool SphereCast(Vector3 origin, float radius, Vector3 direction, float maxDistance, int32_t layerMask,
                    RaycastHit* hit);
    std::vector<RaycastHit> SphereCastAll(Vector3 origin, float radius, Vector3 direction, float maxDistance,
                                          int32_t layerMask);
    bool CapsuleCast(Vector3 point1, Vector3 point2, float radius, Vector3 direction, float maxDistance,
                     int32_t layerMask, RaycastHit* hit);
    std::vector<RaycastHit> CapsuleCastAll(Vector3 point1, Vector3 point2, float radius, Vector3 direction,
                                           float maxDistance, int32_t layerMask);
    RaycastHit2D Linecast2D(Vector2 start, Vector2 end, int32_t layerMask);

    // Contacts: after a sync, Bullet's narrow phase finds the pairs of colliders with contact
    // points within its margin; pairs new since the last call are told enter, pairs gone (moved
    // apart, a collider disabled, destroyed or its object deactivated) exit. A pair counts when
    // at least one side has a rigid body (two colliders of one body never do); a pair with a
    // trigger collider gives trigger enter/exit, else collision enter/exit. Every handler call
    // goes through `guard` (default: called directly). When nothing moved since the last call
    // the pairs are the same and nothing runs but the sync.
    using HandlerGuard = std::function<void(const std::function<void()>&)>;
    void DispatchContacts(const HandlerGuard& guard = {});
    // The player's per-frame step: nothing at all while no collision handler exists.
    static void DispatchContacts(Scene& scene, const HandlerGuard& guard);
    // Pairs touching as of the last DispatchContacts.
    size_t ContactPairCount() const;

    // Every collider ever made, alive now (the worlds pick theirs by scene).
    static const std::vector<Collider*>& AllColliders();
    static const std::vector<Collider2D*>& AllColliders2D();

    // Internals shared by the 3D and 2D halves (Physics.cpp, Physics2D.cpp).
    struct World3D;
    struct World2D;
    struct World2DDeleter {
        void operator()(World2D* w) const;
    };
    struct Contacts;

private:
    friend class Collider;
    friend class Collider2D;
    void EnsureSynced();
    void Sync2D();
    static World2D* MakeWorld2D();
    static uint64_t Epoch2D();
    static void Register(Collider* c);
    static void Unregister(Collider* c);
    static void Register(Collider2D* c);
    static void Unregister(Collider2D* c);

    Scene& m_Scene;
    std::unique_ptr<World3D> m_3D;
    std::unique_ptr<World2D, World2DDeleter> m_2D;
    std::unique_ptr<Contacts> m_Contacts;
    int64_t m_SyncedFrame = -1;
    uint64_t m_SyncedVersion = ~uint64_t{0};
    uint64_t m_SyncedEpoch = ~uint64_t{0};
};

// The queries on the active scene's world. A layer mask has bit n set for layer n; the defaults
// skip the "Ignore Raycast" layer. Casts report the first hit (the nearest) or all hits sorted
// by distance; nothing is hit without an active scene.
class Physics {
public:
    static constexpr int32_t IgnoreRaycastLayer = 1 << 2;
    static constexpr int32_t DefaultRaycastLayers = ~IgnoreRaycastLayer;
    static constexpr int32_t AllLayers = -1;
    static constexpr float Infinity = std::numeric_limits<float>::infinity();
    // Sync before every query instead of once per frame.
    static inline bool autoSyncTransforms = false;

    static void SyncTransforms();
    static bool Raycast(const Ray& ray, RaycastHit* hit = nullptr, float maxDistance = Infinity,
                        int32_t layerMask = DefaultRaycastLayers);
    static std::vector<RaycastHit> RaycastAll(const Ray& ray, float maxDistance = Infinity,
                                              int32_t layerMask = DefaultRaycastLayers);
    static bool Linecast(Vector3 start, Vector3 end, RaycastHit* hit = nullptr,
                         int32_t layerMask = DefaultRaycastLayers);
    static bool SphereCast(Vector3 origin, float radius, Vector3 direction, RaycastHit* hit = nullptr,
                           float maxDistance = Infinity, int32_t layerMask = DefaultRaycastLayers);
    static std::vector<RaycastHit> SphereCastAll(Vector3 origin, float radius, Vector3 direction,
                                                 float maxDistance = Infinity,
                                                 int32_t layerMask = DefaultRaycastLayers);
    static bool CapsuleCast(Vector3 point1, Vector3 point2, float radius, Vector3 direction, RaycastHit* hit = nullptr,
                            float maxDistance = Infinity, int32_t layerMask = DefaultRaycastLayers);
    static std::vector<RaycastHit> CapsuleCastAll(Vector3 point1, Vector3 point2, float radius, Vector3 direction,
                                                  float maxDistance = Infinity,
                                                  int32_t layerMask = DefaultRaycastLayers);
};

// Template readers of the colliders and the rigid body (Template.cpp installs them).
class FieldReader;
void RegisterPhysicsTemplateTypes(
    std::map<std::string, std::function<void(GameObject& go, FieldReader& fields)>>& readers);

class Physics2D {
public:
    static constexpr int32_t DefaultRaycastLayers = Physics::DefaultRaycastLayers;
    // The nearest collider the segment crosses; an empty hit when none.
    static RaycastHit2D Linecast(Vector2 start, Vector2 end, int32_t layerMask = DefaultRaycastLayers);
};

}  // namespace Vesk::Engine
