// Vesk.Tools: transforms, UI rectangles and movement steps.
#include "engine/Time.h"
#include "util/Tools.h"

namespace Vesk {

using namespace Engine;
using namespace Engine::VectorMath;

namespace {

// A step that would reach or pass the target returns the target itself, so repeated calls settle
// on it instead of swinging around it. Otherwise it goes maxDelta along the straight line: at
// distance 10 with maxDelta 4 it covers 0.4 of the way.
Vector3 MoveTowardsPoint(Vector3 current, Vector3 target, float maxDelta) {
    const Vector3 d = target - current;
    const float len = Length(d);
    // The zero-length test matters for a negative maxDelta, where the first test fails and the
    // division below would be by zero.
    if (len <= maxDelta || len == 0.0f) return target;
    return current + d * (maxDelta / len);
}

// Turns `current` towards `target` by at most maxRadians, keeping its length.
Vector3 RotateTowards(Vector3 current, Vector3 target, float maxRadians) {
    const float len = Length(current);
    const Vector3 a = Normalized(current), b = Normalized(target);
    // A vector without length has no direction to turn from or to, so `current` comes back
    // unchanged.
    if (a == Vector3{} || b == Vector3{}) return current;
    // Rounding can push the dot product of two unit vectors just past 1, where acos would return
    // NaN.
    const float angle = std::acos(std::clamp(Dot(a, b), -1.0f, 1.0f));
    if (angle <= maxRadians) return b * len;
    Vector3 axis = Normalized(Cross(a, b));
    // The x axis serves unless `a` lies close to it; there the cross product would be nearly zero,
    // so the y axis takes over.
    if (axis == Vector3{})  // opposite: any axis at right angles will do
        axis = Normalized(Cross(a, std::abs(a.x) < 0.9f ? Vector3{1, 0, 0} : Vector3{0, 1, 0}));
    // AngleAxis takes degrees, hence the factor 180/pi. The turn is applied to the unit vector and
    // the old length put back afterwards.
    return Quaternion::AngleAxis(maxRadians * 57.29578f, axis) * a * len;
}

// A true flag keeps that part as it is; a false one puts it back to the local default of zero
// position, zero angles or scale 1.
void Reset(Transform& t, bool selfPos, bool selfRotation, bool selfScale) {
    if (!selfPos) t.localPosition = {};
    if (!selfRotation) t.SetLocalEulerAngles({});
    if (!selfScale) t.localScale = {1, 1, 1};
}

}  // namespace

void Tools::SetParent(Transform& child, bool worldPositionStays, bool selfPos, bool selfRotation, bool selfScale) {
    // The parent changes first, so the values cleared next are relative to the new parent and are
    // not rewritten by the change.
    child.SetParent(nullptr, worldPositionStays);
    Reset(child, selfPos, selfRotation, selfScale);
}

void Tools::SetParent(Transform& child, Transform& parent, bool selfPos, bool selfRotation, bool selfScale) {
    // The world pose is requested to stay, which decides what the parts flagged true hold after
    // the move; the others are cleared anyway.
    child.SetParent(&parent, true);
    Reset(child, selfPos, selfRotation, selfScale);
}

void Tools::ResetTransform(Transform& transform, bool selfPos, bool selfRotation, bool selfScale) {
    Reset(transform, selfPos, selfRotation, selfScale);
}

void Tools::CopyTransformToTarget(const Transform& sourceTrans, Transform& targetTrans) {
    targetTrans.CopyLocalFrom(sourceTrans);
}

void Tools::SetPosition(Transform& t, float x, float y, float z, bool world) {
    if (world)
        t.SetPosition({x, y, z});
    else
        t.localPosition = {x, y, z};
}

void Tools::AddPosition(Transform& t, float x, float y, float z, bool world) {
    if (world)
        t.SetPosition(t.position() + Vector3{x, y, z});
    else
        t.localPosition = t.localPosition + Vector3{x, y, z};
}

void Tools::SetForward(Transform& t, float x, float y, float z) { t.SetRotation(LookRotation({x, y, z})); }

void Tools::SetEuler(Transform& t, float x, float y, float z, bool world) {
    if (world)
        t.SetRotation(Quaternion::Euler({x, y, z}));
    else
        t.SetLocalEulerAngles({x, y, z});
}

// Angles are added component by component rather than by combining two rotations: (10, 20, 0) plus
// (0, 90, 0) asks for (10, 110, 0).
void Tools::AddEuler(Transform& t, float x, float y, float z, bool world) {
    if (world)
        t.SetRotation(Quaternion::Euler(EulerAngles(t.rotation()) + Vector3{x, y, z}));
    else
        t.SetLocalEulerAngles(EulerAngles(t.localRotation) + Vector3{x, y, z});
}

void Tools::SetQuaternion(Transform& t, float x, float y, float z, float w, bool world) {
    // Scripts may pass any scale of a quaternion: (0, 0, 0, 2) is stored as (0, 0, 0, 1).
    const Quaternion q = Normalized(Quaternion{x, y, z, w});
    if (world)
        t.SetRotation(q);
    else
        t.localRotation = q;
}

void Tools::SetScale(Transform& t, float x, float y, float z) { t.localScale = {x, y, z}; }

void Tools::AddScale(Transform& t, float x, float y, float z) { t.localScale = t.localScale + Vector3{x, y, z}; }

void Tools::LookAt(Transform& t, float dx, float dy, float dz) { LookAtWorldUp(t, dx, dy, dz, 0, 1, 0); }

// (dx, dy, dz) is a point in world space, not a direction; (ux, uy, uz) is the up hint.
void Tools::LookAtWorldUp(Transform& t, float dx, float dy, float dz, float ux, float uy, float uz) {
    const Vector3 forward = Vector3{dx, dy, dz} - t.position();
    // A point at the transform's own position gives no direction, so the rotation stays untouched.
    if (Normalized(forward) == Vector3{}) return;
    t.SetRotation(LookRotation(forward, {ux, uy, uz}));
}

// `speed` is the whole angle in degrees for this one call; no frame time is applied, so a caller
// wanting a steady rate scales it first.
void Tools::RotateAround(Transform& t, float cx, float cy, float cz, float speed, float anxisX, float anxisY,
                         float anxisZ) {
    const Vector3 center{cx, cy, cz};
    const Quaternion q = Quaternion::AngleAxis(speed, {anxisX, anxisY, anxisZ});
    // The offset from the centre is turned and added back, so the distance to the centre stays the
    // same.
    t.SetPosition(center + q * (t.position() - center));
    // The same turn is applied to the rotation, which keeps the same side towards the centre.
    // Normalizing stops rounding errors from building up over many calls.
    t.SetRotation(Normalized(q * t.rotation()));
}

void Tools::RotateUpAround(Transform& t, float cx, float cy, float cz, float speed) {
    RotateAround(t, cx, cy, cz, speed, 0, 1, 0);
}

void Tools::RotateRightAround(Transform& t, float cx, float cy, float cz, float speed) {
    RotateAround(t, cx, cy, cz, speed, 1, 0, 0);
}

void Tools::SetRigidPosition(Rigidbody& rigid, float x, float y, float z) {
    rigid.SetPosition({x, y, z});
    // A body without a game object is still moved; only the transform write is skipped.
    if (auto* go = rigid.gameObject()) go->transform.localPosition = {x, y, z};
}

void Tools::SetRigidEuler(Rigidbody& rigid, float x, float y, float z) {
    auto* go = rigid.gameObject();
    if (!go) return;
    // The angles are local, so the transform takes them first and the body then receives the
    // resulting world rotation. Swapping the two would hand the body the old one.
    go->transform.SetLocalEulerAngles({x, y, z});
    rigid.SetRotation(go->transform.rotation());
}

// ---- UI rectangles ---------------------------------------------------------------------------------

void Tools::SetAnchorPosition(RectTransform& rect, float x, float y) { rect.anchoredPosition = {x, y}; }

void Tools::AddAnchorPosition(RectTransform& rect, float x, float y) {
    rect.anchoredPosition = rect.anchoredPosition + Vector2{x, y};
}

void Tools::SetAnchorPosition3D(RectTransform& rect, float x, float y, float z) {
    rect.anchoredPosition = {x, y};
    // Depth is kept by the game object's transform; without a game object only x and y change.
    if (auto* go = rect.gameObject()) go->transform.localPosition.z = z;
}

void Tools::SetAnchorMin(RectTransform& rect, float x, float y) { rect.anchorMin = {x, y}; }
void Tools::SetAnchorMax(RectTransform& rect, float x, float y) { rect.anchorMax = {x, y}; }
void Tools::SetPivot(RectTransform& rect, float x, float y) { rect.pivot = {x, y}; }
void Tools::SetSizeDelta(RectTransform& rect, float x, float y) { rect.sizeDelta = {x, y}; }
void Tools::AddSizeDelta(RectTransform& rect, float x, float y) { rect.sizeDelta = rect.sizeDelta + Vector2{x, y}; }

// ---- movement steps ----------------------------------------------------------------------------------

bool Tools::MoveTowards(Transform& t, float step, float x, float y, float z, float precision) {
    const Vector3 target{x, y, z};
    const Vector3 next = MoveTowardsPoint(t.position(), target, step);
    t.SetPosition(next);
    return Distance(next, target) < precision;
}

bool Tools::ScreenScreenTowards(RectTransform& rect, float speed, float x, float y, float /*z*/, float precision) {
    const Vector2 cur = rect.anchoredPosition;
    // Here the step is a speed scaled by frame time: 300 units per second over a 0.02 s frame
    // moves 6 units. Depth is 0 on both sides, so it adds nothing to the distance.
    const Vector3 next = MoveTowardsPoint({cur.x, cur.y, 0}, {x, y, 0}, speed * Time::deltaTime);
    rect.anchoredPosition = {next.x, next.y};
    return Distance(next, {x, y, 0}) < precision;
}

// (x, y, z) is a direction, and `step` an angle in radians.
bool Tools::ForwardTowards(Transform& t, float step, float x, float y, float z, float precision) {
    const Vector3 target{x, y, z};
    const Vector3 next = RotateTowards(t.rotation() * Vector3{0, 0, 1}, target, step);
    t.SetRotation(LookRotation(next));
    // `next` keeps the unit length of the forward vector, so a target of unit length is needed for
    // this distance to approach zero.
    return Distance(next, target) < precision;
}

// Works on bare coordinates: the caller passes the point reached in fx, fy and fz back in as x, y
// and z for the next step.
bool Tools::V3_MoveTowards(float x, float y, float z, float step, float dx, float dy, float dz, float& fx, float& fy,
                           float& fz, float precision) {
    const Vector3 target{dx, dy, dz};
    const Vector3 next = MoveTowardsPoint({x, y, z}, target, step);
    fx = next.x, fy = next.y, fz = next.z;
    return Distance(next, target) < precision;
}

}  // namespace Vesk
