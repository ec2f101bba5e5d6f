#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"

namespace Vesk::Engine {

// A small animation controller: named states, one of them current, switched by Play. A state
// may carry a look (a tint, a sprite) that it gives the SpriteRenderer of its object when it is
// entered, which is how the stand-in shows it.
class Animator : public Cloneable<Animator> {
public:
    struct State {
        std::string name;
        std::optional<Color> color;
        std::string sprite;  // "Atlas/sprite"; empty keeps the renderer's
    };
    std::vector<State> states;
    std::string defaultState;  // entered on Awake; empty: the first state
    float speed = 1.0f;

    const std::string& currentState() const { return m_Current; }
    // Seconds of scaled time (times speed) since the current state was entered.
    float stateTime() const { return m_Time; }
    bool HasState(std::string_view state) const;
    // Enters the named state from its start (again, when it is current). False, with a console
    // warning naming the object and the state, when there is no such state.
    bool Play(std::string_view state);

    void Awake() override;
    void Update() override;

private:
    std::string m_Current;
    float m_Time = 0.0f;
};

// The template reader of "Animator": {"states": ["Idle", {"name": "Hit", "color": [1, 0, 0]}],
// "defaultState": "Idle", "speed": 1}.
void RegisterAnimatorTemplateType(std::map<std::string, ComponentRegistry::Reader>& readers);

}  // namespace Vesk::Engine
