/*
 * Runs each scale tween as a routine on the owner component and records it in one table keyed by
 * target and property. Starting a tween kills the one under the same key before the new routine is
 * registered. An entry goes away when its step finishes, when it is killed, or when a lookup finds
 * it stale. The table and the serial counter are shared without a lock, so calls must stay on one
 * thread.
 */
#include "engine/Tween.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace Vesk::Engine {

namespace {

struct Running {
    std::weak_ptr<Component> owner;
    std::weak_ptr<GameObject> target;  // a transform's address may be reused once its object is gone
    int routine = -1;
    // Tells this tween's entry from a later one stored under the same key.
    uint64_t serial = 0;
};

using Key = std::pair<const Transform*, TweenProperty>;

std::map<Key, Running>& Table() {
    static std::map<Key, Running> table;
    return table;
}

uint64_t NextSerial() {
    static uint64_t serial = 0;
    return ++serial;
}

// The live entry of that property, dropping a stale one.
Running* Find(const Transform& target, TweenProperty property) {
    auto& table = Table();
    auto it = table.find({&target, property});
    if (it == table.end()) return nullptr;
    auto owner = it->second.owner.lock();
    auto go = it->second.target.lock();
    if (!owner || !go || &go->transform != &target || !owner->IsRoutineRunning(it->second.routine)) {
        table.erase(it);
        return nullptr;
    }
    return &it->second;
}

}  // namespace

float EaseValue(Ease ease, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    switch (ease) {
        case Ease::OutQuad: return t * (2.0f - t);
        case Ease::Linear: break;
    }
    return t;
}

bool Tween::Kill(const Transform& target, TweenProperty property) {
    Running* r = Find(target, property);
    if (!r) return false;
    auto owner = r->owner.lock();
    // Copied out first, because the erase below destroys the entry r points to.
    int id = r->routine;
    Table().erase({&target, property});
    return owner->StopRoutine(id);
}

bool Tween::IsTweening(const Transform& target, TweenProperty property) { return Find(target, property) != nullptr; }

int Tween::Scale(Component& owner, Transform& target, Vector3 to, float duration, Ease ease) {
    Kill(target, TweenProperty::LocalScale);
    GameObject* go = target.gameObject();
    if (duration <= 0.0f || !go) {
        target.localScale = to;
        return -1;
    }
    const uint64_t serial = NextSerial();
    const Key key{&target, TweenProperty::LocalScale};
    // Held weakly so that a running tween does not keep its target alive.
    auto weakGo = std::weak_ptr<GameObject>(go->SharedFromThis());
    bool first = true;
    Vector3 from{};
    float elapsed = 0.0f;
    auto step = [=]() mutable {
        auto alive = weakGo.lock();
        bool done = !alive;
        if (alive) {
            Transform& t = alive->transform;
            // The first step only samples the starting scale; that frame's deltaTime is not
            // counted.
            if (first) {
                first = false;
                from = t.localScale;
                return RoutineStep::Continue();
            }
            elapsed += Time::deltaTime;
            const float k = EaseValue(ease, elapsed / duration);
            // Halfway through an out-quad, k is 0.5 * 1.5 = 0.75, so 1 to 2 stands at 1.75. The
            // end assigns `to` itself, free of rounding.
            t.localScale = elapsed >= duration ? to : from + (to - from) * k;
            done = elapsed >= duration;
        }
        if (done) {
            auto it = Table().find(key);
            // Without the serial check, a finishing step could remove the entry of a tween that
            // has since replaced it.
            if (it != Table().end() && it->second.serial == serial) Table().erase(it);
            return RoutineStep::Done();
        }
        return RoutineStep::Continue();
    };
    const int id = owner.StartRoutine(std::move(step));
    Table()[key] = Running{owner.weak_from_this(), weakGo, id, serial};
    return id;
}

}  // namespace Vesk::Engine
