/*
 * Turns quaternions into Euler angles and viewing directions into quaternions. Both conversions go
 * through the 3x3 rotation matrix: one reads angles out of its entries, the other builds its
 * columns and extracts a quaternion. They share no state and normalise their inputs themselves.
 */
#include "engine/PhysicsMath.h"

#include <algorithm>

namespace Vesk::Engine::VectorMath {
namespace {
constexpr float kDegrees = 57.29578f;
float Wrap360(float degrees) {
    // fmod keeps the sign, so -90 becomes 270; a tiny negative plus 360 can round to exactly 360,
    // which the last check folds to 0.
    float d = std::fmod(degrees, 360.0f);
    if (d < 0) d += 360.0f;
    return d >= 360.0f ? 0.0f : d;
}
}  // namespace

Vector3 EulerAngles(Quaternion q) {
    q = Normalized(q);
    // Rows of the rotation matrix of q = Ry * Rx * Rz.
    const float m00 = 1 - 2 * (q.y * q.y + q.z * q.z);
    const float m02 = 2 * (q.x * q.z + q.y * q.w);
    const float m10 = 2 * (q.x * q.y + q.z * q.w);
    const float m11 = 1 - 2 * (q.x * q.x + q.z * q.z);
    const float m12 = 2 * (q.y * q.z - q.x * q.w);
    const float m20 = 2 * (q.x * q.z - q.y * q.w);
    const float m22 = 1 - 2 * (q.x * q.x + q.y * q.y);
    // Rounding can push the sine just past 1, where asin would give NaN.
    const float sx = std::clamp(-m12, -1.0f, 1.0f);
    float x = std::asin(sx), y, z;
    if (std::abs(sx) < 0.99999f) {
        y = std::atan2(m02, m22);
        z = std::atan2(m10, m11);
    } else {  // gimbal lock: the roll folds into the yaw
        // With roll fixed at 0, the first matrix column depends on the yaw alone.
        y = std::atan2(-m20, m00);
        z = 0.0f;
    }
    return {Wrap360(x * kDegrees), Wrap360(y * kDegrees), Wrap360(z * kDegrees)};
}

Quaternion LookRotation(Vector3 forward, Vector3 up) {
    Vector3 z = Normalized(forward);
    if (z == Vector3{}) return {};
    Vector3 x = Normalized(Cross(up, z));
    // `up` is zero or parallel to forward: use the Y axis, or X when forward is itself close to Y.
    if (x == Vector3{}) x = Normalized(Cross(std::abs(z.y) < 0.9f ? Vector3{0, 1, 0} : Vector3{1, 0, 0}, z));
    Vector3 y = Cross(z, x);
    // Matrix with columns x, y, z to a quaternion.
    const float trace = x.x + y.y + z.z;
    Quaternion q;
    // The branch picks a component well away from zero to divide by; s is four times it. Forward
    // (0, 0, -1) has trace -1, takes the y branch with s = 4 and gives (0, 1, 0, 0).
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2;
        q = {(y.z - z.y) / s, (z.x - x.z) / s, (x.y - y.x) / s, 0.25f * s};
    } else if (x.x > y.y && x.x > z.z) {
        float s = std::sqrt(1.0f + x.x - y.y - z.z) * 2;
        q = {0.25f * s, (y.x + x.y) / s, (z.x + x.z) / s, (y.z - z.y) / s};
    } else if (y.y > z.z) {
        float s = std::sqrt(1.0f + y.y - x.x - z.z) * 2;
        q = {(y.x + x.y) / s, 0.25f * s, (z.y + y.z) / s, (z.x - x.z) / s};
    } else {
        float s = std::sqrt(1.0f + z.z - x.x - y.y) * 2;
        q = {(z.x + x.z) / s, (z.y + y.z) / s, 0.25f * s, (x.y - y.x) / s};
    }
    return Normalized(q);
}

}  // namespace Vesk::Engine::VectorMath
