#pragma once
#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/UI.h"

namespace Vesk::Engine {
struct Material;
}

namespace Vesk {

// Greys an image out through a float property of its material. The image gets a private copy
// of its material first, so other images sharing that material are not greyed with it.
class UIGraySwitch : public Engine::Cloneable<UIGraySwitch> {
public:
    static constexpr const char* DefaultGrayProperty = "_GrayEnable";
    Engine::ComponentRef<Engine::Image> mImage;  // the image on this object unless set up
    std::string mGray = DefaultGrayProperty;
    std::shared_ptr<Engine::Material> mMaterial;  // the image's private copy

    void Awake() override;
    void Start() override { TakeMaterial(); }
    // Sets the property to `value` clamped to [0, 1] (NaN: 0); nothing without a material.
    void SetGray(float value);
    void OnAfterClone(const Engine::CloneContext& ctx) override;

private:
    // Once: the image's material copied into mMaterial, or the error logged and nothing more.
    void TakeMaterial();
    bool m_Taken = false;
};

}  // namespace Vesk
