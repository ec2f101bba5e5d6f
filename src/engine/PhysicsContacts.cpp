// Contact and trigger reports of the 3D world: Bullet's narrow phase over the broadphase pairs,
// its contact manifolds compared with the pairs of the last report.
#include "engine/PhysicsContacts.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>

#include "engine/GameObject.h"
#include "engine/PhysicsInternal.h"
#include "engine/Scene.h"
#include "engine/SceneVersion.h"

namespace Vesk::Engine {

using PhysicsDetail::Body;

ICollisionHandler::~ICollisionHandler() {
    // Copies are counted too, since the copy constructor delegates to the default one, so each
    // destructor call matches one increment.
    if (--s_Live == 0) ++s_QuietEpoch;
}

// An object marked destroyed reads as null even while something still holds it. The raw pointer
// returned doesn't keep the object alive.
GameObject* Collision::gameObject() const {
    auto go = object.lock();
    return go && !go->IsDestroyed() ? go.get() : nullptr;
}

Transform* Collision::transform() const {
    auto* go = gameObject();
    return go ? &go->transform : nullptr;
}

const ContactPoint& Collision::GetContact(int index) const {
    // An empty record has its own message because the range would read 0..-1. With two contacts,
    // index 2 reports "contact index 2 is outside 0..1".
    if (index < 0 || index >= contactCount())
        throw std::out_of_range(contacts.empty() ? std::string("the collision has no contact points")
                                                 : "contact index " + std::to_string(index) + " is outside 0.." +
                                                       std::to_string(contactCount() - 1));
    return contacts[static_cast<size_t>(index)];
}

namespace {

// Relies on the user pointer of each collision object being its Body.
const Body* BodyOf(const btCollisionObject* o) { return static_cast<const Body*>(o->getUserPointer()); }

// Contact reports need a rigid body on one side; two colliders of one body never touch.
bool Reported(const Body& a, const Body& b) {
    if (!a.rigidbody && !b.rigidbody) return false;
    // With one side null the pointers differ and the pair counts; equal pointers mean two
    // colliders of the same rigid body.
    return a.rigidbody != b.rigidbody;
}

Vector3 VelocityOf(const ComponentRef<Rigidbody>& rb) {
    auto* body = rb.get();
    return body ? body->velocity : Vector3{};
}

// The enabled handlers of active objects that hear about `c`: on its object, and on its rigid
// body's object when that is another one.
void CollectHandlers(const Collider& c, const Rigidbody* rb, std::vector<std::weak_ptr<Component>>& out) {
    // Keeps weak pointers, so a handler destroyed before its call can be noticed. The dynamic_cast
    // goes sideways from Component to ICollisionHandler, which is not itself a component.
    auto add = [&out](const GameObject* go) {
        if (!go || go->IsDestroyed() || !go->activeInHierarchy()) return;
        for (auto& comp : go->components())
            if (!comp->IsDestroyed() && comp->enabled && dynamic_cast<ICollisionHandler*>(comp.get()))
                out.push_back(comp);
    };
    add(c.gameObject());
    // The comparison keeps handlers from being listed twice when collider and rigid body sit on
    // the same object.
    if (rb && rb->gameObject() != c.gameObject()) add(rb->gameObject());
}

}  // namespace

namespace PhysicsDetail {

// Drops unreportable pairs before the narrow phase, so no contact points are computed for, say,
// two pieces of scenery without rigid bodies.
void ContactNearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info) {
    const auto* a = BodyOf(static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject));
    const auto* b = BodyOf(static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject));
    if (Reported(*a, *b)) btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
}

}  // namespace PhysicsDetail

// The memory between two reports: which pairs touched and who was told. DispatchContacts compares
// it with the current manifolds and turns the differences into a queue of deliveries.
struct PhysicsWorld::Contacts {
    struct Side {
        ComponentRef<Collider> collider;
        ComponentRef<Rigidbody> rigidbody;
        std::weak_ptr<GameObject> object;
        std::vector<std::weak_ptr<Component>> heard;  // the handlers told enter
    };
    struct Pair {
        // `low` is the smaller serial and `side[0]` belongs to it, so a pair has the same key
        // whichever way round Bullet lists its bodies.
        uint64_t low = 0, high = 0;  // the colliders' serials
        // Fixed when the pair enters, so the exit is of the same kind even if `isTrigger` was
        // switched in between.
        bool trigger = false;
        Side side[2];
        auto Key() const { return std::tie(low, high); }
    };
    enum class Kind { CollisionEnter, CollisionExit, TriggerEnter, TriggerExit };
    // One pending handler call. Calls are queued rather than made during the comparison, because a
    // handler may change the very colliders being compared.
    struct Delivery {
        std::weak_ptr<Component> to;
        Kind kind;
        std::shared_ptr<const Collision> record;  // collisions
        ComponentRef<Collider> other;             // triggers
    };

    std::vector<Pair> pairs;  // touching as of the last report, by key
    // Both counters start at the largest value so that the first dispatch sees a difference and
    // does the full work.
    uint64_t bodiesVersion = ~uint64_t{0};
    uint64_t quietEpoch = ~uint64_t{0};

    // What `me` hears about the other side of `p`.
    static std::shared_ptr<Collision> Record(const Pair& p, int me) {
        const Side& self = p.side[me];
        const Side& other = p.side[1 - me];
        auto c = std::make_shared<Collision>();
        c->collider = other.collider;
        c->rigidbody = other.rigidbody;
        c->object = other.object;
        // Velocities are read when the record is made, so an exit carries those of the moment of
        // parting. If the other side moves at 3 along X and this one at 1, the result is 2.
        c->relativeVelocity = VelocityOf(other.rigidbody) - VelocityOf(self.rigidbody);
        return c;
    }

    // Queues one delivery per handler in each side's `heard` list. Exits reuse the list filled at
    // enter, which is how both go to the same handlers. A side nobody listens on costs no record,
    // though its pair is still tracked.
    static void Tell(const Pair& p, bool enter, std::vector<Delivery>& out) {
        for (int s = 0; s < 2; ++s) {
            if (p.side[s].heard.empty()) continue;
            Delivery d{{}, {}, nullptr, p.side[1 - s].collider};
            if (p.trigger) {
                d.kind = enter ? Kind::TriggerEnter : Kind::TriggerExit;
            } else {
                d.kind = enter ? Kind::CollisionEnter : Kind::CollisionExit;
                d.record = Record(p, s);
            }
            for (auto& h : p.side[s].heard) {
                d.to = h;
                out.push_back(d);
            }
        }
    }

    // A pair that began touching; `m` its manifold, whose body 0 is `first`.
    static Pair Enter(const Body& first, const Body& second, const btPersistentManifold& m,
                      std::vector<Delivery>& out) {
        // Sides follow serial order, while the manifold's normal and points follow `first` and
        // `second`; the two orders must be kept apart below.
        const bool firstLow = first.serial < second.serial;
        const Body* bodies[2] = {firstLow ? &first : &second, firstLow ? &second : &first};
        Pair p;
        p.low = bodies[0]->serial;
        p.high = bodies[1]->serial;
        p.trigger = first.owner->isTrigger || second.owner->isTrigger;
        for (int s = 0; s < 2; ++s) {
            Collider& c = *bodies[s]->owner;
            Rigidbody* rb = c.attachedRigidbody();
            p.side[s].collider = &c;
            p.side[s].rigidbody = rb;
            p.side[s].object = c.gameObject()->weak_from_this();
            CollectHandlers(c, rb, p.side[s].heard);
        }
        // `out` already holds deliveries of earlier pairs; only those from here on belong to this
        // one.
        const size_t before = out.size();
        Tell(p, true, out);
        if (p.trigger) return p;
        for (size_t i = before; i < out.size(); ++i) {
            // Record created the object as non-const, so casting the const away to fill it in is
            // allowed.
            auto record = std::const_pointer_cast<Collision>(out[i].record);
            if (!record->contacts.empty()) continue;  // shared by this side's handlers, filled once
            // The receiver is the opposite of `other`: if the other collider is the second body's,
            // this record is for the first.
            const bool isFirst = out[i].other.get() == second.owner;
            for (int k = 0; k < m.getNumContacts(); ++k) {
                const btManifoldPoint& pt = m.getContactPoint(k);
                const btVector3 mid = (pt.getPositionWorldOnA() + pt.getPositionWorldOnB()) * 0.5f;
                // Bullet's normal points from body 1 to body 0.
                const btVector3 n = isFirst ? pt.m_normalWorldOnB : -pt.m_normalWorldOnB;
                // The receiver's normal must point from the other collider to its own. For body 0
                // that is Bullet's direction, for body 1 the reverse, so the two sides get
                // opposite normals at the same midpoint.
                record->contacts.push_back({{mid.x(), mid.y(), mid.z()},
                                            {n.x(), n.y(), n.z()},
                                            pt.getDistance(),
                                            isFirst ? first.owner : second.owner,
                                            isFirst ? second.owner : first.owner});
            }
        }
        return p;
    }
};

// World2D is incomplete in this file, so it is made and deleted through functions of the 2D half.
PhysicsWorld::PhysicsWorld(Scene& scene)
    : m_Scene(scene), m_3D(std::make_unique<World3D>()), m_2D(MakeWorld2D(), World2DDeleter{}),
      m_Contacts(std::make_unique<Contacts>()) {}

// Defaulted here and not in the header because destroying the unique_ptrs needs Contacts and
// World3D to be complete.
PhysicsWorld::~PhysicsWorld() = default;

size_t PhysicsWorld::ContactPairCount() const { return m_Contacts->pairs.size(); }

void PhysicsWorld::DispatchContacts(Scene& scene, const HandlerGuard& guard) {
    // Checked before physicsWorld() is asked for, so without handlers not even a sync runs.
    if (ICollisionHandler::LiveCount() == 0) return;
    scene.physicsWorld().DispatchContacts(guard);
}

void PhysicsWorld::DispatchContacts(const HandlerGuard& guard) {
    using Kind = Contacts::Kind;
    EnsureSynced();
    Contacts& st = *m_Contacts;
    World3D& w = *m_3D;
    // Once the last handler has gone, the remembered pairs have no one left to hear their exit.
    // Clearing them and forcing a fresh pass makes colliders that still touch count as new, so a
    // handler created since then gets its enter.
    if (st.quietEpoch != ICollisionHandler::QuietEpoch()) {
        st.pairs.clear();  // told to nobody
        st.quietEpoch = ICollisionHandler::QuietEpoch();
        w.changed = true;
    }
    // A body's rigid body is looked up among its ancestors, so it is refreshed only when the scene
    // version moved. A different one can change which pairs are reported even though nothing
    // moved, hence `changed`.
    if (st.bodiesVersion != SceneVersion::value) {
        for (Body* b : w.bodies)
            if (const Rigidbody* rb = b->owner->attachedRigidbody(); rb != b->rigidbody)
                b->rigidbody = rb, w.changed = true;
        st.bodiesVersion = SceneVersion::value;
    }
    if (!w.changed) return;
    // Cleared before the handlers run, so a flag set during their calls lasts until the next
    // dispatch.
    w.changed = false;
    // The order matters: the broadphase first finds pairs with overlapping bounds, then the
    // dispatcher computes contact points for them.
    w.broadphase.calculateOverlappingPairs(&w.dispatcher);
    w.dispatcher.dispatchAllCollisionPairs(&w.pairs, w.world.getDispatchInfo(), &w.dispatcher);

    struct Touch {
        uint64_t low, high;
        const Body* first;
        const Body* second;
        const btPersistentManifold* manifold;
        auto Key() const { return std::tie(low, high); }
    };
    std::vector<Touch> now;
    for (int i = 0; i < w.dispatcher.getNumManifolds(); ++i) {
        const btPersistentManifold* m = w.dispatcher.getManifoldByIndexInternal(i);
        // Overlapping bounds alone can leave a manifold without points, which is not a touch.
        if (m->getNumContacts() == 0) continue;
        const Body* a = BodyOf(m->getBody0());
        const Body* b = BodyOf(m->getBody1());
        if (!Reported(*a, *b)) continue;  // a manifold left over from before a body went
        now.push_back({std::min(a->serial, b->serial), std::max(a->serial, b->serial), a, b, m});
    }
    // The merge below needs both lists in key order, and Bullet's manifold order says nothing
    // about serials. Duplicates are then dropped, so a pair with several manifolds enters once.
    std::sort(now.begin(), now.end(), [](const Touch& x, const Touch& y) { return x.Key() < y.Key(); });
    now.erase(std::unique(now.begin(), now.end(), [](const Touch& x, const Touch& y) { return x.Key() == y.Key(); }),
              now.end());

    // Exits first, then enters, each in pair order.
    std::vector<Contacts::Delivery> exits, enters;
    std::vector<Contacts::Pair> next;
    next.reserve(now.size());
    size_t i = 0, j = 0;
    // Walks both sorted lists together. With old pairs (1,2), (3,4) and current (1,2), (2,5):
    // (1,2) is in both and stays, (2,5) is only current and enters, (3,4) is only old and exits.
    // `next` comes out sorted, ready for the following report.
    while (i < st.pairs.size() || j < now.size()) {
        if (j == now.size() || (i < st.pairs.size() && st.pairs[i].Key() < now[j].Key())) {
            Contacts::Tell(st.pairs[i++], false, exits);
        } else if (i == st.pairs.size() || now[j].Key() < st.pairs[i].Key()) {
            const Touch& t = now[j++];
            next.push_back(Contacts::Enter(*t.first, *t.second, *t.manifold, enters));
        } else {
            // Moved across whole, so the list of handlers told at enter is kept for the exit.
            next.push_back(std::move(st.pairs[i++]));
            ++j;
        }
    }
    // Stored before any handler runs, so ContactPairCount called from a handler already gives the
    // new state.
    st.pairs = std::move(next);
    exits.insert(exits.end(), std::make_move_iterator(enters.begin()), std::make_move_iterator(enters.end()));

    // Handlers may destroy or deactivate anything: each is looked up again just before its call.
    for (auto& d : exits) {
        // The locked pointer keeps the component alive through its own call, even if the handler
        // drops the last other reference to it.
        auto c = d.to.lock();
        if (!c || c->IsDestroyed()) continue;
        auto* h = dynamic_cast<ICollisionHandler*>(c.get());
        auto call = [&] {
            switch (d.kind) {
                case Kind::CollisionEnter: h->OnCollisionEnter(*d.record); break;
                case Kind::CollisionExit: h->OnCollisionExit(*d.record); break;
                case Kind::TriggerEnter: h->OnTriggerEnter(d.other.get()); break;
                case Kind::TriggerExit: h->OnTriggerExit(d.other.get()); break;
            }
        };
        // Each call is wrapped separately, so a guard that catches exceptions lets the remaining
        // deliveries go on. Without a guard an exception ends the loop.
        if (guard)
            guard(call);
        else
            call();
    }
}

}  // namespace Vesk::Engine
