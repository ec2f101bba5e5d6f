#include "fx/SceneSampling.h"

#include "engine/RenderProgram.h"
#include "framework/Log.h"

namespace Vesk {

void SceneSampling::SetSamplingOperation(std::function<void()> action, std::shared_ptr<Engine::RenderTexture> dest) {
    if (!dest) {
        Framework::Log::Error("SceneSampling.SetSamplingOperation: the destination texture is null");
        return;
    }
    mSamplingOperate = std::move(action);
    mSamplingDestationTexture = std::move(dest);
}

bool SceneSampling::StartSampling() {
    if (mSamplingOperate && !mSamplingDestationTexture) return false;
    enabled = true;
    return true;
}

void SceneSampling::OnRenderImage(Engine::RenderTexture& src, Engine::RenderTexture& dst) {
    // Off before the callback runs, so the callback may arm the next capture.
    enabled = false;
    if (!mSamplingOperate) {
        Engine::Graphics::Blit(src, dst);
        return;
    }
    if (mSamplingDestationTexture) Engine::Graphics::Blit(src, *mSamplingDestationTexture);
    auto done = mSamplingOperate;  // the callback may replace the operation
    done();
}

}  // namespace Vesk
