/*
 * Plays particle effects without storing any particles. Play, Pause, Stop and Simulate only change
 * a state and a clock, m_Time; GetParticles then works out from that clock which emission slots
 * are still alive and where each particle is. A particle's random values come from a hash of the
 * seed, a stream number and its slot, so a particle keeps its look from one call to the next. The
 * rest gives a renderer its own material on demand and registers the readers that build both
 * components from template fields.
 */
#include "engine/ParticleSystem.h"

#include <algorithm>
#include <cmath>

#include "engine/GameObject.h"
#include "engine/RenderComponents.h"
#include "engine/Time.h"

namespace Vesk::Engine {

bool ParticleSystem::isEmitting() const {
    if (m_State != State::Playing || !emissionEnabled) return false;
    // A one-shot emits for duration seconds after its start delay. The wait during the delay
    // already counts as emitting.
    return main.loop || m_Time < main.startDelay.Evaluate(0) + main.duration;
}

float ParticleSystem::MaxStartDelayPlusLifetime() const {
    return main.startDelay.Evaluate(0, 1.0f) + main.startLifetime.Evaluate(0, 1.0f);
}

template <class Fn>
void ParticleSystem::ForSelfAndChildren(bool withChildren, Fn fn) {
    // A system without a game object has no hierarchy to walk, so it acts on itself alone even
    // when children are asked for.
    if (!withChildren || !gameObject()) {
        fn(*this);
        return;
    }
    // Every system of this object and its descendants, inactive ones included, as engines do.
    for (auto* ps : gameObject()->GetComponentsInChildren<ParticleSystem>(true)) fn(*ps);
}

void ParticleSystem::Play(bool withChildren) {
    ForSelfAndChildren(withChildren, [](ParticleSystem& ps) {
        // Only a stopped system starts from 0. A paused one continues where its clock stood, and
        // Play on a running one changes nothing.
        if (ps.m_State == State::Stopped) ps.m_Time = 0.0f;
        ps.m_State = State::Playing;
    });
}

void ParticleSystem::Pause(bool withChildren) {
    ForSelfAndChildren(withChildren, [](ParticleSystem& ps) {
        // The clock stops but is kept, so GetParticles goes on returning the frozen particles. A
        // stopped system stays stopped, since pausing it would make Play resume instead of
        // restart.
        if (ps.m_State == State::Playing) ps.m_State = State::Paused;
    });
}

void ParticleSystem::Stop(bool withChildren) {
    ForSelfAndChildren(withChildren, [](ParticleSystem& ps) {
        ps.m_State = State::Stopped;
        ps.m_Time = 0.0f;
    });
}

void ParticleSystem::Simulate(float dt) {
    // A zero or negative step is ignored, so the clock does not run backwards through here.
    if (m_State != State::Playing || dt <= 0.0f) return;
    m_Time += dt;
    // A one-shot has nothing left to show once its last particle, started at the end of the
    // emission period, has lived out its lifetime.
    if (!main.loop && m_Time >= main.startDelay.Evaluate(0) + main.duration + main.startLifetime.Evaluate(0))
        m_State = State::Stopped;
}

namespace {
// A 32-bit mix (the finaliser of MurmurHash3): well spread, the same on every platform.
uint32_t Mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// Random numbers of one particle, fixed by the seed and the particle's emission slot.
struct ParticleRandom {
    uint32_t state;
    ParticleRandom(uint32_t seed, uint32_t stream, int64_t slot)
        : state(Mix(seed ^ Mix(stream * 0x9e3779b9u ^ static_cast<uint32_t>(slot) ^
                               Mix(static_cast<uint32_t>(static_cast<uint64_t>(slot) >> 32))))) {}
    float Next() {
        // Mix maps 0 to 0, so the constant is added first; otherwise a state of 0 would repeat for
        // ever.
        state = Mix(state + 0x6d2b79f5u);
        // The top 24 bits divided by 2^24 fit a float exactly and stay below 1. Dividing all 32
        // bits could round up to 1.
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
};
// A point on a random line of a line mesh (a random triangle edge of a triangle mesh); `fallback`
// when the mesh has none or names a vertex it does not have.
Vector3 MeshShapePoint(const Mesh& mesh, float pick, float along, Vector3 fallback) {
    const bool lines = mesh.topology == MeshTopology::Lines;
    const std::vector<int>& idx = lines ? mesh.lines : mesh.triangles;
    // A line takes two indices, while a triangle list has as many edges as indices, one starting
    // at each.
    const size_t segments = lines ? idx.size() / 2 : idx.size();
    if (segments == 0) return fallback;
    // The product can round up to the segment count in a large mesh, hence the min. With 4
    // segments, a pick of 0.5 chooses segment 2.
    size_t s = std::min(segments - 1, static_cast<size_t>(pick * static_cast<float>(segments)));
    // The third edge of a triangle runs back to its first corner: s = 4 joins idx[4] and idx[5], s
    // = 5 joins idx[5] and idx[3].
    int a = lines ? idx[s * 2] : idx[s], b = lines ? idx[s * 2 + 1] : idx[s % 3 == 2 ? s - 2 : s + 1];
    if (a < 0 || b < 0 || static_cast<size_t>(a) >= mesh.vertices.size() ||
        static_cast<size_t>(b) >= mesh.vertices.size())
        return fallback;
    return mesh.vertices[static_cast<size_t>(a)] +
           (mesh.vertices[static_cast<size_t>(b)] - mesh.vertices[static_cast<size_t>(a)]) * along;
}
}  // namespace

void ParticleSystem::GetParticles(std::vector<Particle>& out) const {
    out.clear();
    if (m_State == State::Stopped || main.maxParticles <= 0) return;
    const float now = m_Time;
    const float delay = main.startDelay.Evaluate(0);
    // Evaluated with 1, where spawn passes a draw below 1, to bound how far back a living particle
    // may have been born.
    const float maxLife = main.startLifetime.Evaluate(0, 1.0f);
    if (maxLife <= 0.0f || now < delay) return;
    // Burst cycles are divided by this, so a duration of 0 is replaced by 1.
    const float period = main.duration > 0.0f ? main.duration : 1.0f;
    // A one-shot creates nothing after its duration, but particles born before then are still
    // listed until their life ends.
    const float emitEnd = main.loop ? now : std::min(now, delay + main.duration);
    const float degToRad = 3.14159265f / 180.0f;
    const Vector3 gravity{0.0f, -9.81f * main.gravityModifier, 0.0f};

    auto spawn = [&](uint32_t stream, int64_t slot, float born) {
        float age = now - born;
        ParticleRandom r(randomSeed, stream, slot);
        // Each draw advances the generator, so the order of these calls is part of the effect:
        // moving or adding one changes how every existing seed looks.
        float life = main.startLifetime.Evaluate(0, r.Next());
        float speed = main.startSpeed.Evaluate(0, r.Next());
        float size = main.startSize.Evaluate(0, r.Next());
        float angle = (r.Next() * 2.0f - 1.0f) * shapeAngle * degToRad;
        float offset = (r.Next() * 2.0f - 1.0f) * shapeRadius;
        // The slot ranges below are only bounds from the longest life. This test drops particles
        // whose own, shorter life is over and those not yet born.
        if (age < 0.0f || age >= life) return;
        Vector3 origin{offset, 0.0f, 0.0f};
        if (shapeType == ShapeType::Mesh && shapeMesh) origin = MeshShapePoint(*shapeMesh, r.Next(), r.Next(), origin);
        // Angle 0 points up along y, and positive angles lean towards x.
        Vector3 dir{std::sin(angle), std::cos(angle), 0.0f};
        Particle p;
        // Position comes straight from age, so it does not depend on frame rate. At speed 5
        // straight up, age 2 and gravityModifier 1, the height above the origin is 10 - 19.62 =
        // -9.62.
        p.position = origin + dir * (speed * age) + gravity * (0.5f * age * age);
        p.size = size;
        // The test above keeps age / life from 0 up to just below 1.
        p.color = colorOverLifetime ? Color::Lerp(main.startColor, endColor, age / life) : main.startColor;
        out.push_back(p);
    };
    // Continuous emission: slot k is born at delay + k / rate.
    if (emissionEnabled && rateOverTime > 0.0f) {
        // The small subtraction leaves out a slot falling exactly on the end: 5 seconds at rate 10
        // give slots 0 to 49, not 50, and at the very start of emission last is -1.
        int64_t last = static_cast<int64_t>(std::floor((emitEnd - delay) * rateOverTime - 1e-4f));
        // Skips slots that must be dead by now, so a long-running loop costs no more than a new
        // one. At now = 12, no delay, a longest life of 5 and rate 10, slots 70 to 119 are tried.
        int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil((now - maxLife - delay) * rateOverTime)));
        // Keeps the newest slots when there are too many: with maxParticles 20, the same example
        // starts at 100.
        first = std::max(first, last - main.maxParticles + 1);
        for (int64_t k = first; k <= last; ++k) spawn(0, k, delay + static_cast<float>(k) / rateOverTime);
    }
    // Bursts, once per cycle of the duration.
    for (size_t b = 0; emissionEnabled && b < bursts.size(); ++b) {
        // Starts at the oldest cycle that can still have living particles. At now = 12, no delay,
        // a longest life of 5 and a period of 5, cycles 1 and 2 are tried. A one-shot has only
        // cycle 0.
        int64_t firstCycle = std::max<int64_t>(0, static_cast<int64_t>(std::floor((now - maxLife - delay) / period)));
        int64_t lastCycle = main.loop ? static_cast<int64_t>(std::floor((now - delay) / period)) : 0;
        for (int64_t c = firstCycle; c <= lastCycle; ++c) {
            float born = delay + static_cast<float>(c) * period + bursts[b].time;
            // A one-shot of duration 0 still fires a burst at time 0, because being born exactly
            // at emitEnd is allowed. A burst timed past the period is left out of every cycle.
            if (born > emitEnd || bursts[b].time > period) continue;
            // Streams from 1 up keep the bursts off stream 0, which belongs to the continuous
            // emission.
            for (int i = 0; i < bursts[b].count; ++i) spawn(static_cast<uint32_t>(b + 1), c * 65536 + i, born);
        }
    }
    // Continuous and burst particles are capped together. Trimming from the front drops continuous
    // ones first, since they were added first.
    if (out.size() > static_cast<size_t>(main.maxParticles)) out.erase(out.begin(), out.end() - main.maxParticles);
}

void ParticleSystem::Awake() {
    if (main.playOnAwake) Play(false);
}

void ParticleSystem::Update() { Simulate(Time::deltaTime); }

std::shared_ptr<Material> ParticleSystemRenderer::material() {
    // The first call replaces the shared material with a private copy, or a new one if there was
    // none, so edits do not reach other users of the old one. Later calls return that same copy.
    if (!m_OwnMaterial) {
        sharedMaterial = sharedMaterial ? std::make_shared<Material>(*sharedMaterial) : std::make_shared<Material>();
        m_OwnMaterial = true;
    }
    return sharedMaterial;
}

std::shared_ptr<Component> ParticleSystemRenderer::Clone() const {
    auto c = std::make_shared<ParticleSystemRenderer>(*this);
    c->m_OwnMaterial = false;  // a copy shares the material until it asks for its own
    return c;
}

namespace {
// A number, or [min, max] for a random range.
void ReadCurve(FieldReader& f, const std::string& key, MinMaxCurve& out) {
    const nlohmann::json* v = f.Raw(key);
    // A missing key leaves the caller's default in place.
    if (!v) return;
    if (v->is_number()) {
        out = MinMaxCurve(v->get<float>());
    } else if (v->is_array() && v->size() == 2 && (*v)[0].is_number() && (*v)[1].is_number()) {
        float a = (*v)[0].get<float>(), b = (*v)[1].get<float>();
        if (a > b) f.Fail(key, "the range's minimum is above its maximum");
        out = MinMaxCurve(a, b);
    } else {
        f.Fail(key, "expected a number or [min, max]");
    }
    // Checking the minimum covers the sign of both ends, as a range in the wrong order is refused
    // above. The finite tests catch numbers too large for a float.
    if (out.constantMin < 0 || !std::isfinite(out.constantMin) || !std::isfinite(out.constantMax))
        f.Fail(key, "expected a finite value of at least 0");
}
}  // namespace

void RegisterParticleTemplateTypes(std::map<std::string, ComponentRegistry::Reader>& readers) {
    readers["ParticleSystem"] = [](GameObject& go, FieldReader& f) {
        auto ps = std::make_shared<ParticleSystem>();
        f.ReadBool("loop", ps->main.loop);
        f.ReadFloat("duration", ps->main.duration);
        if (ps->main.duration < 0) f.Fail("duration", "expected a value of at least 0");
        ReadCurve(f, "startDelay", ps->main.startDelay);
        ReadCurve(f, "startLifetime", ps->main.startLifetime);
        f.ReadBool("playOnAwake", ps->main.playOnAwake);
        f.ReadBool("emission", ps->emissionEnabled);
        ReadCurve(f, "startSpeed", ps->main.startSpeed);
        ReadCurve(f, "startSize", ps->main.startSize);
        f.ReadColor("startColor", ps->main.startColor);
        f.ReadFloat("gravityModifier", ps->main.gravityModifier);
        f.ReadInt("maxParticles", ps->main.maxParticles);
        f.ReadFloat("rateOverTime", ps->rateOverTime);
        f.ReadFloat("shapeAngle", ps->shapeAngle);
        f.ReadFloat("shapeRadius", ps->shapeRadius);
        // Giving an end colour is what switches on the fade; without the key, particles keep their
        // start colour.
        if (f.ReadColor("endColor", ps->endColor)) ps->colorOverLifetime = true;
        int seed = 0;
        // The seed is read as a signed integer and its bits are kept, so -1 becomes 4294967295.
        if (f.ReadInt("randomSeed", seed)) ps->randomSeed = static_cast<uint32_t>(seed);
        if (const nlohmann::json* b = f.Raw("bursts")) {
            if (!b->is_array()) f.Fail("bursts", "expected an array of {\"time\": s, \"count\": n}");
            for (auto& e : *b) {
                // The 0 defaults let a missing key pass the type check; the real defaults are
                // applied when the burst is stored.
                if (!e.is_object() || !e.value("time", nlohmann::json(0)).is_number() ||
                    !e.value("count", nlohmann::json(0)).is_number_integer())
                    f.Fail("bursts", "expected an array of {\"time\": s, \"count\": n}");
                // A burst without a count emits 30 at time 0 unless a time is given. A count of -5
                // becomes 0 and 200000 becomes 100000.
                ps->bursts.push_back({e.value("time", 0.0f), std::clamp(e.value("count", 30), 0, 100000)});
            }
        }
        // Added last, so the component joins the object with its fields already set.
        go.AddComponentInstance(ps, false);
    };
    readers["ParticleSystemRenderer"] = [](GameObject& go, FieldReader& f) {
        auto r = std::make_shared<ParticleSystemRenderer>();
        f.ReadBool("enabled", r->enabled);
        f.ReadInt("sortingOrder", r->sortingOrder);
        f.ReadString("sortingLayerName", r->sortingLayerName);
        if (auto m = ReadMaterial(f, "material")) r->sharedMaterial = std::move(m);
        go.AddComponentInstance(r, false);
    };
}

}  // namespace Vesk::Engine
