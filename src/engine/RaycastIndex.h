#pragma once
// Which UI graphics lie under a screen point, without visiting the whole scene for every
// pointer: the raycast targets with their screen bounds, bucketed in a uniform grid of screen
// cells. The exact hit test still decides; the grid only skips targets that cannot be hit.
#include <cstdint>
#include <vector>

#include "engine/Math.h"
#include "engine/PointerEvents.h"

namespace Vesk::Engine {

class Canvas;
class CanvasGroup;
class GameObject;
class GraphicRaycaster;
class Image;
class RectTransform;
class Scene;
class Text;

// Every graphic under `point` in the scene's draw order (not yet sorted topmost first), found
// by visiting every object: the reference the index must agree with.
void RaycastScene(const Scene& scene, Vector2 point, std::vector<RaycastResult>& out);
// Topmost first: overlay canvases above camera canvases, then higher sorting order, then later
// in draw order (stable).
void SortRaycastResults(std::vector<RaycastResult>& results);

class RaycastIndex {
public:
    // Brings the index up to date with `scene`: rebuilt when the scene's shape changed or, with
    // `compareValues`, when any value the hit test reads (transforms, rectangles, flags,
    // cameras, the screen) differs from what it was built from. Cheap when nothing changed.
    void Refresh(const Scene& scene, bool compareValues);
    // The same answer as RaycastScene for the scene of the last Refresh.
    void Raycast(Vector2 point, std::vector<RaycastResult>& out) const;

    size_t targetCount() const { return m_Targets.size(); }
    uint64_t rebuildCount() const { return m_Rebuilds; }

private:
    // One object the walk visited, with the components the hit test reads.
    struct Node {
        GameObject* go;
        const RectTransform* rect;
        const Canvas* canvas;
        const GraphicRaycaster* raycaster;
        const CanvasGroup* group;
        const Image* image;
        const Text* text;
    };
    struct Target {
        RaycastResult result;  // everything but the distance
        const Camera* camera;
        const RectTransform* rect;
        Vector2 min, max;  // screen bounds, padded
        bool filtered;     // a raycast filter on the object has the last word
    };
    void Rebuild(const Scene& scene);
    void Sign(std::vector<uint32_t>& out) const;
    void BuildGrid();

    const Scene* m_Scene = nullptr;
    uint64_t m_Version = ~uint64_t{0};
    std::vector<Node> m_Nodes;
    std::vector<const Camera*> m_Cameras;
    std::vector<uint32_t> m_Signature, m_Scratch;
    std::vector<Target> m_Targets;
    int m_Columns = 1, m_Rows = 1;
    float m_CellSize = 64.0f;
    std::vector<uint32_t> m_CellStart;  // m_Columns * m_Rows + 1 offsets into m_CellTargets
    std::vector<uint32_t> m_CellTargets;
    uint64_t m_Rebuilds = 0;
};

}  // namespace Vesk::Engine
