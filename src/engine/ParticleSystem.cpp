#include "engine/ParticleSystem.h"

#include <algorithm>
#include <cmath>

#include "engine/GameObject.h"
#include "engine/Time.h"

namespace Vesk::Engine {

bool ParticleSystem::isEmitting() const {
    if (m_State != State::Playing || !emissionEnabled) return false;
    return main.loop || m_Time < main.startDelay.Evaluate(0) + main.duration;
}

float ParticleSystem::MaxStartDelayPlusLifetime() const {
    return main.startDelay.Evaluate(0, 1.0f) + main.startLifetime.Evaluate(0, 1.0f);
}

template <class Fn>
void ParticleSystem::ForSelfAndChildren(bool withChildren, Fn fn) {
    if (!withChildren || !gameObject()) {
        fn(*this);
        return;
    }
    // Every system of this object and its descendants, inactive ones included, as engines do.
    for (auto* ps : gameObject()->GetComponentsInChildren<ParticleSystem>(true)) fn(*ps);
}

void ParticleSystem::Play(bool withChildren) {
    ForSelfAndChildren(withChildren, [](ParticleSystem& ps) {
        if (ps.m_State == State::Stopped) ps.m_Time = 0.0f;
        ps.m_State = State::Playing;
    });
}

void ParticleSystem::Pause(bool withChildren) {
    ForSelfAndChildren(withChildren, [](ParticleSystem& ps) {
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
    if (m_State != State::Playing || dt <= 0.0f) return;
    m_Time += dt;
    // A one-shot has nothing left to show once its last particle, started at the end of the
    // emission period, has lived out its lifetime.
    if (!main.loop && m_Time >= main.startDelay.Evaluate(0) + main.duration + main.startLifetime.Evaluate(0))
        m_State = State::Stopped;
}

void ParticleSystem::Awake() {
    if (main.playOnAwake) Play(false);
}

void ParticleSystem::Update() { Simulate(Time::deltaTime); }

std::shared_ptr<Material> ParticleSystemRenderer::material() {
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
        go.AddComponentInstance(ps, false);
    };
    readers["ParticleSystemRenderer"] = [](GameObject& go, FieldReader& f) {
        auto r = std::make_shared<ParticleSystemRenderer>();
        f.ReadBool("enabled", r->enabled);
        f.ReadInt("sortingOrder", r->sortingOrder);
        f.ReadString("sortingLayerName", r->sortingLayerName);
        if (const nlohmann::json* m = f.Raw("material")) {
            if (!m->is_object()) f.Fail("material", "expected {\"name\": ..., \"renderQueue\": ...}");
            auto mat = std::make_shared<Material>();
            for (auto& [k, v] : m->items()) {
                if (k == "name" && v.is_string())
                    mat->name = v.get<std::string>();
                else if (k == "renderQueue" && v.is_number_integer())
                    mat->renderQueue = v.get<int>();
                else
                    f.Fail("material." + k, "unknown key or wrong type");
            }
            r->sharedMaterial = std::move(mat);
        }
        go.AddComponentInstance(r, false);
    };
}

}  // namespace Vesk::Engine
