#include "engine/Physics.h"

#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <algorithm>
#include <cmath>

#include "engine/GameObject.h"
#include "engine/PhysicsInternal.h"
#include "engine/Scene.h"
#include "engine/SceneVersion.h"
#include "engine/Time.h"

namespace Vesk::Engine {

using namespace VectorMath;

namespace {

btVector3 Bt(Vector3 v) { return {v.x, v.y, v.z}; }
Vector3 Ve(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
btQuaternion Bt(Quaternion q) { return {q.x, q.y, q.z, q.w}; }

std::vector<Collider*>& Registry() {
    static std::vector<Collider*> s_All;
    return s_All;
}
// Bumped when a collider is made or goes, so a world syncs before its next query.
uint64_t s_RegistryEpoch = 0;

float MaxAbs(float a, float b) { return std::max(std::abs(a), std::abs(b)); }

}  // namespace

using PhysicsDetail::Body;
using PhysicsDetail::GroupOf;

namespace {

std::unique_ptr<btConvexShape> MakeShape(Body& b, const Collider& c, Vector3 s) {
    switch (c.shape()) {
        case Collider::Shape::Box: {
            const auto& box = static_cast<const BoxCollider&>(c);
            b.half = btVector3(std::max(std::abs(box.size.x * s.x) * 0.5f, 1e-4f),
                               std::max(std::abs(box.size.y * s.y) * 0.5f, 1e-4f),
                               std::max(std::abs(box.size.z * s.z) * 0.5f, 1e-4f));
            auto shape = std::make_unique<btBoxShape>(b.half);
            // The margin lies inside the box's extents and rounds its edges by its size: keep it
            // small, so sweeps meet the edges where they are.
            shape->setMargin(std::min<btScalar>(0.004f, 0.1f * b.half[b.half.minAxis()]));
            return shape;
        }
        case Collider::Shape::Sphere: {
            const auto& sphere = static_cast<const SphereCollider&>(c);
            b.radius = std::max(std::abs(sphere.radius) * MaxAbs(MaxAbs(s.x, s.y), s.z), 1e-4f);
            return std::make_unique<btSphereShape>(b.radius);
        }
        case Collider::Shape::Capsule: {
            const auto& cap = static_cast<const CapsuleCollider&>(c);
            b.axis = std::clamp(cap.direction, 0, 2);
            const float along = b.axis == 0 ? s.x : b.axis == 1 ? s.y : s.z;
            const float across = b.axis == 0 ? MaxAbs(s.y, s.z) : b.axis == 1 ? MaxAbs(s.x, s.z) : MaxAbs(s.x, s.y);
            b.radius = std::max(std::abs(cap.radius) * across, 1e-4f);
            b.halfSegment = std::max(std::abs(cap.height * along) * 0.5f - b.radius, 0.0f);
            const float segment = 2 * b.halfSegment;
            if (b.axis == 0) return std::make_unique<btCapsuleShapeX>(b.radius, segment);
            if (b.axis == 2) return std::make_unique<btCapsuleShapeZ>(b.radius, segment);
            return std::make_unique<btCapsuleShape>(b.radius, segment);
        }
    }
    return nullptr;
}

Vector3 DimsOf(const Collider& c) {
    switch (c.shape()) {
        case Collider::Shape::Box: return static_cast<const BoxCollider&>(c).size;
        case Collider::Shape::Sphere: return {static_cast<const SphereCollider&>(c).radius, 0, 0};
        case Collider::Shape::Capsule: {
            const auto& cap = static_cast<const CapsuleCollider&>(c);
            return {cap.radius, cap.height, static_cast<float>(cap.direction)};
        }
    }
    return {};
}

}  // namespace

void PhysicsWorld::World3D::Update(Body& b, Collider& c) {
    const Transform& t = c.gameObject()->transform;
    const Vector3 pos = t.position();
    const Quaternion rot = t.rotation();
    const Vector3 scale = t.lossyScale();
    const Vector3 dims = DimsOf(c);
    const int layer = c.gameObject()->layer;
    const bool inWorld = b.world == this;
    const bool reshape = !b.built || scale != b.scale || dims != b.dims || c.shape() != b.kind;
    const bool move = reshape || pos != b.pos || !(rot == b.rot) || c.center != b.center;
    if (inWorld && !move && layer == b.layer) return;
    if (reshape) {
        b.kind = c.shape();
        b.shape = MakeShape(b, c, scale);
        b.object.setCollisionShape(b.shape.get());
        // A pair's narrow phase may hold on to what it learnt of the old shape.
        if (inWorld) pairs.cleanProxyFromPairs(b.object.getBroadphaseHandle(), &dispatcher);
    }
    if (move) {
        btTransform xf(Bt(rot), Bt(pos + rot * Vector3::Scale(c.center, scale)));
        b.object.setWorldTransform(xf);
    }
    b.pos = pos, b.rot = rot, b.scale = scale, b.center = c.center, b.dims = dims, b.built = true;
    if (!inWorld) {
        b.layer = layer;
        Add(&b);
        return;
    }
    changed = true;
    if (layer != b.layer) {
        b.layer = layer;
        b.object.getBroadphaseHandle()->m_collisionFilterGroup = GroupOf(layer);
    }
    if (move) world.updateSingleAabb(&b.object);
}

// ---- colliders -------------------------------------------------------------------------------

namespace {
uint64_t s_NextSerial = 0;
}  // namespace

Collider::Collider() : m_Body(std::make_unique<Body>()) {
    m_Body->owner = this;
    m_Body->serial = ++s_NextSerial;
    m_Body->object.setUserPointer(m_Body.get());
    PhysicsWorld::Register(this);
}

Collider::Collider(const Collider& other)
    : Component(other), center(other.center), isTrigger(other.isTrigger), m_Body(std::make_unique<Body>()) {
    m_Body->owner = this;
    m_Body->serial = ++s_NextSerial;
    m_Body->object.setUserPointer(m_Body.get());
    PhysicsWorld::Register(this);
}

Collider::~Collider() {
    if (m_Body->world) m_Body->world->Remove(m_Body.get());
    PhysicsWorld::Unregister(this);
}

Rigidbody* Collider::attachedRigidbody() const {
    for (const GameObject* g = gameObject(); g; g = g->parent())
        if (auto* rb = g->GetComponent<Rigidbody>()) return rb;
    return nullptr;
}

Transform* RaycastHit::transform() const {
    auto* c = collider.get();
    return c && c->gameObject() ? &c->gameObject()->transform : nullptr;
}

Rigidbody* RaycastHit::rigidbody() const {
    auto* c = collider.get();
    return c ? c->attachedRigidbody() : nullptr;
}

Vector3 Rigidbody::position() const { return gameObject() ? gameObject()->transform.position() : Vector3{}; }
void Rigidbody::SetPosition(Vector3 world) {
    if (gameObject()) gameObject()->transform.SetPosition(world);
}
Quaternion Rigidbody::rotation() const { return gameObject() ? gameObject()->transform.rotation() : Quaternion{}; }
void Rigidbody::SetRotation(Quaternion world) {
    if (gameObject()) gameObject()->transform.SetRotation(world);
}

void PhysicsWorld::Register(Collider* c) {
    auto& all = Registry();
    c->m_Index = all.size();
    all.push_back(c);
    ++s_RegistryEpoch;
}

void PhysicsWorld::Unregister(Collider* c) {
    auto& all = Registry();
    all[c->m_Index] = all.back();
    all[c->m_Index]->m_Index = c->m_Index;
    all.pop_back();
    ++s_RegistryEpoch;
}

const std::vector<Collider*>& PhysicsWorld::AllColliders() { return Registry(); }

// ---- the world -------------------------------------------------------------------------------

size_t PhysicsWorld::ColliderCount() const { return m_3D->bodies.size(); }

void PhysicsWorld::EnsureSynced() {
    if (Physics::autoSyncTransforms || m_SyncedFrame != Time::frameCount || m_SyncedVersion != SceneVersion::value ||
        m_SyncedEpoch != s_RegistryEpoch + Epoch2D())
        SyncTransforms();
}

void PhysicsWorld::SyncTransforms() {
    for (Collider* c : Registry()) {
        Body& b = *c->m_Body;
        GameObject* go = c->gameObject();
        const bool wanted = go && !c->IsDestroyed() && c->enabled && go->scene() == &m_Scene && go->activeInHierarchy();
        if (!wanted) {
            if (b.world == m_3D.get()) m_3D->Remove(&b);
            continue;
        }
        if (b.world && b.world != m_3D.get()) b.world->Remove(&b);  // moved here from another scene
        m_3D->Update(b, *c);
    }
    Sync2D();
    m_SyncedFrame = Time::frameCount;
    m_SyncedVersion = SceneVersion::value;
    m_SyncedEpoch = s_RegistryEpoch + Epoch2D();
}

// ---- casts -----------------------------------------------------------------------------------

namespace {

RaycastHit MakeHit(const btCollisionObject* obj, const btVector3& point, const btVector3& normal, float distance) {
    RaycastHit h;
    h.point = Ve(point);
    h.normal = Normalized(Ve(normal));
    h.distance = distance;
    h.collider = static_cast<const Body*>(obj->getUserPointer())->owner;
    return h;
}

btVector3 WorldNormal(const btCollisionObject* obj, const btVector3& normal, bool inWorld) {
    return inWorld ? normal : obj->getWorldTransform().getBasis() * normal;
}

// The nearest hit, or every hit; Add returns the fraction below which the cast goes on reporting.
struct HitList {
    bool all;
    std::vector<std::pair<float, RaycastHit>> hits;
    btScalar Add(btScalar fraction, const RaycastHit& hit, btScalar& closest) {
        if (all) {
            hits.emplace_back(fraction, hit);
            return closest;
        }
        closest = fraction;
        hits.assign(1, {fraction, hit});
        return fraction;
    }
};

// Ray hits, nearest only or all; a collider holding the ray's start is passed over.
struct RayCallback : btCollisionWorld::RayResultCallback {
    btVector3 from, to;
    float length;
    HitList hits;

    RayCallback(const btVector3& f, const btVector3& t, float len, bool everyHit, int32_t mask)
        : from(f), to(t), length(len), hits{everyHit, {}} {
        m_collisionFilterGroup = -1;
        m_collisionFilterMask = mask;
        // Bullet's default (sub-simplex) ray test is approximate: it can meet a box a tenth of a
        // unit early. The GJK one is exact to its tolerance.
        m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        const auto* body = static_cast<const Body*>(r.m_collisionObject->getUserPointer());
        if (body->Contains(from)) return m_closestHitFraction;
        m_collisionObject = r.m_collisionObject;
        const btVector3 normal = WorldNormal(r.m_collisionObject, r.m_hitNormalLocal, normalInWorldSpace);
        return hits.Add(r.m_hitFraction,
                        MakeHit(r.m_collisionObject, from.lerp(to, r.m_hitFraction), normal, r.m_hitFraction * length),
                        m_closestHitFraction);
    }
};

// Sweep hits, nearest only or all; a collider the shape overlaps at its start is passed over.
struct SweepCallback : btCollisionWorld::ConvexResultCallback {
    const btConvexShape* cast;
    btTransform start;
    float length;
    HitList hits;

    SweepCallback(const btConvexShape* shape, const btTransform& from, float len, bool everyHit, int32_t mask)
        : cast(shape), start(from), length(len), hits{everyHit, {}} {
        m_collisionFilterGroup = -1;
        m_collisionFilterMask = mask;
    }
    bool OverlapsAtStart(const btCollisionObject* obj) const {
        btVoronoiSimplexSolver simplex;
        btGjkEpaPenetrationDepthSolver epa;
        btGjkPairDetector gjk(cast, static_cast<const btConvexShape*>(obj->getCollisionShape()), &simplex, &epa);
        btGjkPairDetector::ClosestPointInput in;
        in.m_transformA = start;
        in.m_transformB = obj->getWorldTransform();
        btPointCollector out;
        gjk.getClosestPoints(in, out, nullptr);
        return out.m_hasResult && out.m_distance <= 1e-5f;
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
        if (OverlapsAtStart(r.m_hitCollisionObject)) return m_closestHitFraction;
        const btVector3 normal = WorldNormal(r.m_hitCollisionObject, r.m_hitNormalLocal, normalInWorldSpace);
        return hits.Add(r.m_hitFraction,
                        MakeHit(r.m_hitCollisionObject, r.m_hitPointLocal, normal, r.m_hitFraction * length),
                        m_closestHitFraction);
    }
};

std::vector<RaycastHit> Sorted(std::vector<std::pair<float, RaycastHit>>& hits) {
    std::stable_sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<RaycastHit> out;
    out.reserve(hits.size());
    for (auto& h : hits) out.push_back(h.second);
    return out;
}

bool Usable(float maxDistance) { return maxDistance > 0 && !std::isnan(maxDistance); }

}  // namespace

namespace {
// Ray test over [0, length]; `all` collects every hit.
std::vector<std::pair<float, RaycastHit>> RayHits(btCollisionWorld& world, const Ray& ray, float length, int32_t mask,
                                                  bool all) {
    const btVector3 from = Bt(ray.origin), to = Bt(ray.GetPoint(length));
    RayCallback cb(from, to, length, all, mask);
    world.rayTest(from, to, cb);
    return std::move(cb.hits.hits);
}
}  // namespace

bool PhysicsWorld::Raycast(const Ray& ray, float maxDistance, int32_t layerMask, RaycastHit* hit) {
    EnsureSynced();
    if (m_3D->bodies.empty() || !Usable(maxDistance) || ray.direction == Vector3{}) return false;
    auto hits = RayHits(m_3D->world, ray, std::min(maxDistance, m_3D->Reach(ray.origin, 0)), layerMask, false);
    if (hits.empty()) return false;
    if (hit) *hit = hits.front().second;
    return true;
}

std::vector<RaycastHit> PhysicsWorld::RaycastAll(const Ray& ray, float maxDistance, int32_t layerMask) {
    EnsureSynced();
    if (m_3D->bodies.empty() || !Usable(maxDistance) || ray.direction == Vector3{}) return {};
    auto hits = RayHits(m_3D->world, ray, std::min(maxDistance, m_3D->Reach(ray.origin, 0)), layerMask, true);
    return Sorted(hits);
}

namespace {
// Sweeps `shape` placed at `from` (rotation `rot`) along `dir` for `length`.
std::vector<std::pair<float, RaycastHit>> SweepHits(btCollisionWorld& world, const btConvexShape& shape, Vector3 from,
                                                    Quaternion rot, Vector3 dir, float length, int32_t mask, bool all) {
    const btTransform start(Bt(rot), Bt(from)), end(Bt(rot), Bt(from + dir * length));
    SweepCallback cb(&shape, start, length, all, mask);
    world.convexSweepTest(&shape, start, end, cb);
    return std::move(cb.hits.hits);
}
}  // namespace

namespace {
// Sweeps the capsule with sphere centres point1 and point2 (a sphere when they coincide).
std::vector<std::pair<float, RaycastHit>> CapsuleHits(PhysicsWorld::World3D& w, Vector3 point1, Vector3 point2,
                                                      float radius, Vector3 direction, float maxDistance, int32_t mask,
                                                      bool all) {
    const Vector3 dir = Normalized(direction);
    if (w.bodies.empty() || !Usable(maxDistance) || dir == Vector3{} || !(radius >= 0)) return {};
    const Vector3 axis = point2 - point1;
    const float segment = Length(axis);
    const Vector3 mid = (point1 + point2) * 0.5f;
    const float length = std::min(maxDistance, w.Reach(mid, segment + radius));
    const float r = std::max(radius, 1e-4f);
    btCapsuleShape capsule(r, segment);
    btSphereShape sphere(r);
    const bool isCapsule = segment > 1e-6f;
    const btConvexShape& shape = isCapsule ? static_cast<const btConvexShape&>(capsule) : sphere;
    // Bullet's capsule lies along Y: turn Y onto the axis.
    const Quaternion rot =
        isCapsule ? LookRotation(axis, Vector3{1, 0, 0}) * Quaternion::Euler({90, 0, 0}) : Quaternion{};
    return SweepHits(w.world, shape, mid, rot, dir, length, mask, all);
}
}  // namespace

bool PhysicsWorld::SphereCast(Vector3 origin, float radius, Vector3 direction, float maxDistance, int32_t layerMask,
                              RaycastHit* hit) {
    return CapsuleCast(origin, origin, radius, direction, maxDistance, layerMask, hit);
}

std::vector<RaycastHit> PhysicsWorld::SphereCastAll(Vector3 origin, float radius, Vector3 direction, float maxDistance,
                                                    int32_t layerMask) {
    return CapsuleCastAll(origin, origin, radius, direction, maxDistance, layerMask);
}

bool PhysicsWorld::CapsuleCast(Vector3 point1, Vector3 point2, float radius, Vector3 direction, float maxDistance,
                               int32_t layerMask, RaycastHit* hit) {
    EnsureSynced();
    auto hits = CapsuleHits(*m_3D, point1, point2, radius, direction, maxDistance, layerMask, false);
    if (hits.empty()) return false;
    if (hit) *hit = hits.front().second;
    return true;
}

std::vector<RaycastHit> PhysicsWorld::CapsuleCastAll(Vector3 point1, Vector3 point2, float radius, Vector3 direction,
                                                     float maxDistance, int32_t layerMask) {
    EnsureSynced();
    auto hits = CapsuleHits(*m_3D, point1, point2, radius, direction, maxDistance, layerMask, true);
    return Sorted(hits);
}

// ---- the active scene's queries ----------------------------------------------------------------

namespace {
PhysicsWorld* ActiveWorld() {
    Scene* s = Scene::Active();
    return s ? &s->physicsWorld() : nullptr;
}
}  // namespace

void Physics::SyncTransforms() {
    if (auto* w = ActiveWorld()) w->SyncTransforms();
}

bool Physics::Raycast(const Ray& ray, RaycastHit* hit, float maxDistance, int32_t layerMask) {
    auto* w = ActiveWorld();
    return w && w->Raycast(ray, maxDistance, layerMask, hit);
}

std::vector<RaycastHit> Physics::RaycastAll(const Ray& ray, float maxDistance, int32_t layerMask) {
    auto* w = ActiveWorld();
    return w ? w->RaycastAll(ray, maxDistance, layerMask) : std::vector<RaycastHit>{};
}

bool Physics::Linecast(Vector3 start, Vector3 end, RaycastHit* hit, int32_t layerMask) {
    const Vector3 d = end - start;
    const float len = Length(d);
    if (len <= 0) return false;
    return Raycast(Ray(start, d), hit, len, layerMask);
}

bool Physics::SphereCast(Vector3 origin, float radius, Vector3 direction, RaycastHit* hit, float maxDistance,
                         int32_t layerMask) {
    auto* w = ActiveWorld();
    return w && w->SphereCast(origin, radius, direction, maxDistance, layerMask, hit);
}

std::vector<RaycastHit> Physics::SphereCastAll(Vector3 origin, float radius, Vector3 direction, float maxDistance,
                                               int32_t layerMask) {
    auto* w = ActiveWorld();
    return w ? w->SphereCastAll(origin, radius, direction, maxDistance, layerMask) : std::vector<RaycastHit>{};
}

bool Physics::CapsuleCast(Vector3 point1, Vector3 point2, float radius, Vector3 direction, RaycastHit* hit,
                          float maxDistance, int32_t layerMask) {
    auto* w = ActiveWorld();
    return w && w->CapsuleCast(point1, point2, radius, direction, maxDistance, layerMask, hit);
}

std::vector<RaycastHit> Physics::CapsuleCastAll(Vector3 point1, Vector3 point2, float radius, Vector3 direction,
                                                float maxDistance, int32_t layerMask) {
    auto* w = ActiveWorld();
    return w ? w->CapsuleCastAll(point1, point2, radius, direction, maxDistance, layerMask) : std::vector<RaycastHit>{};
}

RaycastHit2D Physics2D::Linecast(Vector2 start, Vector2 end, int32_t layerMask) {
    auto* w = ActiveWorld();
    return w ? w->Linecast2D(start, end, layerMask) : RaycastHit2D{};
}

}  // namespace Vesk::Engine
