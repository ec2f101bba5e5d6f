/*
 * Converts between the anchor-based fields of a UI rectangle and its actual edges and size. Sizes
 * are derived on demand by asking the nearest ancestor rectangle, which asks its own in turn,
 * until the screen size ends the chain.
 */
#include "engine/RectTransform.h"

#include "engine/GameObject.h"

namespace Vesk::Engine {

void RectTransform::SetOffsetMin(Vector2 value) {
    Vector2 d = value - offsetMin();
    // Shrinking by d while moving the pivot by d * (1 - pivot) keeps the upper-right corner fixed.
    // With size 100, pivot 0.5 and position 0, moving the minimum from -50 to -30 gives size 80
    // and position 10, so the maximum stays at 50.
    sizeDelta = sizeDelta - d;
    anchoredPosition = anchoredPosition + Vector2::Scale(d, Vector2{1, 1} - pivot);
}

void RectTransform::SetOffsetMax(Vector2 value) {
    Vector2 d = value - offsetMax();
    sizeDelta = sizeDelta + d;
    anchoredPosition = anchoredPosition + Vector2::Scale(d, pivot);
}

Vector2 RectTransform::ParentSize() const {
    auto* go = gameObject();
    // Ancestors without a RectTransform are skipped.
    for (auto* p = go ? go->parent() : nullptr; p; p = p->parent())
        if (auto* r = p->GetComponent<RectTransform>()) return r->rect().size();
    return {static_cast<float>(Screen::width), static_cast<float>(Screen::height)};
}

Rect RectTransform::rect() const {
    // Anchors 0 to 1 in an 800-wide parent with sizeDelta -20 give a width of 780.
    Vector2 size = Vector2::Scale(ParentSize(), anchorMax - anchorMin) + sizeDelta;
    return {-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
}

void RectTransform::SetSizeWithCurrentAnchors(int axis, float size) {
    Vector2 parent = ParentSize();
    if (axis == 0)
        sizeDelta.x = size - parent.x * (anchorMax.x - anchorMin.x);
    else
        sizeDelta.y = size - parent.y * (anchorMax.y - anchorMin.y);
}

}  // namespace Vesk::Engine
