/*
 * Keeps one state out of a named list current, times it and gives its look to the object's sprite
 * renderer. Awake enters the starting state through Play, Update advances the clock, and Play sets
 * the clock back to zero. The template reader builds an animator from JSON. Awake reads states and
 * defaultState, so both must be filled in before it runs.
 */
#include "engine/Animator.h"

#include <algorithm>

#include "engine/Console.h"
#include "engine/GameObject.h"
#include "engine/RenderComponents.h"
#include "engine/Time.h"

namespace Vesk::Engine {

bool Animator::HasState(std::string_view state) const {
    return std::any_of(states.begin(), states.end(), [state](const State& s) { return s.name == state; });
}

// An unknown name returns before anything changes, so the current state and its time carry on.
bool Animator::Play(std::string_view state) {
    auto it = std::find_if(states.begin(), states.end(), [state](const State& s) { return s.name == state; });
    if (it == states.end()) {
        Console::LogWarning("Animator on '" + (gameObject() ? gameObject()->name : std::string("?")) +
                            "' has no state named '" + std::string(state) + "'");
        return false;
    }
    m_Current = it->name;
    m_Time = 0.0f;
    // The look is written once, on entry. Going from a red "Hit" to an "Idle" without a color
    // leaves the renderer red.
    if (auto* sr = gameObject() ? gameObject()->GetComponent<SpriteRenderer>() : nullptr) {
        if (it->color) sr->color = *it->color;
        if (!it->sprite.empty()) sr->spriteName = it->sprite;
    }
    return true;
}

// With no default and no states nothing is entered, and the current name stays empty.
void Animator::Awake() {
    if (!defaultState.empty())
        Play(defaultState);
    else if (!states.empty())
        Play(states.front().name);
}

// At speed 0.5, two frames of 0.1 seconds add 0.1 in total.
void Animator::Update() { m_Time += Time::deltaTime * speed; }

void RegisterAnimatorTemplateType(std::map<std::string, ComponentRegistry::Reader>& readers) {
    readers["Animator"] = [](GameObject& go, FieldReader& f) {
        auto a = std::make_shared<Animator>();
        f.ReadString("defaultState", a->defaultState);
        f.ReadFloat("speed", a->speed);
        if (const nlohmann::json* list = f.Raw("states")) {
            const char* shape = "expected an array of names or {\"name\", \"color\", \"sprite\"}";
            if (!list->is_array()) f.Fail("states", shape);
            for (auto& e : *list) {
                Animator::State s;
                if (e.is_string()) {
                    s.name = e.get<std::string>();
                } else if (e.is_object() && e.value("name", nlohmann::json()).is_string()) {
                    s.name = e["name"].get<std::string>();
                    if (auto c = e.find("color"); c != e.end()) {
                        if (!c->is_array() || c->size() < 3 || c->size() > 4) f.Fail("states", shape);
                        // Starting from ones makes the fourth number optional: [1, 0, 0] becomes
                        // 1, 0, 0, 1.
                        float v[4] = {1, 1, 1, 1};
                        for (size_t i = 0; i < c->size(); ++i) {
                            if (!(*c)[i].is_number()) f.Fail("states", shape);
                            v[i] = (*c)[i].get<float>();
                        }
                        s.color = Color{v[0], v[1], v[2], v[3]};
                    }
                    if (auto sp = e.find("sprite"); sp != e.end() && sp->is_string()) s.sprite = sp->get<std::string>();
                } else {
                    f.Fail("states", shape);
                }
                a->states.push_back(std::move(s));
            }
        }
        // Has to follow the reading of the list, which HasState searches. An empty default passes,
        // since Awake then takes the first state.
        if (!a->defaultState.empty() && !a->HasState(a->defaultState))
            f.Fail("defaultState", "no state is named '" + a->defaultState + "'");
        go.AddComponentInstance(a, false);
    };
}

}  // namespace Vesk::Engine
