#pragma once
// Tweens: a property of a scene object moved towards a value over game time, one step per frame.
// A tween runs as a routine of the component that started it (it stops with that component's
// routines) and is the only tween of its target property: a new one replaces it.
#include "engine/Math.h"

namespace Vesk::Engine {

class Component;
class Transform;

enum class Ease { Linear, OutQuad };

// The eased fraction of t in [0, 1] (t outside is clamped).
float EaseValue(Ease ease, float t);

enum class TweenProperty { LocalScale };

class Tween {
public:
    // Moves `target`'s local scale to `to` over `duration` seconds of scaled time (out-quad by
    // default), run by `owner`. A duration of 0 or less sets it at once. Returns the routine id
    // on `owner` (-1 when the tween ended inside this call).
    static int Scale(Component& owner, Transform& target, Vector3 to, float duration, Ease ease = Ease::OutQuad);
    // Stops the running tween of that property, leaving the value where it is.
    static bool Kill(const Transform& target, TweenProperty property);
    static bool IsTweening(const Transform& target, TweenProperty property);
};

}  // namespace Vesk::Engine
