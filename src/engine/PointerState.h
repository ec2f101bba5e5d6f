#pragma once
// What the event system remembers of one pointer between frames. Objects are held weakly: a
// handler may destroy any of them, and a destroyed object reads as gone.
#include <memory>
#include <vector>

#include "engine/PointerEvents.h"

namespace Vesk::Engine {

class Camera;
class Component;
class GameObject;

// A raycast result whose objects may go away.
struct WeakRaycast {
    RaycastResult result;
    std::weak_ptr<GameObject> gameObject;
    std::weak_ptr<Component> graphic, canvas, camera;
};

struct PointerState {
    PointerEventData data;
    std::weak_ptr<GameObject> enter, press, rawPress, drag, lastPress;
    WeakRaycast current, pressed;
    std::vector<std::weak_ptr<GameObject>> hovered;  // every object that was sent enter
    bool held = false;                               // a button or finger is down
    bool sampled = false;                            // had a sample this frame
};

}  // namespace Vesk::Engine
