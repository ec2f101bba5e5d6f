/*
 * Converts points between world, viewport and screen space, and finds where a screen point falls
 * on a UI rectangle. The viewport pair does the projection; the screen versions only apply or undo
 * the pixel rectangle, with z carrying the distance in front of the camera. The rectangle tests
 * build on each other, from ray to plane hit to local point to containment, and a failure at one
 * step makes the later ones return false.
 */
#include "engine/CameraMath.h"

#include <cmath>

#include "engine/GameObject.h"
#include "engine/Screen.h"

namespace Vesk::Engine {

using namespace VectorMath;

namespace {

struct Pose {
    Vector3 position{};
    Quaternion rotation{};
};

// Without an object the default pose stands in, so callers need no null check.
Pose PoseOf(const Component& c) {
    if (!c.gameObject()) return {};
    const Transform& t = c.gameObject()->transform;
    return {t.position(), t.rotation()};
}

// Half the vertical angle in radians is fov * pi / 360. For 60 degrees the tangent is about 0.577,
// so at depth 10 the half height is 5.77; an orthographic view has the same height at every depth.
float HalfHeightAt(const Camera& cam, float depth) {
    if (cam.orthographic) return cam.orthographicSize;
    return depth * std::tan(cam.fieldOfView * 3.14159265358979f / 360.0f);
}

}  // namespace

Rect Camera::pixelRect() const {
    const float w = static_cast<float>(Screen::width), h = static_cast<float>(Screen::height);
    return {rect.x * w, rect.y * h, rect.width * w, rect.height * h};
}

float Camera::aspect() const {
    const Rect r = pixelRect();
    // An empty viewport gives 1 instead of a division by zero.
    return r.height > 0 ? r.width / r.height : 1.0f;
}

Vector3 Camera::WorldToViewportPoint(Vector3 world) const {
    const Pose p = PoseOf(*this);
    const Vector3 v = p.rotation.Inverse() * (world - p.position);
    const float halfH = HalfHeightAt(*this, v.z);
    const float halfW = halfH * aspect();
    // A point in the camera's own plane has no perspective projection; it goes to infinity.
    const auto ndc = [](float a, float half) { return half != 0 ? a / half : (a >= 0 ? INFINITY : -INFINITY); };
    // Maps -1..1 across the view to 0..1: an orthographic half height of 5 and y = 2.5 give 0.5,
    // then 0.75. Behind a perspective camera the half sizes turn negative and mirror the point,
    // which the negative z reveals.
    return {(ndc(v.x, halfW) + 1.0f) * 0.5f, (ndc(v.y, halfH) + 1.0f) * 0.5f, v.z};
}

Vector3 Camera::ViewportToWorldPoint(Vector3 viewport) const {
    const Pose p = PoseOf(*this);
    const float halfH = HalfHeightAt(*this, viewport.z);
    const float halfW = halfH * aspect();
    // Undoes the mapping of WorldToViewportPoint: 0.75 becomes 0.5, times a half height of 5 gives
    // 2.5.
    const Vector3 v{(viewport.x * 2.0f - 1.0f) * halfW, (viewport.y * 2.0f - 1.0f) * halfH, viewport.z};
    return p.position + p.rotation * v;
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    const Vector3 vp = WorldToViewportPoint(world);
    const Rect r = pixelRect();
    return {r.x + vp.x * r.width, r.y + vp.y * r.height, vp.z};
}

Vector3 Camera::ScreenToWorldPoint(Vector3 screen) const {
    const Rect r = pixelRect();
    // A viewport without width or height has no fractions to compute; 0 stands for its left or
    // bottom edge.
    const float vx = r.width != 0 ? (screen.x - r.x) / r.width : 0.0f;
    const float vy = r.height != 0 ? (screen.y - r.y) / r.height : 0.0f;
    return ViewportToWorldPoint({vx, vy, screen.z});
}

Ray Camera::ScreenPointToRay(Vector3 screen) const {
    const Pose p = PoseOf(*this);
    const Vector3 origin = ScreenToWorldPoint({screen.x, screen.y, nearClipPlane});
    // Orthographic rays all run parallel to the forward axis. Perspective rays spread from the
    // camera through the near-plane point, so nearClipPlane must not be 0, where both points would
    // coincide.
    const Vector3 dir = orthographic ? p.rotation * Vector3{0, 0, 1} : origin - p.position;
    return Ray(origin, dir);
}

// ---- UI rectangles ---------------------------------------------------------------------------

Ray RectTransformUtility::ScreenPointToRay(const Camera* camera, Vector2 screen) {
    if (camera) return camera->ScreenPointToRay({screen.x, screen.y, 0.0f});
    return Ray({screen.x, screen.y, -100.0f}, {0, 0, 1});
}

Vector2 RectTransformUtility::WorldToScreenPoint(const Camera* camera, Vector3 world) {
    if (!camera) return {world.x, world.y};
    const Vector3 s = camera->WorldToScreenPoint(world);
    return {s.x, s.y};
}

bool RectTransformUtility::ScreenPointToWorldPointInRectangle(const RectTransform& rect, Vector2 screen,
                                                              const Camera* camera, Vector3& world) {
    world = {};
    return rect.gameObject() && ScreenPointToWorldPointOnPlane(rect.gameObject()->transform, screen, camera, world);
}

bool RectTransformUtility::ScreenPointToWorldPointOnPlane(const Transform& t, Vector2 screen, const Camera* camera,
                                                          Vector3& world) {
    world = {};
    const Ray ray = ScreenPointToRay(camera, screen);
    const Vector3 normal = Normalized(t.rotation() * Vector3{0, 0, -1});
    // The normal's sign cancels out in the division below, so the plane can be hit from either
    // side. A value near 0 means a parallel ray and no usable quotient.
    const float facing = Dot(ray.direction, normal);
    if (std::abs(facing) < 1e-6f) return false;
    const float distance = Dot(t.position() - ray.origin, normal) / facing;
    // Written as a negation so that NaN fails too. For the overlay ray from z = -100 onto an
    // unrotated plane at z = 0, -100 / -1 gives 100.
    if (!(distance >= 0)) return false;
    world = ray.GetPoint(distance);
    return true;
}

bool RectTransformUtility::ScreenPointToLocalPointInRectangle(const RectTransform& rect, Vector2 screen,
                                                              const Camera* camera, Vector2& local) {
    local = {};
    Vector3 world;
    if (!ScreenPointToWorldPointInRectangle(rect, screen, camera, world)) return false;
    const Vector3 p = rect.gameObject()->transform.InverseTransformPoint(world);
    // The hit lies in the object's own XY plane, so the dropped z is zero but for rounding.
    local = {p.x, p.y};
    return true;
}

bool RectTransformUtility::RectangleContainsScreenPoint(const RectTransform& rect, Vector2 screen,
                                                        const Camera* camera) {
    Vector2 local;
    if (!ScreenPointToLocalPointInRectangle(rect, screen, camera, local)) return false;
    const Rect r = rect.rect();
    // All four edges count as inside, so a point on the border between two touching rectangles is
    // in both.
    return local.x >= r.x && local.x <= r.x + r.width && local.y >= r.y && local.y <= r.y + r.height;
}

}  // namespace Vesk::Engine
