/*
 * Projects world points to pixels and moves points between the screen, UI rectangles and their
 * canvas. WorldToScreenPoint works out the projection from the camera's transform, lens and target
 * size, while the two UI functions rely on UILayout. WorldToScreenPoint and UIWorldPoint leave the
 * output unwritten when they return false.
 */
#include "fx/UIPoints.h"

#include <algorithm>
#include <cmath>

#include "engine/Camera.h"
#include "engine/GameObject.h"
#include "engine/RenderComponents.h"
#include "engine/Screen.h"
#include "engine/UI.h"

namespace Vesk {

using Engine::Vector2;
using Engine::Vector3;

bool UIPoints::WorldToScreenPoint(const Engine::Camera* cam, Vector3 world, Vector2& screen) {
    if (!cam || !cam->gameObject()) {
        screen = {world.x, world.y};
        return true;
    }
    const Engine::Transform& t = cam->gameObject()->transform;
    float w = static_cast<float>(cam->targetTexture ? cam->targetTexture->width : Engine::Screen::width);
    float h = static_cast<float>(cam->targetTexture ? cam->targetTexture->height : Engine::Screen::height);
    Vector3 v = t.rotation().Inverse() * (world - t.position());
    float scale = 0.0f;
    if (cam->orthographic) {
        // orthographicSize is half the view height: 1080 pixels and size 5 give 540 / 5 = 108
        // pixels per unit.
        scale = cam->orthographicSize > 0 ? h * 0.5f / cam->orthographicSize : 1.0f;
    } else {
        // Also rejects points in front of the camera but nearer than the near plane.
        if (v.z < cam->nearClipPlane) return false;
        // Degrees times pi / 360 is half the angle in radians: 90 degrees, 1080 pixels and depth
        // 10 give 540 / 1 / 10 = 54 pixels per unit. The clamp keeps the tangent positive and
        // finite.
        scale = h * 0.5f / std::tan(std::clamp(cam->fieldOfView, 1.0f, 179.0f) * 3.14159265f / 360.0f) / v.z;
    }
    screen = {w * 0.5f + v.x * scale, h * 0.5f + v.y * scale};
    return true;
}

bool UIPoints::ScreenPointToLocalPointInRectangle(const Engine::GameObject& rect, Vector2 screen, Vector2& local) {
    auto layout = Engine::UILayout::Of(rect);
    if (!layout) return false;
    const Engine::Canvas* root = nullptr;  // the topmost canvas lays the tree out
    // No break at the first match: the last enabled canvas found on the way up is the topmost.
    for (const Engine::GameObject* g = &rect; g; g = g->parent())
        if (auto* c = g->GetComponent<Engine::Canvas>(); c && c->enabled) root = c;
    if (root && root->renderMode == Engine::RenderMode::WorldSpace) return false;
    return layout->ToLocal(screen, local);
}

bool UIPoints::UIWorldPoint(const Engine::GameObject& go, Vector3& world) {
    auto layout = Engine::UILayout::Of(go);
    if (!layout) return false;
    Vector2 p = layout->ToCanvas({0, 0});
    world = {p.x, p.y, 0.0f};
    return true;
}

}  // namespace Vesk
