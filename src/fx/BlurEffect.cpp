/*
 * Produces a blurred still of the scene for a UI image, one capture at a time. Start wires the
 * half-size mRenderTexture to the image and the sampler and then disables the component. StartBlur
 * asks for a capture; when it ends, OnSceneSamplingEnd enables the component and shows the image,
 * and OnRenderImage fills the texture and disables the component again. A failed setup sets
 * _Error, which each later step checks first.
 */
#include "fx/BlurEffect.h"

#include <algorithm>
#include <string>

#include "engine/Clone.h"
#include "engine/GameObject.h"
#include "engine/RenderProgram.h"
#include "engine/Screen.h"
#include "engine/UI.h"
#include "framework/Log.h"

namespace Vesk {

using Engine::RenderTexture;

// Only these two references go through the context's remapping; the shader, material and render
// texture are not touched here.
void BlurEffect::OnAfterClone(const Engine::CloneContext& ctx) {
    ctx.Remap(mSceneSampling);
    ctx.Remap(mUIBGTexture);
}

// Built on first use and then kept. A material that is already set wins over the shader, and the
// result is null when there is neither.
std::shared_ptr<Engine::Material> BlurEffect::material() {
    if (!mCurMaterial && mCurShader) {
        mCurMaterial = Engine::Material::FromShader(mCurShader);
        mCurMaterial->name = "BlurEffect";
    }
    return mCurMaterial;
}

void BlurEffect::ShowBackground(bool shown) {
    // Hides the image by scaling it to zero, so its object stays active.
    if (auto* raw = mUIBGTexture.get(); raw && raw->gameObject())
        raw->gameObject()->transform.localScale = shown ? Engine::Vector3{1, 1, 1} : Engine::Vector3{0, 0, 0};
}

void BlurEffect::Start() {
    std::string missing = !mCurShader       ? "mCurShader"
                          : !mSceneSampling ? "mSceneSampling"
                          : !mUIBGTexture   ? "mUIBGTexture"
                                            : "";
    if (!missing.empty()) {
        _Error = true;
        Framework::Log::Warning("BlurEffect on '{0}' is not set up ({1} is missing): it blurs nothing",
                                gameObject() ? gameObject()->name : std::string(), missing);
        return;
    }
    mRenderTexture =
        std::make_shared<RenderTexture>(std::max(1, Engine::Screen::width / 2), std::max(1, Engine::Screen::height / 2),
                                        0, Engine::RenderTextureFormat::ARGBHalf);
    mRenderTexture->name = "BlurEffect";
    mRenderTexture->filterMode = Engine::FilterMode::Bilinear;
    mUIBGTexture->renderTexture = mRenderTexture;
    ShowBackground(false);
    // The capture outlives nothing of ours: a finished capture after this component is gone does nothing.
    std::weak_ptr<Engine::Component> self = weak_from_this();
    mSceneSampling->SetSamplingOperation(
        [self] {
            if (auto me = self.lock(); me && !me->IsDestroyed())
                static_cast<BlurEffect*>(me.get())->OnSceneSamplingEnd();
        },
        mRenderTexture);
    enabled = false;
}

bool BlurEffect::StartBlur() {
    if (_Error || !mSceneSampling) return false;
    // True means only that sampling has begun; the image appears later, in OnSceneSamplingEnd.
    return mSceneSampling->StartSampling();
}

bool BlurEffect::StopBlur() {
    if (_Error) return false;
    ShowBackground(false);
    return true;
}

void BlurEffect::OnSceneSamplingEnd() {
    if (_Error) return;
    enabled = true;
    ShowBackground(true);
}

void BlurEffect::OnRenderImage(RenderTexture& src, RenderTexture& dst) {
    auto mat = material();
    if (_Error || !mRenderTexture || !mat) {
        // Without a usable setup the picture is passed through unchanged, and the component
        // switches itself off.
        Engine::Graphics::Blit(src, dst);
        enabled = false;
        return;
    }
    // The clamp keeps the shifts defined for any setting. DownSampleNum 2 gives f = 0.25 and turns
    // a 1920x1080 source into 480x270.
    const int shift = std::clamp(DownSampleNum, 0, 16);
    const float f = 1.0f / static_cast<float>(1 << shift);
    mat->SetFloat("_DownSampleValue", BlurSpreadSize * f);
    src.filterMode = Engine::FilterMode::Bilinear;
    // A source smaller than 2^DownSampleNum still blurs into one texel rather than into nothing.
    const int w = std::max(1, src.width >> shift), h = std::max(1, src.height >> shift);
    renderBuffer = RenderTexture::GetTemporary(w, h, 0, src.format);
    renderBuffer->filterMode = Engine::FilterMode::Bilinear;
    Engine::Graphics::Blit(src, *renderBuffer, *mat, 0);
    for (int i = 0; i < BlurIterations; ++i) {
        // The spread grows by one per iteration: with BlurSpreadSize 3 and f = 0.25 it is 0.75,
        // then 1.75, then 2.75. With no iterations only the downsampled copy from pass 0 remains.
        mat->SetFloat("_DownSampleValue", BlurSpreadSize * f + static_cast<float>(i));
        for (int pass : {1, 2}) {
            auto next = RenderTexture::GetTemporary(w, h, 0, src.format);
            next->filterMode = Engine::FilterMode::Bilinear;
            Engine::Graphics::Blit(*renderBuffer, *next, *mat, pass);
            // Released only after the blit has read from it; next then becomes the source of the
            // following pass, so at most two temporaries are held at once.
            RenderTexture::ReleaseTemporary(renderBuffer);
            renderBuffer = next;
        }
    }
    Engine::Graphics::Blit(*renderBuffer, *mRenderTexture);
    RenderTexture::ReleaseTemporary(renderBuffer);
    // The temporary has been given back and may be reused, so the member must not keep pointing at
    // it.
    renderBuffer = nullptr;
    enabled = false;
}

}  // namespace Vesk
