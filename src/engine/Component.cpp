/*
 * Runs a component's routines step by step and switches its enabled flag. StartRoutine takes the
 * first step at once and stores the wait it returns; AdvanceRoutines counts that wait down and
 * steps the routine again once it has run out. Slots are shared and carry a stopped flag, so a
 * step can stop any routine, its own included, while the loop still holds it.
 */
#include "engine/Component.h"

#include <algorithm>

#include "engine/GameObject.h"
#include "engine/Time.h"

namespace Vesk::Engine {

struct Component::RoutineSlot {
    int id = 0;
    Routine fn;
    RoutineStep wait;
    int64_t lastFrame = 0;  // frame of the last step: a routine steps at most once per frame
    bool stopped = false;
};

int Component::StartRoutine(Routine routine) {
    if (!routine) return 0;
    auto slot = std::make_shared<RoutineSlot>();
    slot->id = ++m_NextRoutineId;
    slot->fn = std::move(routine);
    // Keeps an AdvanceRoutines later in this same frame from already counting the wait down.
    slot->lastFrame = Time::frameCount;
    if (m_Routines.empty()) ++s_RoutineEpoch;
    // Stored before the first step, so a StopAllRoutines inside that step reaches this routine
    // too.
    m_Routines.push_back(slot);
    RoutineStep step;
    try {
        step = slot->fn();
    } catch (...) {
        StopRoutine(slot->id);
        throw;
    }
    if (step.kind == RoutineStep::Kind::Done)
        StopRoutine(slot->id);
    else
        slot->wait = step;
    return slot->id;
}

bool Component::StopRoutine(int id) {
    auto it = std::find_if(m_Routines.begin(), m_Routines.end(), [id](auto& s) { return s->id == id; });
    if (it == m_Routines.end()) return false;
    (*it)->stopped = true;
    m_Routines.erase(it);
    return true;
}

void Component::StopAllRoutines() {
    for (auto& s : m_Routines) s->stopped = true;
    m_Routines.clear();
}

size_t Component::RoutineCount() const { return m_Routines.size(); }

bool Component::IsRoutineRunning(int id) const {
    return std::any_of(m_Routines.begin(), m_Routines.end(), [id](auto& s) { return s->id == id; });
}

// Call it once per frame: a routine still waiting keeps its old lastFrame, so a second call would
// shorten its wait again.
void Component::AdvanceRoutines() {
    if (m_Routines.empty()) return;
    auto slots = m_Routines;  // a step may start or stop routines
    for (auto& slot : slots) {
        if (slot->stopped || slot->lastFrame == Time::frameCount) continue;
        auto& w = slot->wait;
        switch (w.kind) {
            case RoutineStep::Kind::WaitSeconds: w.amount -= Time::deltaTime; break;
            case RoutineStep::Kind::WaitSecondsRealtime: w.amount -= Time::unscaledDeltaTime; break;
            // A wait of 2 set in frame 10 drops to 1 in frame 11 and runs in frame 12.
            case RoutineStep::Kind::WaitFrames: w.amount -= 1.0; break;
            default: w.amount = 0.0; break;
        }
        // Half a microsecond of slack so that n fixed steps of t/n reach a wait of t.
        if (w.kind == RoutineStep::Kind::WaitFrames ? w.amount > 0.0 : w.amount > 5e-7) continue;
        slot->lastFrame = Time::frameCount;
        RoutineStep step;
        try {
            step = slot->fn();
        } catch (...) {
            if (!slot->stopped) StopRoutine(slot->id);
            throw;
        }
        // The step stopped its own routine, so its result is dropped.
        if (slot->stopped) continue;
        if (step.kind == RoutineStep::Kind::Done)
            StopRoutine(slot->id);
        else
            w = step;
    }
}

void Component::SetEnabled(bool value) {
    if (enabled == value) return;
    enabled = value;
    if (m_Destroyed || !m_GameObject || !m_GameObject->activeInHierarchy()) return;
    value ? OnEnable() : OnDisable();
}

}  // namespace Vesk::Engine
