#pragma once
#include <cstdint>
#include <memory>

#include "engine/ImageData.h"

namespace Vesk::Engine {

class RenderDevice;
class RenderTexture;
class Scene;

// Draws the scene the host keeps, every frame, in the engine's draw order:
//  1. cameras that draw into a render texture, then the screen's cameras, each by depth; a
//     camera draws the sprites, particles, lines, meshes and the camera and world-space canvases
//     of the layers it sees, sorted by render queue, sorting layer, sorting order, then distance
//     (far first), then scene order;
//  2. the overlay canvases on top, by sorting layer and sorting order (a nested canvas with
//     overrideSorting sorts as a canvas of its own), each canvas's graphics in hierarchy order.
class FrameRenderer {
public:
    explicit FrameRenderer(RenderDevice& device);
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Draws one frame onto the device's screen target (the caller presents it).
    void Render(const Scene& scene);
    // Copies the screen target as drawn into `target` (its pixels, and its texture for drawing).
    void CopyScreenTo(const std::shared_ptr<RenderTexture>& target);
    // The pixels of a render texture as last drawn (empty when it was never drawn).
    ImageData ReadPixels(const std::shared_ptr<RenderTexture>& texture);

    struct Stats {
        int items = 0;    // sorted draw items (a particle system or a canvas graphic is one)
        int batches = 0;  // SDL_RenderGeometry calls
        int vertices = 0;
        int textures = 0;  // live textures in the cache
    };
    const Stats& stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace Vesk::Engine
