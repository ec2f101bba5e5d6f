#pragma once
#include <functional>
#include <memory>

#include "engine/Component.h"
#include "engine/RenderComponents.h"

namespace Vesk {

// On a camera: copies one rendered frame of the camera into a texture and reports it. Disabled
// except for the frame it works in (StartSampling arms it for the end of the next drawn frame).
class SceneSampling : public Engine::Cloneable<SceneSampling>, public Engine::PostRenderImageStep {
public:
    std::function<void()> mSamplingOperate;
    std::shared_ptr<Engine::RenderTexture> mSamplingDestationTexture;

    void Awake() override { enabled = false; }
    // Keeps the previous settings (and logs an error) when the texture is null.
    void SetSamplingOperation(std::function<void()> sampingDoneAction,
                              std::shared_ptr<Engine::RenderTexture> destRenderTexture);
    // False when a callback is set but no destination texture.
    bool StartSampling();
    void OnRenderImage(Engine::RenderTexture& src, Engine::RenderTexture& dst) override;
};

}  // namespace Vesk
