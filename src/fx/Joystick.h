#pragma once
// A virtual joystick: a ring (the background) with a knob (the handle) that one finger drags.
#include <climits>
#include <functional>
#include <memory>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/PointerEvents.h"

namespace Vesk {

namespace Engine {
class GameObject;
class Transform;
}  // namespace Engine

// Which handle axes a joystick may move (flags).
enum class Direction : int { Horizontal = 1, Vertical = 2 };

class Joystick : public Engine::Cloneable<Joystick>,
                 public Engine::IPointerDownHandler,
                 public Engine::IDragHandler,
                 public Engine::IPointerUpHandler {
public:
    static constexpr int kNoFinger = INT_MIN;

    // Every frame while held: the stick's compass bearing (0 up, 90 right) and its reach 0..1.
    std::function<void(float angle, float distance)> onValueChanged;
    // (0, 0) when a finger takes the stick and when it lets go.
    std::function<void(float, float)> onPointerDown;
    std::function<void(float, float)> onPointerUp;
    float maxRadius = 100.0f;
    int activatedAxis = -1;  // Direction flags
    Engine::Vector3 backGroundOriginLocalPostion{};
    Engine::Vector3 pointerDownPosition{};
    int fingerId = kNoFinger;

    Engine::Transform* handle() const;
    Engine::Transform* backGround() const;
    void SetHandle(Engine::Transform* t);
    void SetBackGround(Engine::Transform* t);

    bool IsDraging() const { return fingerId != kNoFinger; }
    bool DynamicJoystick() const { return m_Dynamic; }
    // Switching modes moves which image takes presses: the joystick's whole area when dynamic,
    // only the knob when fixed (which also records the background's resting position).
    void SetDynamicJoystick(bool dynamic);
    void Clear();
    // Back to idle: background at rest, handle centred, no finger. No callback.
    void Reset();

    void Awake() override;
    void Update() override;
    void OnDisable() override { Reset(); }
    void OnAfterClone(const Engine::CloneContext& ctx) override;
    void OnPointerDown(Engine::PointerEventData& eventData) override;
    void OnDrag(Engine::PointerEventData& eventData) override;
    void OnPointerUp(Engine::PointerEventData& eventData) override;

    // The per-frame step's values for the current handle: (angle, distance).
    Engine::Vector2 Value() const;

private:
    void ApplyRaycastTargets() const;
    bool m_Dynamic = true;
    std::weak_ptr<Engine::GameObject> m_Handle, m_BackGround;
};

}  // namespace Vesk
