#pragma once
#include "engine/Component.h"
#include "engine/Math.h"

namespace Vesk::Engine {

// The UI rectangle of a scene object, laid out inside its parent's rectangle (or the screen for
// a top-level canvas). Values are in canvas units; anchors and pivot are fractions 0..1.
class RectTransform : public Cloneable<RectTransform> {
public:
    Vector2 anchorMin{0.5f, 0.5f};
    Vector2 anchorMax{0.5f, 0.5f};
    Vector2 pivot{0.5f, 0.5f};
    Vector2 anchoredPosition{};         // pivot position relative to the anchor reference point
    Vector2 sizeDelta{100.0f, 100.0f};  // size beyond the anchors' span

    // Lower-left corner relative to the anchors (derived from the fields above).
    Vector2 offsetMin() const { return anchoredPosition - Vector2::Scale(sizeDelta, pivot); }
    Vector2 offsetMax() const { return anchoredPosition + Vector2::Scale(sizeDelta, Vector2{1, 1} - pivot); }
    void SetOffsetMin(Vector2 value);
    void SetOffsetMax(Vector2 value);

    // The size of the rectangle this one is laid out in.
    Vector2 ParentSize() const;
    // The rectangle in local coordinates: origin at the pivot.
    Rect rect() const;
    // Sets the size along one axis (0 horizontal, 1 vertical) keeping the anchors.
    void SetSizeWithCurrentAnchors(int axis, float size);
    // Headless layout is computed on demand; kept so callers can ask for a refresh.
    void ForceUpdateRectTransforms() {}
};

}  // namespace Vesk::Engine
