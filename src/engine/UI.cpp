/*
 * Implements the behaviour behind the UI components: slider values, clicks, inherited group
 * settings, mesh building and layout. A layout starts at the topmost enabled canvas and composes
 * one 2D affine map per object down to the target, afresh on each call. Hit tests run that map
 * backwards from the screen and corner queries run it forwards, with an extra step through the
 * root's transform for world-space canvases. Meshes collect in a VertexHelper as vertices and
 * triangle indices, which the object's modifiers can then rewrite.
 */
#include "engine/UI.h"

#include <algorithm>
#include <cmath>

#include "engine/CameraMath.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "engine/RenderComponents.h"
#include "engine/Sprite.h"

namespace Vesk::Engine {

Slider::Slider(const Slider& other)
    : Cloneable<Slider>(other), minValue(other.minValue), maxValue(other.maxValue), wholeNumbers(other.wholeNumbers),
      m_Value(other.m_Value) {}

void Slider::SetValue(float v) {
    // The bounds are sorted because std::clamp requires lo <= hi, and minValue may be set above
    // maxValue.
    float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
    // NaN would pass through the clamp and, never being equal to m_Value, would notify on every
    // call.
    if (std::isnan(v)) v = lo;
    v = std::clamp(v, lo, hi);
    if (wholeNumbers) v = std::round(v);
    // Compared after clamping and rounding: with wholeNumbers, setting 2.2 on a slider at 2
    // notifies nobody.
    if (v == m_Value) return;
    m_Value = v;
    // The value is stored before the calls, so a listener reading value() sees the new one. The
    // loop runs over a copy, so a listener may add or remove entries.
    auto listeners = onValueChanged;
    for (auto& l : listeners)
        if (l) l(v);
}

float Slider::normalizedValue() const {
    return maxValue == minValue ? 0.0f : (m_Value - minValue) / (maxValue - minValue);
}

void Slider::SetNormalizedValue(float t) { SetValue(minValue + (maxValue - minValue) * t); }

bool GraphicRaycaster::IsReceiving() const { return enabled && gameObject() && gameObject()->activeInHierarchy(); }

float CanvasGroup::EffectiveAlpha(const GameObject& go) {
    float a = 1.0f;
    for (const GameObject* g = &go; g; g = g->parent()) {
        auto* cg = g->GetComponent<CanvasGroup>();
        // A disabled group is skipped entirely, including its ignoreParentGroups flag.
        if (!cg || !cg->enabled) continue;
        a *= cg->alpha;
        // Tested after the multiplication, so the group's own alpha still counts: 0.5 under a
        // parent of 0.8 gives 0.4, or 0.5 when the inner group ignores its parents.
        if (cg->ignoreParentGroups) break;
    }
    return a;
}

bool CanvasGroup::EffectiveInteractable(const GameObject& go) {
    for (const GameObject* g = &go; g; g = g->parent()) {
        auto* cg = g->GetComponent<CanvasGroup>();
        if (!cg || !cg->enabled) continue;
        // Checked before the break below, so a group that ignores its parents can still block its
        // own sub-tree.
        if (!cg->interactable) return false;
        if (cg->ignoreParentGroups) break;
    }
    return true;
}

bool Button::IsInteractable() const {
    auto* go = gameObject();
    return enabled && interactable && !IsDestroyed() && go && go->activeInHierarchy() &&
           CanvasGroup::EffectiveInteractable(*go);
}

// The pressed state follows the left button even while the button is not interactable; that
// condition is tested in Click().
void Button::OnPointerDown(PointerEventData& eventData) {
    if (eventData.button() == PointerButton::Left) m_PointerDown = true;
}

void Button::OnPointerUp(PointerEventData& eventData) {
    if (eventData.button() == PointerButton::Left) m_PointerDown = false;
}

void Button::OnPointerEnter(PointerEventData&) { m_PointerInside = true; }

void Button::OnPointerExit(PointerEventData&) { m_PointerInside = false; }

void Button::OnPointerClick(PointerEventData& eventData) {
    if (eventData.button() == PointerButton::Left) Click();
}

bool Button::Click() {
    if (!IsInteractable()) return false;
    auto listeners = onClick;  // a listener may change the list
    for (auto& l : listeners)
        if (l) l();
    return true;
}

}  // namespace Vesk::Engine

namespace Vesk::Engine {

void VertexHelper::AddVert(Vector3 position, Color color, UIVertex::UV uv0) {
    UIVertex v;
    v.position = position;
    v.color = color;
    v.uv0 = uv0;
    m_Vertices.push_back(v);
}

void VertexHelper::AddQuad(Rect r, UIVertex::UV uv, Color c) {
    // PopulateMesh relies on this for 9-slicing: a border of zero width or height produces cells
    // that add no vertices.
    if (r.width <= 0 || r.height <= 0) return;
    // Taken before the vertices are added, so the indices point at this quad: with 4 vertices
    // present, the triangles are (4, 5, 6) and (6, 7, 4).
    int base = currentVertCount();
    AddVert({r.x, r.y, 0}, c, {uv.x, uv.y, 0, 0});
    AddVert({r.x + r.width, r.y, 0}, c, {uv.z, uv.y, 0, 0});
    AddVert({r.x + r.width, r.y + r.height, 0}, c, {uv.z, uv.w, 0, 0});
    AddVert({r.x, r.y + r.height, 0}, c, {uv.x, uv.w, 0, 0});
    AddTriangle(base, base + 1, base + 2);
    AddTriangle(base + 2, base + 3, base);
}

void VertexHelper::PopulateUIVertex(UIVertex& v, int i) const {
    v = i >= 0 && i < currentVertCount() ? m_Vertices[static_cast<size_t>(i)] : UIVertex{};
}

void VertexHelper::SetUIVertex(const UIVertex& v, int i) {
    if (i >= 0 && i < currentVertCount()) m_Vertices[static_cast<size_t>(i)] = v;
}

void VertexHelper::GetUIVertexStream(std::vector<UIVertex>& stream) const {
    stream.clear();
    stream.reserve(m_Indices.size());
    for (int i : m_Indices) {
        UIVertex v;
        // AddTriangle does not check its indices; a bad one becomes a default vertex here, which
        // keeps the stream at three vertices per triangle.
        PopulateUIVertex(v, i);
        stream.push_back(v);
    }
}

void VertexHelper::AddUIVertexTriangleStream(const std::vector<UIVertex>& stream) {
    // Written as i + 2 < size because size - 2 would wrap around for a stream of fewer than two
    // vertices. Seven vertices give two triangles.
    for (size_t i = 0; i + 2 < stream.size(); i += 3) {
        int base = currentVertCount();
        for (size_t k = 0; k < 3; ++k) m_Vertices.push_back(stream[i + k]);
        AddTriangle(base, base + 1, base + 2);
    }
}

Canvas* Graphic::canvas() const {
    // Stops at the first enabled canvas, unlike LayoutOf, which keeps going to the topmost one.
    for (const GameObject* g = gameObject(); g; g = g->parent())
        for (auto* c : g->GetComponents<Canvas>())
            if (c->enabled) return c;
    return nullptr;
}

void Graphic::ApplyMeshModifiers(VertexHelper& vh) const {
    const GameObject* go = gameObject();
    if (!go) return;
    // IMeshModifier does not derive from Component, so the modifiers are found by a cast across
    // the object's component list.
    for (auto& c : go->components())
        if (auto* m = dynamic_cast<IMeshModifier*>(c.get()); m && c->enabled && !c->IsDestroyed()) m->ModifyMesh(vh);
}

bool UILayout::ToLocal(Vector2 p, Vector2& local) const {
    // Inverts the 2x2 part after removing the translation. With a = 2, d = 4, e = 10, f = 20 and
    // no b or c, the canvas point (14, 28) maps to (2, 2). A zero scale on either axis makes det
    // 0, and `local` is then left untouched.
    float det = a * d - b * c;
    if (det == 0.0f || !std::isfinite(det)) return false;
    float x = p.x - e, y = p.y - f;
    local = {(d * x - c * y) / det, (a * y - b * x) / det};
    return true;
}

UILayout UILayout::Root(const GameObject& root, const Canvas& canvas, int screenWidth, int screenHeight) {
    UILayout l;
    l.rect = {0, 0, static_cast<float>(screenWidth), static_cast<float>(screenHeight)};
    Camera* cam = canvas.worldCamera.get();
    if (canvas.renderMode == RenderMode::WorldSpace) {
        auto* rt = root.GetComponent<RectTransform>();
        // A root without a RectTransform counts as 100 by 100 units centred on its origin.
        l.rect = rt ? rt->rect() : Rect{-50, -50, 100, 100};
    } else if (canvas.renderMode == RenderMode::ScreenSpaceCamera && cam && cam->enabled && cam->gameObject() &&
               cam->gameObject()->activeInHierarchy() && cam->targetTexture) {
        // A canvas shown through an active camera that draws into a texture is measured in that
        // texture's pixels, not the screen's.
        l.rect = {0, 0, static_cast<float>(cam->targetTexture->width), static_cast<float>(cam->targetTexture->height)};
    }
    // The map stays the identity: the root's own transform is not part of it. For world-space
    // canvases, ScreenToLocal and CanvasToScreen apply that transform separately.
    return l;
}

UILayout UILayout::Child(const UILayout& parent, const GameObject& g) {
    const Transform& t = g.transform;
    Vector2 pivotPos{t.localPosition.x, t.localPosition.y};
    // Without a RectTransform the object keeps the parent's rectangle numbers, now measured from
    // its own origin.
    UILayout l = parent;
    if (auto* rt = g.GetComponent<RectTransform>()) {
        // Anchors are fractions of the parent's rectangle. For a parent from -100 to 100, anchors
        // 0.25 and 0.75 give lo = -50 and hi = 50; a sizeDelta of 10 makes the width 110, and with
        // a pivot of 0.5 the rectangle starts at x = -55.
        Vector2 lo = parent.rect.min() + Vector2::Scale(parent.rect.size(), rt->anchorMin);
        Vector2 hi = parent.rect.min() + Vector2::Scale(parent.rect.size(), rt->anchorMax);
        Vector2 size = (hi - lo) + rt->sizeDelta;
        pivotPos = pivotPos + lo + Vector2::Scale(hi - lo, rt->pivot) + rt->anchoredPosition;
        l.rect = {-rt->pivot.x * size.x, -rt->pivot.y * size.y, size.x, size.y};
    }
    // parent * translate(pivotPos) * rotate-scale(angle about Z, local scale)
    float angle = 2.0f * std::atan2(t.localRotation.z, t.localRotation.w);
    float cs = std::cos(angle), sn = std::sin(angle);
    // The two columns of the rotate-scale matrix: a quarter turn with scale (2, 3) gives (0, 2)
    // and (-3, 0). Rotation about X or Y has no place in this flat map.
    float ma = cs * t.localScale.x, mb = sn * t.localScale.x, mc = -sn * t.localScale.y, md = cs * t.localScale.y;
    l.a = parent.a * ma + parent.c * mb;
    l.b = parent.b * ma + parent.d * mb;
    l.c = parent.a * mc + parent.c * md;
    l.d = parent.b * mc + parent.d * md;
    // The pivot position goes through the parent's map alone, since this object's rotation and
    // scale act around that point.
    l.e = parent.a * pivotPos.x + parent.c * pivotPos.y + parent.e;
    l.f = parent.b * pivotPos.x + parent.d * pivotPos.y + parent.f;
    return l;
}

namespace {

// The layout of `go` and the root canvas it is laid out in.
std::optional<UILayout> LayoutOf(const GameObject& go, const GameObject*& root, const Canvas*& rootCanvas) {
    std::vector<const GameObject*> chain;
    root = nullptr;
    rootCanvas = nullptr;
    for (const GameObject* g = &go; g; g = g->parent()) {
        chain.push_back(g);
        // There is no early exit: each enabled canvas higher up overwrites the last, so the
        // topmost one wins and nested canvases are laid out as ordinary children.
        for (auto* c : g->GetComponents<Canvas>())
            if (c->enabled) root = g, rootCanvas = c;
    }
    if (!root) return std::nullopt;
    while (chain.back() != root) chain.pop_back();
    UILayout l = UILayout::Root(*root, *rootCanvas, Screen::width, Screen::height);
    // The chain runs from `go` up to the root at the back. Root() has covered that last element,
    // so the loop starts one before it and ends with `go` at index 0; when `go` is the root, it
    // does not run.
    for (size_t i = chain.size() - 1; i-- > 0;) l = UILayout::Child(l, *chain[i]);
    return l;
}

}  // namespace

std::optional<UILayout> UILayout::Of(const GameObject& go) {
    const GameObject* root;
    const Canvas* canvas;
    return LayoutOf(go, root, canvas);
}

bool UILayout::ScreenToLocal(const GameObject& go, Vector2 screen, const Camera* camera, Vector2& local, Rect& rect) {
    const GameObject* root;
    const Canvas* canvas;
    const auto l = LayoutOf(go, root, canvas);
    if (!l) return false;
    Vector2 canvasPoint = screen;
    if (canvas->renderMode == RenderMode::WorldSpace) {
        // The renderer places canvas space on the root's local XY plane.
        Vector3 world;
        if (!RectTransformUtility::ScreenPointToWorldPointOnPlane(root->transform, screen, camera, world)) return false;
        // Brings the hit point into the root's local space, where the canvas plane is z = 0, so x
        // and y are the canvas coordinates.
        const Vector3 p = root->transform.InverseTransformPoint(world);
        canvasPoint = {p.x, p.y};
    }
    // Written even if the inversion below fails, so callers must test the result before using
    // either output.
    rect = l->rect;
    return l->ToLocal(canvasPoint, local);
}

bool UILayout::ContainsScreenPoint(const GameObject& go, Vector2 screen, const Camera* camera) {
    Vector2 p;
    Rect r;
    if (!ScreenToLocal(go, screen, camera, p, r)) return false;
    // Compared in local space, so a rotated object is tested against its turned rectangle and not
    // against an upright box around it.
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

namespace {

bool CanvasToScreen(const GameObject& root, const Canvas& canvas, Vector2 c, const Camera* camera, Vector2& screen) {
    if (canvas.renderMode != RenderMode::WorldSpace) {
        screen = c;
        return true;
    }
    const Vector3 world = root.transform.TransformPoint({c.x, c.y, 0.0f});
    // Without a camera, world x and y are taken directly as screen pixels.
    if (!camera) {
        screen = {world.x, world.y};
        return true;
    }
    const Vector3 s = camera->WorldToScreenPoint(world);
    // The negated comparison also rejects a NaN depth. An orthographic camera accepts points at
    // any depth.
    if (!camera->orthographic && !(s.z > 1e-4f)) return false;
    screen = {s.x, s.y};
    return true;
}

}  // namespace

bool UILayout::LocalToScreen(const GameObject& go, Vector2 local, const Camera* camera, Vector2& screen) {
    const GameObject* root;
    const Canvas* canvas;
    const auto l = LayoutOf(go, root, canvas);
    // The && order matters: without a layout, root and canvas are null and must not be
    // dereferenced.
    return l && CanvasToScreen(*root, *canvas, l->ToCanvas(local), camera, screen);
}

bool UILayout::ScreenCorners(const GameObject& go, const Camera* camera, Vector2 (&corners)[4]) {
    const GameObject* root;
    const Canvas* canvas;
    const auto l = LayoutOf(go, root, canvas);
    if (!l) return false;
    const Rect r = l->rect;
    // The order is bottom-left, bottom-right, top-left, top-right, which differs from AddQuad's
    // walk around the edge.
    const Vector2 local[] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}};
    // On failure, the corners before the failing one have already been written.
    for (int i = 0; i < 4; ++i)
        if (!CanvasToScreen(*root, *canvas, l->ToCanvas(local[i]), camera, corners[i])) return false;
    return true;
}

UIVertex::UV SpriteOuterUV(const Sprite* s) {
    if (!s || !s->texture || s->texture->width <= 0 || s->texture->height <= 0) return {0, 0, 1, 1};
    float tw = static_cast<float>(s->texture->width), th = static_cast<float>(s->texture->height);
    // Pixels become fractions of the texture: a sprite at x = 64, 32 wide, in a 256-pixel texture
    // spans u from 0.25 to 0.375.
    return {s->rect.x / tw, s->rect.y / th, (s->rect.x + s->rect.width) / tw, (s->rect.y + s->rect.height) / th};
}

const Sprite* Image::activeSprite() const {
    if (spriteAsset) return spriteAsset.get();
    // The first slash splits tag from name, so "Tag/a/b" looks up "a/b" in the atlas "Tag". A name
    // without a slash is not resolved here and gives null.
    auto slash = sprite.find('/');
    if (slash == std::string::npos) return nullptr;
    auto atlas = SpriteAtlasManager::GetRegistered(std::string_view(sprite).substr(0, slash));
    if (!atlas) return nullptr;
    auto it = atlas->sprites.find(std::string_view(sprite).substr(slash + 1));
    return it == atlas->sprites.end() ? nullptr : it->second.get();
}

void Image::PopulateMesh(VertexHelper& vh, const Rect& rect, const Sprite* s, float alpha) const {
    Color c = color;
    c.a *= alpha;
    UIVertex::UV uv = SpriteOuterUV(s);
    Rect r = rect;
    if (type == Type::Filled) {
        float f = std::clamp(fillAmount, 0.0f, 1.0f);
        r.width *= f;
        // The u range shrinks by the same fraction as the width, so the picture is cut off and not
        // squeezed: u from 0.2 to 0.6 at half fill ends at 0.4.
        uv.z = uv.x + (uv.z - uv.x) * f;
    }
    if (type != Type::Sliced || !s || s->border.IsZero() || !s->texture || s->texture->width <= 0 ||
        s->texture->height <= 0) {
        vh.AddQuad(r, uv, c);
        return;
    }
    // 9-slicing: the borders keep their size in canvas units (scaled down together when the
    // rectangle is smaller than both), the middle stretches.
    const SpriteBorder& b = s->border;
    // Borders of 30 and 30 in a width of 40 give sx = 2/3: each is drawn 20 wide and nothing is
    // left for the middle.
    float sx = b.left + b.right > r.width ? r.width / (b.left + b.right) : 1.0f;
    float sy = b.bottom + b.top > r.height ? r.height / (b.bottom + b.top) : 1.0f;
    float tw = static_cast<float>(s->texture->width), th = static_cast<float>(s->texture->height);
    const float xs[4] = {r.x, r.x + b.left * sx, r.x + r.width - b.right * sx, r.x + r.width};
    const float ys[4] = {r.y, r.y + b.bottom * sy, r.y + r.height - b.top * sy, r.y + r.height};
    // The texture cuts use the unscaled borders, so a shrunken corner still shows its whole piece
    // of the sprite. Borders are texture pixels here and canvas units in xs and ys, one to one.
    const float us[4] = {uv.x, uv.x + b.left / tw, uv.z - b.right / tw, uv.z};
    const float vs[4] = {uv.y, uv.y + b.bottom / th, uv.w - b.top / th, uv.w};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            vh.AddQuad({xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]}, {us[i], vs[j], us[i + 1], vs[j + 1]}, c);
}

}  // namespace Vesk::Engine
