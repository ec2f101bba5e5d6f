#pragma once
#include "engine/Component.h"
#include "engine/Layers.h"
#include "engine/Math.h"

namespace Vesk::Engine {

// A camera: headless, it only carries the settings renderers and UI placement read.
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
};

}  // namespace Vesk::Engine
