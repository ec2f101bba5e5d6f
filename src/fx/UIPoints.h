#pragma once
#include <functional>

#include "engine/Math.h"

namespace Vesk::Engine {
class Camera;
class GameObject;
}  // namespace Vesk::Engine

namespace Vesk {

// Conversions between world, screen and UI-rectangle points for the UI effects. Screen points
// are pixels from the lower-left corner. Screen canvases are laid out in screen pixels, so a UI
// object's world point is its pivot in its canvas and the UI camera maps it to itself.
class UIPoints {
public:
    // The UI camera (the game data component's); the bindings set the source.
    static inline std::function<Engine::Camera*()> s_UICamera;
    static Engine::Camera* UICamera() { return s_UICamera ? s_UICamera() : nullptr; }

    // Through `camera` onto its target (the screen unless it draws into a texture); without a
    // camera the point's x and y, as for overlay UI. False behind a perspective camera.
    static bool WorldToScreenPoint(const Engine::Camera* camera, Engine::Vector3 world, Engine::Vector2& screen);
    // The point of `rect`'s rectangle space under a screen point. False for an object under no
    // screen canvas.
    static bool ScreenPointToLocalPointInRectangle(const Engine::GameObject& rect, Engine::Vector2 screen,
                                                   Engine::Vector2& local);
    // The pivot of a UI object in its canvas (its world point); false under no canvas.
    static bool UIWorldPoint(const Engine::GameObject& go, Engine::Vector3& world);
};

}  // namespace Vesk
