#pragma once
#include <memory>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/RenderComponents.h"
#include "fx/SceneSampling.h"

namespace Vesk::Engine {
class RawImage;
class Shader;
struct Material;
}  // namespace Vesk::Engine

namespace Vesk {

// On a camera: a blurred still of the scene behind UI (a pop-up's backdrop). StartBlur captures
// the next frame through the SceneSampling component into mRenderTexture, which the raw image
// mUIBGTexture shows; the frame after that is blurred into it once, at the source size shifted
// right by DownSampleNum bits, and the component switches itself off again.
class BlurEffect : public Engine::Cloneable<BlurEffect>, public Engine::PostRenderImageStep {
public:
    std::shared_ptr<Engine::Shader> mCurShader;
    std::shared_ptr<Engine::Material> mCurMaterial;
    std::shared_ptr<Engine::RenderTexture> mRenderTexture;
    std::shared_ptr<Engine::RenderTexture> renderBuffer;
    int DownSampleNum = 4;
    float BlurSpreadSize = 5.0f;
    int BlurIterations = 1;
    Engine::ComponentRef<SceneSampling> mSceneSampling;
    Engine::ComponentRef<Engine::RawImage> mUIBGTexture;
    bool _Error = false;

    // Checks the set-up, creates mRenderTexture (half the screen, half-float RGBA, bilinear),
    // hands it to the raw image (hidden) and to the capture, then switches itself off.
    void Start() override;
    bool StartBlur();
    bool StopBlur();
    void OnSceneSamplingEnd();
    void OnRenderImage(Engine::RenderTexture& src, Engine::RenderTexture& dst) override;
    // mCurMaterial, made from mCurShader on first use.
    std::shared_ptr<Engine::Material> material();
    void OnAfterClone(const Engine::CloneContext& ctx) override;

private:
    void ShowBackground(bool shown);
};

}  // namespace Vesk
