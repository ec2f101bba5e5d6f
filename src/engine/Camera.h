#pragma once
#include <memory>

#include "engine/Component.h"
#include "engine/Layers.h"
#include "engine/Math.h"
#include "engine/PhysicsMath.h"

namespace Vesk::Engine {

class RenderTexture;

// What a camera does to its target before drawing: fill it with backgroundColor, or keep what
// earlier cameras drew (Depth and Nothing are the same to a 2D renderer).
enum class CameraClearFlags { SolidColor = 2, Depth = 3, Nothing = 4 };

// A camera: the settings renderers and UI placement read. It looks along its local +Z axis;
// cameras draw in the order of their depth.
class Camera : public Cloneable<Camera> {
public:
    bool orthographic = false;
    float orthographicSize = 5.0f;
    float fieldOfView = 60.0f;
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000.0f;
    float depth = 0.0f;
    LayerMask cullingMask{0xffffffffu};
    Color backgroundColor{0.19f, 0.3f, 0.47f, 0.0f};
    CameraClearFlags clearFlags = CameraClearFlags::SolidColor;
    // Draw into this texture instead of the screen.
    std::shared_ptr<RenderTexture> targetTexture;
    // The viewport: fractions of the screen, origin bottom-left.
    Rect rect{0.0f, 0.0f, 1.0f, 1.0f};

    // Projection (CameraMath.cpp). The camera sits at its object's world position and looks
    // along its forward axis (+Z); its scale is ignored. Screen points are pixels from the
    // bottom-left corner of the screen, with z the distance in front of the camera in world
    // units. `fieldOfView` is vertical, in degrees; `orthographicSize` is half the view height.
    Rect pixelRect() const;
    float aspect() const;
    Vector3 WorldToScreenPoint(Vector3 world) const;
    Vector3 ScreenToWorldPoint(Vector3 screen) const;
    Vector3 WorldToViewportPoint(Vector3 world) const;
    Vector3 ViewportToWorldPoint(Vector3 viewport) const;
    // From the near plane through the screen point.
    Ray ScreenPointToRay(Vector3 screen) const;
};

}  // namespace Vesk::Engine
