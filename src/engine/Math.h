/*
 * Small value types for positions, rotations, colours and rectangles, passed by value and combined
 * through operators that return new values. Rotations are built by AngleAxis, chained with the
 * quaternion product and applied to a vector by the quaternion-vector product. Equality is exact
 * float comparison throughout, with no tolerance, so two results computed in different ways may
 * compare unequal.
 */
#pragma once
#include <cmath>

#include "engine/Screen.h"

namespace Vesk::Engine {

struct Vector2 {
    float x = 0.0f, y = 0.0f;
    friend Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vector2 operator*(Vector2 a, float s) { return {a.x * s, a.y * s}; }
    friend bool operator==(Vector2 a, Vector2 b) { return a.x == b.x && a.y == b.y; }
    // Component-wise product.
    static Vector2 Scale(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }
};

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    friend Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend bool operator==(Vector3 a, Vector3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    static Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
};

// Unit quaternion. Euler angles are degrees applied in the order Z, X, Y (roll, pitch, yaw).
struct Quaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    static Quaternion Identity() { return {}; }
    static Quaternion AngleAxis(float degrees, Vector3 axis) {
        float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        // An axis without length gives no direction to turn about, so the result is the identity
        // and not a division by zero.
        if (len == 0.0f) return {};
        // A quaternion holds half the angle, so degrees to radians divides by 360 instead of 180:
        // 90 degrees give about 0.785.
        float half = degrees * 3.14159265358979f / 360.0f;
        // Dividing by the length here normalises the axis, so callers may pass one of any non-zero
        // length.
        float s = std::sin(half) / len;
        return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
    }
    static Quaternion Euler(Vector3 degrees) {
        // The rightmost factor acts on a vector first, which gives the order Z, X, Y. Swapping
        // factors changes the rotation.
        return AngleAxis(degrees.y, {0, 1, 0}) * AngleAxis(degrees.x, {1, 0, 0}) * AngleAxis(degrees.z, {0, 0, 1});
    }
    // The conjugate equals the inverse only at unit length; a scaled quaternion would also need
    // dividing by its squared length.
    Quaternion Inverse() const { return {-x, -y, -z, w}; }
    friend Quaternion operator*(Quaternion a, Quaternion b) {
        return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    }
    friend Vector3 operator*(Quaternion q, Vector3 v) {
        // The vector travels as a quaternion with w = 0 through q * p * q⁻¹. A q that is not of
        // unit length would scale the result as well as turn it.
        Quaternion p{v.x, v.y, v.z, 0.0f};
        Quaternion r = q * p * q.Inverse();
        return {r.x, r.y, r.z};
    }
    // Compares components, not rotations: q and its negation turn a vector the same way but are
    // unequal here.
    friend bool operator==(Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
};

// RGBA, each channel 0..1.
struct Color {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
    static Color White() { return {1, 1, 1, 1}; }
    static Color Black() { return {0, 0, 0, 1}; }
    static Color Clear() { return {0, 0, 0, 0}; }
    // t is not clamped: 0 gives from, 1 gives to, and values outside that range extrapolate,
    // possibly beyond 0..1 per channel.
    static Color Lerp(Color from, Color to, float t) {
        return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
                from.a + (to.a - from.a) * t};
    }
    friend bool operator==(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
};

// Axis-aligned rectangle: position of the lower-left corner and size.
struct Rect {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    Vector2 size() const { return {width, height}; }
    Vector2 min() const { return {x, y}; }
    Vector2 max() const { return {x + width, y + height}; }
    friend bool operator==(Rect a, Rect b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};

}  // namespace Vesk::Engine
