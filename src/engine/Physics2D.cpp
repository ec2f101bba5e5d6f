// The 2D half of the physics world: Box2D bodies for the 2D colliders, used for queries only
// (the world is never stepped).
#include <algorithm>
#include <box2d/box2d.h>
#include <cmath>

#include "engine/GameObject.h"
#include "engine/Physics.h"
#include "engine/Scene.h"

namespace Vesk::Engine {

namespace {

// Being a function-local static, the list is built on first use, so a collider constructed during
// static initialisation in another source file still finds it ready. It holds plain pointers and
// owns nothing.
std::vector<Collider2D*>& Registry2D() {
    static std::vector<Collider2D*> s_All;
    return s_All;
}
// Rises on every registration and removal, so a world can tell that the set of 2D colliders
// changed by comparing numbers instead of walking the list.
uint64_t s_Epoch2D = 0;

}  // namespace

namespace PhysicsDetail {

// The link between one collider and its Box2D body. The collider owns it, while the world's list
// and the b2Body's user data hold its address, so it must stay in place as long as `world` is set.
struct Body2D {
    Collider2D* owner = nullptr;
    PhysicsWorld::World2D* world = nullptr;
    // Index in `world->bodies`, meaningful only while `world` is set.
    size_t slot = 0;
    b2Body* body = nullptr;
    b2Fixture* fixture = nullptr;
    // The values last copied into Box2D; Update compares against them to find out what has to be
    // redone.
    Vector2 pos{}, scale{}, offset{}, dims{};
    float angle = 0;
    Collider2D::Shape kind = Collider2D::Shape::Box;
    int layer = 0;
};

}  // namespace PhysicsDetail

using PhysicsDetail::Body2D;

struct PhysicsWorld::World2D {
    b2World world{b2Vec2(0.0f, 0.0f)};
    std::vector<Body2D*> bodies;

    // The b2World member frees its bodies right after this runs, so only the back pointers are
    // cleared here. Without that, a collider outliving the world would call Remove on a deleted
    // world from its destructor.
    ~World2D() {
        for (Body2D* b : bodies) Forget(b);
    }
    void Forget(Body2D* b) {
        b->world = nullptr;
        b->body = nullptr;
        b->fixture = nullptr;
    }
    // Fills the gap with the last entry, so removal takes constant time but changes the order.
    // Removing slot 1 of 4 moves the entry at slot 3 to slot 1 and updates its `slot`. Forget
    // comes last because the body pointer is needed until then.
    void Remove(Body2D* b) {
        world.DestroyBody(b->body);
        bodies[b->slot] = bodies.back();
        bodies[b->slot]->slot = b->slot;
        bodies.pop_back();
        Forget(b);
    }
    void Update(Body2D& b, Collider2D& c);
};

// Lives here because World2D is complete only in this file; other files can then destroy the
// unique_ptr while knowing just the declaration.
void PhysicsWorld::World2DDeleter::operator()(World2D* w) const { delete w; }

PhysicsWorld::World2D* PhysicsWorld::MakeWorld2D() { return new World2D(); }

uint64_t PhysicsWorld::Epoch2D() { return s_Epoch2D; }

namespace {

// Both shapes are squeezed into one Vector2 so a single comparison detects a resize; a circle uses
// x for its radius and leaves y at zero.
Vector2 DimsOf(const Collider2D& c) {
    if (c.shape() == Collider2D::Shape::Box) return static_cast<const BoxCollider2D&>(c).size;
    return {static_cast<const CircleCollider2D&>(c).radius, 0};
}

}  // namespace

void PhysicsWorld::World2D::Update(Body2D& b, Collider2D& c) {
    const Transform& t = c.gameObject()->transform;
    const Vector3 p = t.position();
    // The 2D angle is the direction of the rotated local X axis in the XY plane. A quarter turn
    // about Z gives (0, 1, 0), and atan2(1, 0) is pi/2.
    const Vector3 right = t.rotation() * Vector3{1, 0, 0};
    const float angle = std::atan2(right.y, right.x);
    const Vector3 s3 = t.lossyScale();
    const Vector2 pos{p.x, p.y}, scale{s3.x, s3.y}, dims = DimsOf(c);
    if (!b.body) {
        b2BodyDef def;
        def.type = b2_staticBody;
        def.position.Set(pos.x, pos.y);
        def.angle = angle;
        // The ray callback gets back from a fixture to its collider and layer through this
        // pointer.
        def.userData.pointer = reinterpret_cast<uintptr_t>(&b);
        b.body = world.CreateBody(&def);
        b.world = this;
        b.slot = bodies.size();
        bodies.push_back(&b);
    } else if (!(pos == b.pos) || angle != b.angle) {
        b.body->SetTransform(b2Vec2(pos.x, pos.y), angle);
    }
    // Scale, size and offset are baked into the fixture, which therefore has to be rebuilt when
    // one of them changes. Moving or turning only needs the SetTransform above.
    const bool reshape =
        !b.fixture || !(scale == b.scale) || !(dims == b.dims) || !(c.offset == b.offset) || c.shape() != b.kind;
    if (reshape) {
        if (b.fixture) b.body->DestroyFixture(b.fixture);
        // Scaled but not rotated: the shape is in the body's local space, and the body's angle
        // turns it.
        const Vector2 off = Vector2::Scale(c.offset, scale);
        b2FixtureDef fd;
        fd.isSensor = c.isTrigger;
        b2PolygonShape box;
        b2CircleShape circle;
        if (c.shape() == Collider2D::Shape::Box) {
            // SetAsBox takes half extents. A width of 2 under scale -3 gives |-6| * 0.5 = 3; the
            // lower bound keeps a zero-sized box from becoming a degenerate polygon.
            box.SetAsBox(std::max(std::abs(dims.x * scale.x) * 0.5f, 1e-4f),
                         std::max(std::abs(dims.y * scale.y) * 0.5f, 1e-4f), b2Vec2(off.x, off.y), 0.0f);
            fd.shape = &box;
        } else {
            // A circle can't become an ellipse, so the larger axis scale wins: radius 0.5 under
            // scale (2, -3) gives 1.5.
            circle.m_radius = std::max(std::abs(dims.x) * std::max(std::abs(scale.x), std::abs(scale.y)), 1e-4f);
            circle.m_p.Set(off.x, off.y);
            fd.shape = &circle;
        }
        b.fixture = b.body->CreateFixture(&fd);
    }
    b.pos = pos, b.angle = angle, b.scale = scale, b.dims = dims, b.offset = c.offset, b.kind = c.shape();
    // Refreshed on each update and read by the ray callback, so a layer switch needs no new
    // fixture.
    b.layer = c.gameObject()->layer;
}

// ---- colliders -------------------------------------------------------------------------------

Collider2D::Collider2D() : m_Body(std::make_unique<Body2D>()) {
    m_Body->owner = this;
    PhysicsWorld::Register(this);
}

// The copy gets a fresh Body2D outside any world instead of sharing the source's, and enters the
// geometry at a later sync.
Collider2D::Collider2D(const Collider2D& other)
    : Component(other), offset(other.offset), isTrigger(other.isTrigger), m_Body(std::make_unique<Body2D>()) {
    m_Body->owner = this;
    PhysicsWorld::Register(this);
}

Collider2D::~Collider2D() {
    // Must happen before `m_Body` is freed, as the world still holds its address.
    if (m_Body->world) m_Body->world->Remove(m_Body.get());
    PhysicsWorld::Unregister(this);
}

void PhysicsWorld::Register(Collider2D* c) {
    auto& all = Registry2D();
    c->m_Index = all.size();
    all.push_back(c);
    ++s_Epoch2D;
}

void PhysicsWorld::Unregister(Collider2D* c) {
    auto& all = Registry2D();
    // Same swap with the last entry as in World2D::Remove, with `m_Index` playing the part of
    // `slot`.
    all[c->m_Index] = all.back();
    all[c->m_Index]->m_Index = c->m_Index;
    all.pop_back();
    ++s_Epoch2D;
}

const std::vector<Collider2D*>& PhysicsWorld::AllColliders2D() { return Registry2D(); }

size_t PhysicsWorld::Collider2DCount() const { return m_2D->bodies.size(); }

void PhysicsWorld::Sync2D() {
    for (Collider2D* c : Registry2D()) {
        Body2D& b = *c->m_Body;
        GameObject* go = c->gameObject();
        const bool wanted = go && !c->IsDestroyed() && c->enabled && go->scene() == &m_Scene && go->activeInHierarchy();
        // A body can't move between b2Worlds. For a collider that came from another scene the old
        // body is destroyed in its own world, and Update then finds `body` null and creates one
        // here.
        if (!wanted || (b.world && b.world != m_2D.get())) {
            if (b.world) b.world->Remove(&b);
            if (!wanted) continue;
        }
        m_2D->Update(b, *c);
    }
}

// ---- the line cast ---------------------------------------------------------------------------

namespace {

// The nearest fixture on the segment whose layer is in the mask.
struct NearestHit : b2RayCastCallback {
    int32_t mask;
    float length;
    RaycastHit2D hit;
    NearestHit(int32_t m, float len) : mask(m), length(len) {}
    // Box2D reports fixtures in no particular order. Returning the fraction cuts the segment at
    // this hit, so a later report can only be as near or nearer and the last one written is the
    // nearest. Returning -1 ignores the fixture and leaves the segment as it was.
    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override {
        const auto* b = reinterpret_cast<const Body2D*>(fixture->GetBody()->GetUserData().pointer);
        // The range check comes first because shifting a 32-bit value by 32 or more is undefined.
        // With mask ~4, layer 2 yields bit 0 and is skipped, while layer 0 yields 1.
        if (b->layer < 0 || b->layer > 31 || !(static_cast<uint32_t>(mask) >> b->layer & 1u)) return -1.0f;
        hit.point = {point.x, point.y};
        hit.normal = {normal.x, normal.y};
        hit.fraction = fraction;
        hit.distance = fraction * length;
        hit.collider = b->owner;
        return fraction;
    }
};

}  // namespace

RaycastHit2D PhysicsWorld::Linecast2D(Vector2 start, Vector2 end, int32_t layerMask) {
    EnsureSynced();
    const Vector2 d = end - start;
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    // Box2D asserts on a ray of zero length; the negated test also turns away a NaN length.
    if (m_2D->bodies.empty() || !(length > 0)) return {};
    NearestHit cb(layerMask, length);
    m_2D->world.RayCast(&cb, b2Vec2(start.x, start.y), b2Vec2(end.x, end.y));
    return cb.hit;
}

}  // namespace Vesk::Engine
