/*
 * Keeps the register of event systems, picks the one in charge of a scene and finds the graphics
 * under a position. Constructors add to the register and the destructor removes, so its raw
 * pointers refer to existing objects. Both raycast queries clear the output and share one sort.
 */
#include "engine/EventSystem.h"

#include "engine/GameObject.h"
#include "engine/PointerState.h"
#include "engine/RaycastIndex.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace Vesk::Engine {

std::vector<EventSystem*>& EventSystem::All() {
    static std::vector<EventSystem*> s_All;
    return s_All;
}

EventSystem::EventSystem() { All().push_back(this); }
// A copy takes the drag threshold but starts with no tracked pointers and no index of its own.
EventSystem::EventSystem(const EventSystem& other)
    : Cloneable<EventSystem>(other), pixelDragThreshold(other.pixelDragThreshold) {
    All().push_back(this);
}

EventSystem* EventSystem::Current(const Scene* scene) {
    if (!scene) return nullptr;
    auto& all = All();
    // Searched from the newest registration back, so the most recently constructed eligible system
    // wins.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        EventSystem* es = *it;
        GameObject* go = es->gameObject();
        if (go && es->enabled && !es->IsDestroyed() && go->scene() == scene && go->activeInHierarchy()) return es;
    }
    return nullptr;
}

EventSystem* EventSystem::current() { return Current(Scene::Active()); }

void EventSystem::RaycastAll(const PointerEventData& eventData, std::vector<RaycastResult>& results) const {
    results.clear();
    const Scene* scene = gameObject() ? gameObject()->scene() : nullptr;
    if (!scene) return;
    if (!m_Index) m_Index = std::make_unique<RaycastIndex>();
    // Anything may have changed since the last call: let the index check.
    m_Index->Refresh(*scene, true);
    // Recording the frame lets pointer dispatch later in the same frame skip comparing the UI's
    // values again.
    m_IndexFrame = Time::frameCount;
    m_Index->Raycast(eventData.position, results);
    SortRaycastResults(results);
}

void EventSystem::RaycastAllBruteForce(const PointerEventData& eventData, std::vector<RaycastResult>& results) const {
    results.clear();
    const Scene* scene = gameObject() ? gameObject()->scene() : nullptr;
    if (!scene) return;
    RaycastScene(*scene, eventData.position, results);
    SortRaycastResults(results);
}

bool EventSystem::IsPointerOverGameObject() const {
    std::vector<RaycastResult> results;
    RaycastAll({Input::PointerPosition(), -1}, results);
    return !results.empty();
}

}  // namespace Vesk::Engine
