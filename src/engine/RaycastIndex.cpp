/*
 * Finds the UI graphics under a screen point, either by visiting the whole scene or through a
 * cached grid. Both ways use one walk that carries canvas, raycaster and group state down the tree
 * and numbers the targets in draw order. Refresh compares the scene version and, on request, a
 * signature of watched values, then rebuilds targets, signature and grid together if either
 * differs. Raycast examines only the targets listed in the point's cell. It follows raw pointers
 * gathered by the last rebuild, so Refresh has to run first once the scene has changed. Results
 * are appended to the caller's vector and sorted separately.
 */
#include "engine/RaycastIndex.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/CameraMath.h"
#include "engine/GameObject.h"
#include "engine/PhysicsMath.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/UI.h"

namespace Vesk::Engine {

namespace {

// What the walk down the tree knows about the graphics below an object.
struct Context {
    // The nearest enabled canvas on or above the object; while it is null nothing can be hit.
    Canvas* canvas = nullptr;
    // Null for overlay canvases, which also makes the reported distance zero.
    const Camera* camera = nullptr;
    bool overlay = true;
    int sortingOrder = 0;
    bool receiving = false;  // the nearest raycaster takes pointer input
    // Set when a group has blocksRaycasts off, so true means that graphics below cannot be hit.
    bool blocked = false;    // a canvas group blocks raycasts
    bool hittable() const { return canvas && receiving && !blocked; }
};

template <class G>
bool IsTarget(const G* g) {
    return g && g->enabled && g->raycastTarget;
}

struct Visit {
    GameObject& go;
    const Context& ctx;
    Component* graphic;  // the object's raycast target, if any
    int depth;           // its draw position (counted over every target, hit or not)
    Canvas* canvas;
    GraphicRaycaster* raycaster;
    CanvasGroup* group;
    Image* image;
    Text* text;
};

// Visits every live object in draw order with the context its graphics are hit in. Both the
// brute-force hit test and the index go through here, so they read the scene alike.
template <class Fn>
void Walk(GameObject& go, Context ctx, int& depth, Fn& fn) {
    // The context is passed by value, so what one branch sets does not reach its siblings, while
    // depth is a reference that keeps counting across the whole scene. An inactive or destroyed
    // object hides its entire subtree.
    if (go.IsDestroyed() || !go.activeSelf()) return;
    auto* canvas = go.GetComponent<Canvas>();
    auto* raycaster = go.GetComponent<GraphicRaycaster>();
    if (canvas && canvas->enabled) {
        // Overlay and camera are settled once, by the topmost enabled canvas on the path, and
        // nested canvases inherit them. A disabled canvas changes nothing, so one below it can
        // still become the root.
        const bool root = ctx.canvas == nullptr;
        if (root) {
            // A camera mode with no camera assigned is treated as overlay.
            ctx.overlay = canvas->renderMode == RenderMode::ScreenSpaceOverlay || !canvas->worldCamera;
            ctx.camera = ctx.overlay ? nullptr : canvas->worldCamera.get();
        }
        if (root || canvas->overrideSorting) ctx.sortingOrder = canvas->sortingOrder;
        ctx.canvas = canvas;
        // A nested canvas without its own raycaster keeps the setting from above.
        if (raycaster) ctx.receiving = raycaster->enabled;
    }
    auto* group = go.GetComponent<CanvasGroup>();
    // With ignoreParentGroups the group's own flag decides alone; otherwise a single group with
    // blocksRaycasts off blocks everything down to the next group that ignores its parents.
    if (group && group->enabled)
        ctx.blocked = group->ignoreParentGroups ? !group->blocksRaycasts : ctx.blocked || !group->blocksRaycasts;
    auto* image = go.GetComponent<Image>();
    auto* text = go.GetComponent<Text>();
    // An object gives at most one target, the image before the text, so depth rises by at most one
    // per object.
    Component* graphic = IsTarget(image) ? static_cast<Component*>(image) : IsTarget(text) ? text : nullptr;
    if (graphic) ++depth;
    // Objects without a target are reported too, because their transforms and canvas settings
    // affect what lies below them. The call comes before the children, which therefore get higher
    // depths.
    fn(Visit{go, ctx, graphic, depth, canvas, raycaster, group, image, text});
    for (auto& child : go.children()) Walk(*child, ctx, depth, fn);
}

template <class Fn>
void WalkScene(const Scene& scene, Fn&& fn) {
    // Depth runs on from one root to the next, while each root starts with a fresh context.
    int depth = 0;
    for (auto& root : scene.roots()) Walk(*root, Context{}, depth, fn);
}

// Filters on the graphic's object may let the pointer through.
bool PassesFilters(const GameObject& go, Vector2 point, const Camera* camera) {
    // Every live, enabled filter must accept the point; one refusal is enough to reject it.
    for (auto& c : go.components()) {
        auto* filter = dynamic_cast<const ICanvasRaycastFilter*>(c.get());
        if (filter && c->enabled && !c->IsDestroyed() && !filter->IsRaycastLocationValid(point, camera)) return false;
    }
    return true;
}

// Disabled filters count as well: the enabled state is read at query time and is not part of the
// signature, so a filter switched on later still gets its say without a rebuild.
bool HasFilter(const GameObject& go) {
    for (auto& c : go.components())
        if (dynamic_cast<const ICanvasRaycastFilter*>(c.get())) return true;
    return false;
}

RaycastResult MakeResult(GameObject& go, Component* graphic, const Context& ctx, int depth) {
    RaycastResult r;
    r.gameObject = &go;
    r.graphic = graphic;
    r.canvas = ctx.canvas;
    r.sortingOrder = ctx.sortingOrder;
    r.depth = depth;
    r.overlay = ctx.overlay;
    return r;
}

float DistanceFrom(const Camera* camera, const GameObject& go) {
    if (!camera || !camera->gameObject()) return 0.0f;
    return VectorMath::Distance(camera->gameObject()->transform.position(), go.transform.position());
}

}  // namespace

void RaycastScene(const Scene& scene, Vector2 point, std::vector<RaycastResult>& out) {
    WalkScene(scene, [&](const Visit& v) {
        if (!v.graphic || !v.ctx.hittable()) return;
        auto* rect = v.go.GetComponent<RectTransform>();
        if (!rect || !UILayout::ContainsScreenPoint(v.go, point, v.ctx.camera)) return;
        if (!PassesFilters(v.go, point, v.ctx.camera)) return;
        RaycastResult r = MakeResult(v.go, v.graphic, v.ctx, v.depth);
        r.distance = DistanceFrom(v.ctx.camera, v.go);
        out.push_back(r);
    });
}

void SortRaycastResults(std::vector<RaycastResult>& results) {
    // Depth decides only within equal overlay and sorting order: with orders 5 and 2, the graphic
    // in order 5 comes first even if its depth is lower.
    std::stable_sort(results.begin(), results.end(), [](const RaycastResult& a, const RaycastResult& b) {
        if (a.overlay != b.overlay) return a.overlay;
        if (a.sortingOrder != b.sortingOrder) return a.sortingOrder > b.sortingOrder;
        return a.depth > b.depth;
    });
}

// ---- the index -------------------------------------------------------------------------------

namespace {

// Values are stored as raw bits, so a NaN equals itself and does not force a rebuild on every
// comparison. The cost is that 0.0 and -0.0 count as different.
void Put(std::vector<uint32_t>& out, float f) { out.push_back(std::bit_cast<uint32_t>(f)); }
void Put(std::vector<uint32_t>& out, Vector2 v) { Put(out, v.x), Put(out, v.y); }
void Put(std::vector<uint32_t>& out, Vector3 v) { Put(out, v.x), Put(out, v.y), Put(out, v.z); }
void Put(std::vector<uint32_t>& out, Quaternion q) { Put(out, q.x), Put(out, q.y), Put(out, q.z), Put(out, q.w); }
void Put(std::vector<uint32_t>& out, const void* p) {
    const auto bits = reinterpret_cast<uintptr_t>(p);
    out.push_back(static_cast<uint32_t>(bits));
    // Widened to 64 bits first, since shifting a 32-bit uintptr_t by 32 would be undefined.
    out.push_back(static_cast<uint32_t>(static_cast<uint64_t>(bits) >> 32));
}
void Put(std::vector<uint32_t>& out, Rect r) { Put(out, r.x), Put(out, r.y), Put(out, r.width), Put(out, r.height); }

// The screen bounds of a rectangle as its camera sees it; false when no finite bounds hold
// every point the exact test could accept (a corner behind a perspective camera).
bool ScreenBounds(const RectTransform& rect, const Camera* camera, Vector2& min, Vector2& max) {
    Vector2 corners[4];
    if (!UILayout::ScreenCorners(*rect.gameObject(), camera, corners)) return false;
    min = {INFINITY, INFINITY};
    max = {-INFINITY, -INFINITY};
    for (const Vector2& s : corners) {
        // Must come before the min and max, where a NaN could be dropped silently and leave bounds
        // that are too small.
        if (!std::isfinite(s.x) || !std::isfinite(s.y)) return false;
        min = {std::min(min.x, s.x), std::min(min.y, s.y)};
        max = {std::max(max.x, s.x), std::max(max.y, s.y)};
    }
    // The exact test computes the same edges another way: pad for rounding.
    const float pad = 0.5f + 1e-4f * std::max({std::abs(min.x), std::abs(min.y), std::abs(max.x), std::abs(max.y)});
    // With a largest coordinate of 1920 the pad is 0.5 + 0.192 = 0.692.
    min = {min.x - pad, min.y - pad};
    max = {max.x + pad, max.y + pad};
    return true;
}

}  // namespace

// Flattens the watched values of the recorded nodes and cameras into words that can be compared as
// a whole. Any value added to the walk's decisions must be added here too, or Refresh with
// compareValues will miss its changes.
void RaycastIndex::Sign(std::vector<uint32_t>& out) const {
    out.clear();
    out.push_back(static_cast<uint32_t>(Screen::width));
    out.push_back(static_cast<uint32_t>(Screen::height));
    // Bit 1 holds enabled and bit 0 the extra flag, so an enabled component with the flag set
    // gives 3; a null component gives 4, which no live one can produce.
    auto flag = [&out](const Component* c, bool extra) { out.push_back(c ? (c->enabled ? 2u : 0u) | extra : 4u); };
    for (const Node& n : m_Nodes) {
        out.push_back(n.go->activeSelf() | (n.go->IsDestroyed() ? 2u : 0u));
        Put(out, n.go->transform.localPosition);
        Put(out, n.go->transform.localRotation);
        Put(out, n.go->transform.localScale);
        if (n.rect) {
            Put(out, n.rect->anchorMin), Put(out, n.rect->anchorMax), Put(out, n.rect->pivot);
            Put(out, n.rect->anchoredPosition), Put(out, n.rect->sizeDelta);
        }
        if (n.canvas) {
            flag(n.canvas, n.canvas->overrideSorting);
            out.push_back(static_cast<uint32_t>(n.canvas->renderMode));
            out.push_back(static_cast<uint32_t>(n.canvas->sortingOrder));
            Put(out, static_cast<const void*>(n.canvas->worldCamera.get()));
        }
        if (n.raycaster) flag(n.raycaster, false);
        if (n.group) flag(n.group, n.group->blocksRaycasts), out.push_back(n.group->ignoreParentGroups);
        if (n.image) flag(n.image, n.image->raycastTarget);
        if (n.text) flag(n.text, n.text->raycastTarget);
    }
    for (const Camera* c : m_Cameras) {
        out.push_back(c->IsDestroyed() | (c->orthographic ? 2u : 0u));
        // A destroyed camera adds only its flag word, so the signature also gets shorter and
        // cannot match the earlier one.
        if (c->IsDestroyed() || !c->gameObject()) continue;
        Put(out, c->gameObject()->transform.position());
        Put(out, c->gameObject()->transform.rotation());
        Put(out, c->orthographicSize), Put(out, c->fieldOfView), Put(out, c->nearClipPlane);
        Put(out, c->farClipPlane), Put(out, c->pixelRect());
    }
}

void RaycastIndex::Refresh(const Scene& scene, bool compareValues) {
    // The version is checked before Sign runs, because Sign follows the stored raw pointers.
    if (m_Scene == &scene && m_Version == SceneVersion::value) {
        if (!compareValues) return;
        Sign(m_Scratch);
        if (m_Scratch == m_Signature) return;
    }
    Rebuild(scene);
}

void RaycastIndex::Rebuild(const Scene& scene) {
    ++m_Rebuilds;
    m_Scene = &scene;
    m_Version = SceneVersion::value;
    m_Nodes.clear();
    m_Cameras.clear();
    m_Targets.clear();
    WalkScene(scene, [&](const Visit& v) {
        auto* rect = v.go.GetComponent<RectTransform>();
        // Recorded before the target test below, so that changes on plain parents and on currently
        // unhittable graphics also show up in the signature.
        m_Nodes.push_back({&v.go, rect, v.canvas, v.raycaster, v.group, v.image, v.text});
        if (v.canvas)
            if (const Camera* cam = v.canvas->worldCamera.get();
                cam && std::find(m_Cameras.begin(), m_Cameras.end(), cam) == m_Cameras.end())
                m_Cameras.push_back(cam);
        if (!v.graphic || !v.ctx.hittable() || !rect) return;
        Target t{MakeResult(v.go, v.graphic, v.ctx, v.depth), v.ctx.camera, rect, {}, {}, HasFilter(v.go)};
        // Without finite bounds the target is entered in every cell, leaving the decision to the
        // exact test.
        if (!ScreenBounds(*rect, v.ctx.camera, t.min, t.max)) {
            t.min = {-INFINITY, -INFINITY};
            t.max = {INFINITY, INFINITY};
        }
        m_Targets.push_back(t);
    });
    // Needs the finished node and camera lists, and captures the state these targets were built
    // from.
    Sign(m_Signature);
    BuildGrid();
}

void RaycastIndex::BuildGrid() {
    // Rounded up so that a partial cell at the edge is covered: 1920 by 1080 with 64-pixel cells
    // gives 30 columns and 17 rows.
    m_Columns = std::max(1, static_cast<int>(std::ceil(static_cast<float>(Screen::width) / m_CellSize)));
    m_Rows = std::max(1, static_cast<int>(std::ceil(static_cast<float>(Screen::height) / m_CellSize)));
    auto cellRange = [this](float lo, float hi, int cells, int& a, int& b) {
        auto clampCell = [&](float v) {
            if (!(v > 0.0f)) return 0;  // also NaN and -inf
            // Clamped while still a float, because converting infinity or a huge value to int is
            // undefined. Off-screen bounds end up in the border cells.
            return static_cast<int>(std::min(static_cast<float>(cells - 1), std::floor(v / m_CellSize)));
        };
        a = clampCell(lo);
        b = clampCell(hi);
    };
    const size_t cells = static_cast<size_t>(m_Columns) * static_cast<size_t>(m_Rows);
    // The count for cell c is kept at c + 1, so the running sum below turns the array into start
    // offsets. Cells holding 2, 0 and 1 targets give 0, 2, 0, 1 and then 0, 2, 2, 3.
    std::vector<uint32_t> counts(cells + 1, 0);
    std::vector<int> spans;  // x0, x1, y0, y1 per target
    spans.reserve(m_Targets.size() * 4);
    for (const Target& t : m_Targets) {
        int x0, x1, y0, y1;
        cellRange(t.min.x, t.max.x, m_Columns, x0, x1);
        cellRange(t.min.y, t.max.y, m_Rows, y0, y1);
        spans.insert(spans.end(), {x0, x1, y0, y1});
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) ++counts[static_cast<size_t>(y * m_Columns + x) + 1];
    }
    for (size_t i = 1; i <= cells; ++i) counts[i] += counts[i - 1];
    // Copied before the fill, which uses counts as write cursors and moves each one to the end of
    // its cell.
    m_CellStart = counts;
    m_CellTargets.assign(counts[cells], 0);
    // Filled in target order, so every cell lists its targets in draw order.
    for (size_t i = 0; i < m_Targets.size(); ++i) {
        const int* s = &spans[i * 4];
        for (int y = s[2]; y <= s[3]; ++y)
            for (int x = s[0]; x <= s[1]; ++x)
                m_CellTargets[counts[static_cast<size_t>(y * m_Columns + x)]++] = static_cast<uint32_t>(i);
    }
}

void RaycastIndex::Raycast(Vector2 point, std::vector<RaycastResult>& out) const {
    // Also covers a call before the first Refresh, when m_CellStart is still empty.
    if (m_Targets.empty()) return;
    auto cellOf = [this](float v, int cells) {
        if (!(v > 0.0f)) return 0;
        return static_cast<int>(std::min(static_cast<float>(cells - 1), std::floor(v / m_CellSize)));
    };
    // Uses the same clamping as BuildGrid, so an off-screen point lands in the border cell that
    // holds off-screen targets. For example, x = 200 falls in column 3.
    const size_t cell = static_cast<size_t>(cellOf(point.y, m_Rows) * m_Columns + cellOf(point.x, m_Columns));
    for (uint32_t k = m_CellStart[cell]; k < m_CellStart[cell + 1]; ++k) {
        const Target& t = m_Targets[m_CellTargets[k]];
        // Sharing a cell does not mean the bounds contain the point; this cheap test comes before
        // the exact one.
        if (point.x < t.min.x || point.x > t.max.x || point.y < t.min.y || point.y > t.max.y) continue;
        if (!UILayout::ContainsScreenPoint(*t.result.gameObject, point, t.camera)) continue;
        if (t.filtered && !PassesFilters(*t.result.gameObject, point, t.camera)) continue;
        RaycastResult r = t.result;
        // Computed for each query from the current positions, as the stored result has no
        // distance.
        r.distance = DistanceFrom(t.camera, *r.gameObject);
        out.push_back(r);
    }
}

}  // namespace Vesk::Engine
