#pragma once
// Pointer input and the UI event system: which UI graphics lie under the pointer.
#include <vector>

#include "engine/Component.h"
#include "engine/Input.h"
#include "engine/Math.h"
#include "engine/PointerEvents.h"

namespace Vesk::Engine {

class Canvas;
class GameObject;
class Scene;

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
    // then higher sorting order, then later in draw order.
    void RaycastAll(const PointerEventData& eventData, std::vector<RaycastResult>& results) const;
    bool IsPointerOverGameObject() const;

private:
    static std::vector<EventSystem*>& All();
};

}  // namespace Vesk::Engine
