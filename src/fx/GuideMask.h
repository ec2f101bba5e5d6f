#pragma once
#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/Math.h"
#include "engine/UI.h"

namespace Vesk::Engine {
class RectTransform;
}

namespace Vesk {

// Darkens its whole rectangle except a hole over a target rectangle, to point the player at a
// control; the hole follows the target every frame. Pointer input inside the hole passes
// through to what lies below (IsRaycastLocationValid, asked by the event system).
class GuideMask : public Engine::Graphic, public Engine::ICanvasRaycastFilter {
public:
    static constexpr const char* ShaderName = "oakvane/ui/GuideMask";
    Engine::Color color = Engine::Color::White();
    Engine::ComponentRef<Engine::RectTransform> mTargetArea;
    Engine::ComponentRef<Engine::RectTransform> mButton;
    Engine::ComponentRef<Engine::RectTransform> mTarget;
    Engine::Vector2 mTargetMin{}, mTargetMax{};
    Engine::Vector2 _maskRectLeftTop{}, _maskRectLeftBottom{}, _maskRectRightTop{}, _maskRectRightBottom{};
    Engine::Vector2 _targetRectLeftTop{}, _targetRectRightBottom{};

    // Without a material the mask gets one of the guide-mask program.
    void Awake() override;
    void LateUpdate() override { RefreshView(); }
    void Play(Engine::RectTransform* target);
    void Close();
    // The hole's bounds from the target; marks the mesh for rebuilding when they moved.
    void RefreshView();
    bool OnPopulateMesh(Engine::VertexHelper& vh, const Engine::Rect& rect) override;
    // True where the mask takes the input (outside the hole), false inside the hole.
    bool IsRaycastLocationValid(Engine::Vector2 screenPoint, const Engine::Camera* eventCamera) const override;
    std::shared_ptr<Engine::Component> Clone() const override { return std::make_shared<GuideMask>(*this); }
    void OnAfterClone(const Engine::CloneContext& ctx) override;
};

}  // namespace Vesk
