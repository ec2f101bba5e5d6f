#pragma once
// What the event system tells components about pointers: the event record and the handler
// interfaces a component implements to receive each kind of pointer event.
#include "engine/Input.h"
#include "engine/Math.h"

namespace Vesk::Engine {

class Camera;
class Canvas;
class Component;
class GameObject;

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

enum class PointerButton { Left, Right, Middle };

// The state of one pointer as a handler sees it. Object pointers are valid for the duration of
// the call only; the event system keeps its own weak references between frames.
struct PointerEventData {
    Vector2 position{};  // screen pixels, bottom-left origin
    int pointerId = kMouseLeftPointer;
    Vector2 delta{};                     // movement since the previous sample
    Vector2 pressPosition{};             // where the current press started
    GameObject* pointerEnter = nullptr;  // topmost target under the pointer
    GameObject* pointerPress = nullptr;  // object that took the current press
    GameObject* pointerDrag = nullptr;   // object that is being dragged
    bool dragging = false;
    bool eligibleForClick = false;
    int clickCount = 0;
    float clickTime = 0.0f;                    // unscaled time of the last click
    const Camera* enterEventCamera = nullptr;  // camera of the canvas under the pointer; null over the screen
    const Camera* pressEventCamera = nullptr;  // the same for the press
    RaycastResult pointerCurrentRaycast{};
    RaycastResult pointerPressRaycast{};

    PointerButton button() const {
        return pointerId == kMouseRightPointer    ? PointerButton::Right
               : pointerId == kMouseMiddlePointer ? PointerButton::Middle
                                                  : PointerButton::Left;
    }
};

// A component receives a kind of event by deriving from its interface. The event system looks
// for the first enabled handler from the target object up its parents.
class IPointerEnterHandler {
public:
    virtual void OnPointerEnter(PointerEventData& eventData) = 0;

protected:
    ~IPointerEnterHandler() = default;
};

class IPointerExitHandler {
public:
    virtual void OnPointerExit(PointerEventData& eventData) = 0;

protected:
    ~IPointerExitHandler() = default;
};

class IPointerDownHandler {
public:
    virtual void OnPointerDown(PointerEventData& eventData) = 0;

protected:
    ~IPointerDownHandler() = default;
};

class IPointerUpHandler {
public:
    virtual void OnPointerUp(PointerEventData& eventData) = 0;

protected:
    ~IPointerUpHandler() = default;
};

class IPointerClickHandler {
public:
    virtual void OnPointerClick(PointerEventData& eventData) = 0;

protected:
    ~IPointerClickHandler() = default;
};

class IBeginDragHandler {
public:
    virtual void OnBeginDrag(PointerEventData& eventData) = 0;

protected:
    ~IBeginDragHandler() = default;
};

class IDragHandler {
public:
    virtual void OnDrag(PointerEventData& eventData) = 0;

protected:
    ~IDragHandler() = default;
};

class IEndDragHandler {
public:
    virtual void OnEndDrag(PointerEventData& eventData) = 0;

protected:
    ~IEndDragHandler() = default;
};

}  // namespace Vesk::Engine
