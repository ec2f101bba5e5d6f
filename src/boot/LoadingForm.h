#pragma once
#include <string>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/UI.h"

namespace Vesk {

// The loading screen: a description label and a progress slider (0 to 1).
class LoadingForm : public Engine::Component {
public:
    Engine::ComponentRef<Engine::Text> mDescriptionText;
    Engine::ComponentRef<Engine::Slider> mProgressSlider;

    void SetProgress(float progress, const std::string& description);
    void Reset() { SetProgress(0.0f, ""); }
    float Progress() const { return mProgressSlider ? mProgressSlider->value() : 0.0f; }
    std::string Description() const { return mDescriptionText ? mDescriptionText->text : std::string(); }
};

}  // namespace Vesk
