#include "fx/GuideMask.h"

#include <algorithm>
#include <cmath>

#include "engine/Clone.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "engine/RenderProgram.h"
#include "framework/Log.h"
#include "fx/UIPoints.h"

namespace Vesk {

using Engine::Vector2;

namespace {
float Distance2(Vector2 a, Vector2 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }
}  // namespace

void GuideMask::Awake() {
    if (!mTargetArea) Framework::Log::Error("Target Area is null");
    // A material assigned beforehand is kept as it is, including its own feather value.
    if (!material) {
        material = Engine::Material::FromShader(Engine::Shader::Find(ShaderName));
        material->name = "GuideMask";
        material->SetFloat("_Feather", 6.0f);
    }
}

void GuideMask::OnAfterClone(const Engine::CloneContext& ctx) {
    ctx.Remap(mTargetArea);
    ctx.Remap(mButton);
    ctx.Remap(mTarget);
}

// Activates the mask first, then converts the target's position from world to screen to
// mask-local. If there is no target or one conversion fails, Close hides the mask again, so the
// player is not left behind a mask without a hole.
void GuideMask::Play(Engine::RectTransform* target) {
    if (!gameObject()) return;
    gameObject()->SetActive(true);
    Engine::Vector3 world;
    Vector2 screen, local;
    if (!target || !target->gameObject() || !UIPoints::UIWorldPoint(*target->gameObject(), world) ||
        !UIPoints::WorldToScreenPoint(nullptr, world, screen) ||
        !UIPoints::ScreenPointToLocalPointInRectangle(*gameObject(), screen, local)) {
        Close();
        return;
    }
    const Vector2 size = target->rect().size();
    if (auto* area = mTargetArea.get()) {
        area->anchoredPosition = target->anchoredPosition;
        area->pivot = target->pivot;
        area->anchoredPosition = local;
        area->sizeDelta = size;
    }
    if (auto* button = mButton.get()) {
        button->anchoredPosition = local;
        button->pivot = target->pivot;
        button->sizeDelta = size;
    }
    if (auto* area = mTargetArea.get()) area->ForceUpdateRectTransforms();
    mTarget = mTargetArea;
    if (auto* area = mTargetArea.get()) area->ForceUpdateRectTransforms();
    RefreshView();
}

void GuideMask::Close() {
    mTarget = nullptr;
    if (gameObject()) gameObject()->SetActive(false);
}

void GuideMask::RefreshView() {
    // Without an active target both corners stay at (0, 0), which shrinks the hole to a point.
    Vector2 lo{}, hi{};
    auto* target = mTarget.get();
    auto mask = gameObject() ? Engine::UILayout::Of(*gameObject()) : std::nullopt;
    auto box = target && target->gameObject() && target->gameObject()->activeInHierarchy()
                   ? Engine::UILayout::Of(*target->gameObject())
                   : std::nullopt;
    if (mask && box) {
        Engine::Rect r = box->rect;
        bool first = true;
        // All four corners are needed because a rotated target has no single corner that holds the
        // minimum: a 100 by 100 square turned 45 degrees gives a box about 141 wide.
        for (Vector2 corner : {r.min(), Vector2{r.x + r.width, r.y}, r.max(), Vector2{r.x, r.y + r.height}}) {
            Vector2 p;
            if (!mask->ToLocal(box->ToCanvas(corner), p)) continue;
            lo = first ? p : Vector2{std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = first ? p : Vector2{std::max(hi.x, p.x), std::max(hi.y, p.y)};
            first = false;
        }
    }
    // The limit is on squared distance, so moves under 0.00001 units do not trigger a rebuild.
    if (Distance2(lo, mTargetMin) < 1e-10f && Distance2(hi, mTargetMax) < 1e-10f) return;
    mTargetMin = lo;
    mTargetMax = hi;
    SetAllDirty();
}

bool GuideMask::OnPopulateMesh(Engine::VertexHelper& vh, const Engine::Rect& rect) {
    vh.Clear();
    const float w = rect.width * 0.5f, h = rect.height * 0.5f;
    _maskRectLeftBottom = {-w, -h}, _maskRectRightBottom = {w, -h};
    _maskRectRightTop = {w, h}, _maskRectLeftTop = {-w, h};
    _targetRectLeftTop = {mTargetMin.x, mTargetMax.y};
    _targetRectRightBottom = {mTargetMax.x, mTargetMin.y};
    const Vector2 points[8] = {_maskRectLeftBottom,          {mTargetMin.x, mTargetMin.y},
                               _targetRectRightBottom,       _maskRectRightBottom,
                               {mTargetMax.x, mTargetMax.y}, _maskRectRightTop,
                               _targetRectLeftTop,           _maskRectLeftTop};
    for (Vector2 p : points) vh.AddVert({p.x, p.y, 0}, color, {});
    // Two triangles each for the bottom, right, top and left bands. The hole's corners are
    // vertices 1, 2, 4 and 6, and no triangle spans them, so that area stays undrawn.
    static constexpr int kTriangles[8][3] = {{0, 1, 2}, {2, 3, 0}, {3, 2, 4}, {4, 5, 3},
                                             {6, 7, 5}, {5, 4, 6}, {7, 6, 1}, {1, 0, 7}};
    for (auto& t : kTriangles) vh.AddTriangle(t[0], t[1], t[2]);
    return true;
}

bool GuideMask::IsRaycastLocationValid(Vector2 screenPoint, const Engine::Camera*) const {
    Vector2 local;
    // When the point cannot be converted, the mask keeps the input rather than letting it through.
    if (!gameObject() || !UIPoints::ScreenPointToLocalPointInRectangle(*gameObject(), screenPoint, local)) return true;
    bool inHole = mTarget && local.x >= mTargetMin.x && local.x <= mTargetMax.x && local.y >= mTargetMin.y &&
                  local.y <= mTargetMax.y;
    return !inHole;
}

}  // namespace Vesk
