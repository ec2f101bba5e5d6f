#pragma once
// Vector helpers of the physics world, the cameras and the scene helpers.
#include <cmath>

#include "engine/Math.h"

namespace Vesk::Engine::VectorMath {

inline float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 Cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(Vector3 v) { return std::sqrt(Dot(v, v)); }
inline float Distance(Vector3 a, Vector3 b) { return Length(a - b); }
// The unit vector along `v`, or zero for a (near) zero vector.
inline Vector3 Normalized(Vector3 v) {
    float len = Length(v);
    return len > 1e-5f ? v * (1.0f / len) : Vector3{};
}
inline float Length(Vector2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline Vector2 Normalized(Vector2 v) {
    float len = Length(v);
    return len > 1e-5f ? v * (1.0f / len) : Vector2{};
}
inline Quaternion Normalized(Quaternion q) {
    float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len < 1e-12f) return {};
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}
// Euler angles in degrees (Z, X, Y order, as Quaternion::Euler) of a unit quaternion, each in
// [0, 360).
Vector3 EulerAngles(Quaternion q);
// The rotation that looks along `forward` with `up` as near up as it can be; identity for a
// zero forward.
Quaternion LookRotation(Vector3 forward, Vector3 up = {0, 1, 0});

}  // namespace Vesk::Engine::VectorMath

namespace Vesk::Engine {

// A half-line: origin and unit direction (normalised on construction).
struct Ray {
    Vector3 origin{};
    Vector3 direction{0, 0, 1};
    Ray() = default;
    Ray(Vector3 o, Vector3 d) : origin(o), direction(VectorMath::Normalized(d)) {}
    Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

}  // namespace Vesk::Engine
