#pragma once
#include <memory>

#include "engine/Component.h"
#include "engine/Layers.h"
#include "engine/Math.h"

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
};

}  // namespace Vesk::Engine
