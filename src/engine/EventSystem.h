#pragma once
// Pointer input and the UI event system: which UI graphics lie under the pointer, and the
// pointer events delivered to them.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/Component.h"
#include "engine/Input.h"
#include "engine/Math.h"
#include "engine/PointerEvents.h"

namespace Vesk::Engine {

class Canvas;
class GameObject;
class Scene;
class RaycastIndex;
struct PointerState;

// Routes pointer input to the UI. The scene's current event system is its last enabled one on
// an active object. A graphic receives the pointer when it is an enabled Image or Text with
// raycastTarget on an active object, under a canvas whose nearest GraphicRaycaster receives,
// no canvas group on the way up blocks raycasts, and its rectangle holds the pointer as seen
// by its canvas's camera (none for an overlay canvas).
class EventSystem : public Cloneable<EventSystem> {
public:
    EventSystem();
    EventSystem(const EventSystem& other);
    ~EventSystem() override;
    EventSystem& operator=(const EventSystem&) = delete;

    static EventSystem* current();  // of the active scene
    static EventSystem* Current(const Scene* scene);

    // Every graphic under the pointer, topmost first: overlay canvases above camera canvases,
    // then higher sorting order, then later in draw order. Answered from an index of the
    // scene's raycast targets, checked against the scene before use.
    void RaycastAll(const PointerEventData& eventData, std::vector<RaycastResult>& results) const;
    // The same answer by visiting every object of the scene (the reference for the index).
    void RaycastAllBruteForce(const PointerEventData& eventData, std::vector<RaycastResult>& results) const;
    bool IsPointerOverGameObject() const;

    // How far (screen pixels) a pressed pointer moves before a drag begins.
    float pixelDragThreshold = 10.0f;

    // Reported an exception that escaped a handler; dispatch goes on with the next handler.
    using ErrorSink = std::function<void(const std::exception&)>;
    // One frame of pointer input: the frame's samples in order, then a hover update for the
    // pointers that did not move (the UI may have moved under them). Called by the player
    // before components update; with no samples and no known pointer it does nothing.
    void Process(const std::vector<PointerSample>& samples, const ErrorSink& onError = {});
    // Forgets every pointer (exit events are not sent).
    void ResetPointers();
    // Pointers the event system currently tracks (mouse buttons once seen, held touches).
    size_t trackedPointerCount() const;
    // The event record of a tracked pointer (its object fields refreshed); nullptr if unknown.
    const PointerEventData* PointerData(int pointerId) const;

private:
    static std::vector<EventSystem*>& All();
    void ProcessSample(const PointerSample& sample);
    void ProcessPress(PointerState& state);
    void ProcessRelease(PointerState& state, bool touch);
    void ProcessDrag(PointerState& state);
    void UpdateHover(PointerState& state, GameObject* newEnter);
    void Raycast(PointerState& state);
    PointerState& StateOf(int pointerId);

    std::map<int, std::unique_ptr<PointerState>> m_Pointers;
    mutable std::unique_ptr<RaycastIndex> m_Index;
    mutable int64_t m_IndexFrame = -1;  // the frame the index's values were last compared in
    const ErrorSink* m_OnError = nullptr;
    std::vector<RaycastResult> m_Results;
};

}  // namespace Vesk::Engine
