/*
 * Turns one finger's drag into a bearing and a reach. A press claims the stick by storing its
 * pointer id and position, drags move the handle relative to that position, and Update reports the
 * handle's offset each frame until the release. The pointer id doubles as the held state, so
 * events from other fingers are dropped. Dynamic mode also moves the background under the press,
 * and Reset puts it back at the recorded resting position.
 */
#include "fx/Joystick.h"

#include <algorithm>
#include <cmath>

#include "engine/Camera.h"
#include "engine/Clone.h"
#include "engine/GameObject.h"
#include "engine/UI.h"

namespace Vesk {

using Engine::Vector2;
using Engine::Vector3;

namespace {

// Returns null for an object that is gone or already marked destroyed, so callers test the result
// on each use.
Engine::Transform* TransformOf(const std::weak_ptr<Engine::GameObject>& w) {
    auto go = w.lock();
    return go && !go->IsDestroyed() ? &go->transform : nullptr;
}

std::weak_ptr<Engine::GameObject> Watch(Engine::Transform* t) {
    if (!t || !t->gameObject()) return {};
    return t->gameObject()->SharedFromThis();
}

float Length(Vector2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Degrees from `from` to `to`, counter-clockwise positive, in (-180, 180]; 0 for a zero vector.
float SignedAngle(Vector2 from, Vector2 to) {
    const float denom = Length(from) * Length(to);
    if (denom < 1e-15f) return 0.0f;
    // Rounding can push the ratio slightly past 1, for which acos would return NaN.
    const float cos = std::clamp((from.x * to.x + from.y * to.y) / denom, -1.0f, 1.0f);
    const float angle = std::acos(cos) * 57.29578f;
    const float cross = from.x * to.y - from.y * to.x;
    return cross < 0.0f ? -angle : angle;
}

void SetRaycastTarget(Engine::GameObject* go, bool on) {
    if (!go) return;
    if (auto* image = go->GetComponent<Engine::Image>()) image->raycastTarget = on;
}

}  // namespace

Engine::Transform* Joystick::handle() const { return TransformOf(m_Handle); }
Engine::Transform* Joystick::backGround() const { return TransformOf(m_BackGround); }
void Joystick::SetHandle(Engine::Transform* t) {
    m_Handle = Watch(t);
    ApplyRaycastTargets();
}
void Joystick::SetBackGround(Engine::Transform* t) {
    m_BackGround = Watch(t);
    // During a drag the background may be displaced, so its position is taken as the resting one
    // only while idle.
    if (t && !IsDraging()) backGroundOriginLocalPostion = t->localPosition;
}

void Joystick::Awake() {
    if (auto* bg = backGround()) backGroundOriginLocalPostion = bg->localPosition;
    ApplyRaycastTargets();
}

void Joystick::OnAfterClone(const Engine::CloneContext& ctx) {
    auto remap = [&](std::weak_ptr<Engine::GameObject>& w) {
        // A copied weak reference still points at the source's object; the mapping redirects it to
        // the counterpart in the clone.
        if (auto go = w.lock()) w = ctx.Map(go.get())->SharedFromThis();
    };
    remap(m_Handle);
    remap(m_BackGround);
}

void Joystick::ApplyRaycastTargets() const {
    SetRaycastTarget(gameObject(), m_Dynamic);
    if (auto* h = handle()) SetRaycastTarget(h->gameObject(), !m_Dynamic);
}

void Joystick::SetDynamicJoystick(bool dynamic) {
    if (dynamic == m_Dynamic) return;
    m_Dynamic = dynamic;
    if (!m_Dynamic)
        if (auto* bg = backGround()) backGroundOriginLocalPostion = bg->localPosition;
    ApplyRaycastTargets();
}

void Joystick::Clear() { onValueChanged = onPointerDown = onPointerUp = nullptr; }

void Joystick::Reset() {
    if (auto* bg = backGround()) bg->localPosition = backGroundOriginLocalPostion;
    if (auto* h = handle()) h->localPosition = {};
    fingerId = kNoFinger;
}

void Joystick::OnPointerDown(Engine::PointerEventData& eventData) {
    // A second finger is ignored while the stick is held.
    if (eventData.pointerId < Engine::kMouseLeftPointer || IsDraging()) return;
    fingerId = eventData.pointerId;
    pointerDownPosition = {eventData.position.x, eventData.position.y, 0.0f};
    if (m_Dynamic) {
        if (auto* bg = backGround()) {
            const Engine::Camera* cam = eventData.pressEventCamera;
            const Vector3 world = bg->position();
            // Reusing the background's current depth lets it move across the screen without
            // changing its distance from the camera.
            pointerDownPosition.z = cam ? cam->WorldToScreenPoint(world).z : world.z;
            bg->SetPosition(cam ? cam->ScreenToWorldPoint(pointerDownPosition) : pointerDownPosition);
        }
    }
    // The callback is copied before the call, so it may call Clear or replace itself without
    // destroying the function that is running.
    if (auto cb = onPointerDown) cb(0.0f, 0.0f);
}

void Joystick::OnDrag(Engine::PointerEventData& eventData) {
    if (eventData.pointerId != fingerId || !IsDraging()) return;
    const Vector2 d{eventData.position.x - pointerDownPosition.x, eventData.position.y - pointerDownPosition.y};
    const float len = Length(d);
    // The length is limited before the axis flags apply. With maxRadius 100, a drag of (300, 400)
    // has length 500 and puts the handle at (60, 80); with the horizontal flag alone it lands at
    // (60, 0), not (100, 0). The default of -1 has both bits set.
    const float r = std::min(len, std::max(0.0f, maxRadius));
    const Vector2 unit = len > 1e-5f ? d * (1.0f / len) : Vector2{};
    const float x = (activatedAxis & static_cast<int>(Direction::Horizontal)) ? r * unit.x : 0.0f;
    const float y = (activatedAxis & static_cast<int>(Direction::Vertical)) ? r * unit.y : 0.0f;
    if (auto* h = handle()) h->localPosition = {x, y, 0.0f};
}

void Joystick::OnPointerUp(Engine::PointerEventData& eventData) {
    if (eventData.pointerId != fingerId || !IsDraging()) return;
    // Resetting first means the callback already sees an idle stick.
    Reset();
    if (auto cb = onPointerUp) cb(0.0f, 0.0f);
}

Vector2 Joystick::Value() const {
    auto* bg = backGround();
    auto* h = handle();
    if (!bg || !h) return {180.0f, 0.0f};
    // The vector runs from handle to background, and subtracting from 180 undoes the reversal. A
    // handle pushed right gives (-1, 0), a signed angle of 90 and a bearing of 90; pushed left it
    // gives -90 and so 270. A centred handle yields (180, 0), the same as when a part is missing.
    const Vector3 v3 = bg->position() - h->position();
    const float a = SignedAngle({0.0f, 1.0f}, {v3.x, v3.y});
    const Vector3 local = h->localPosition;
    const float reach = std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z);
    const float distance = maxRadius > 0.0f ? std::clamp(reach / maxRadius, 0.0f, 1.0f) : 0.0f;
    return {180.0f - a, distance};
}

void Joystick::Update() {
    // Values are reported while the finger rests too, since this depends on the held state and not
    // on movement.
    if (!IsDraging()) return;
    const Vector2 value = Value();
    if (auto cb = onValueChanged) cb(value.x, value.y);
}

}  // namespace Vesk
