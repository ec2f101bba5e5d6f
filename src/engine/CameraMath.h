#pragma once
// Screen points and UI rectangles: where a screen point falls on a UI rectangle as seen by a UI
// camera. A null camera stands for a canvas drawn over the screen (one canvas unit per pixel,
// the canvas in the world's XY plane).
#include "engine/Camera.h"
#include "engine/RectTransform.h"

namespace Vesk::Engine {

class Transform;

class RectTransformUtility {
public:
    // The camera's ray through the screen point; with no camera, a ray along +Z through
    // (x, y) starting 100 units in front of the plane z = 0.
    static Ray ScreenPointToRay(const Camera* camera, Vector2 screen);
    static Vector2 WorldToScreenPoint(const Camera* camera, Vector3 world);
    // Where the ray meets the rectangle's plane (through its object, facing its forward axis).
    // False when the ray runs parallel to the plane or the plane lies behind the ray's origin.
    static bool ScreenPointToWorldPointInRectangle(const RectTransform& rect, Vector2 screen, const Camera* camera,
                                                   Vector3& world);
    // The same for the XY plane of any transform.
    static bool ScreenPointToWorldPointOnPlane(const Transform& plane, Vector2 screen, const Camera* camera,
                                               Vector3& world);
    // The same point in the rectangle's local space (origin at its pivot).
    static bool ScreenPointToLocalPointInRectangle(const RectTransform& rect, Vector2 screen, const Camera* camera,
                                                   Vector2& local);
    static bool RectangleContainsScreenPoint(const RectTransform& rect, Vector2 screen, const Camera* camera);
};

}  // namespace Vesk::Engine
