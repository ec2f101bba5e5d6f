#pragma once
// Pointer input and the UI event system: which UI graphics lie under the pointer.
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"

namespace Vesk::Engine {

class Canvas;
class GameObject;
class Scene;

// The pointer as the player's input reports it, in screen pixels from the bottom-left corner.
// Headless, a driver (or a test) writes these.
struct Input {
    static inline Vector3 mousePosition{};
    static inline std::vector<Vector2> touches;
    static int touchCount() { return static_cast<int>(touches.size()); }
    // The first touch while the screen is touched, else the mouse.
    static Vector2 PointerPosition() {
        return touches.empty() ? Vector2{mousePosition.x, mousePosition.y} : touches.front();
    }
    static void Reset() {
        mousePosition = {};
        touches.clear();
    }
};

struct PointerEventData {
    Vector2 position{};
    int pointerId = -1;
};

// One UI graphic under a pointer.
struct RaycastResult {
    GameObject* gameObject = nullptr;
    Component* graphic = nullptr;  // the Image or Text that was hit
    Canvas* canvas = nullptr;      // the canvas that draws it
    int sortingOrder = 0;          // its canvas's order
    int depth = 0;                 // draw position among the scene's graphics (later is on top)
    float distance = 0.0f;         // from the camera along the pointer's ray (0 over the screen)
    bool overlay = false;          // drawn over the screen, above every camera's canvases
};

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
