/*
 * Gives an image its own material copy and sets a grey value on it. TakeMaterial runs at Start or
 * at the first SetGray, whichever comes first, and SetGray then writes to mMaterial. Cloning
 * clears both mMaterial and m_Taken, since either one would make TakeMaterial return early.
 */
#include "fx/UIGraySwitch.h"

#include <algorithm>
#include <cmath>

#include "engine/Clone.h"
#include "engine/GameObject.h"
#include "engine/ParticleSystem.h"
#include "framework/Log.h"

namespace Vesk {

void UIGraySwitch::Awake() {
    if (!mImage && gameObject()) mImage = gameObject()->GetComponent<Engine::Image>();
}

void UIGraySwitch::OnAfterClone(const Engine::CloneContext& ctx) {
    ctx.Remap(mImage);
    // A copy takes its own image's material when it starts.
    mMaterial.reset();
    m_Taken = false;
}

void UIGraySwitch::TakeMaterial() {
    if (mMaterial || m_Taken) return;
    // Set before the checks, so a failed attempt is not repeated and the error is logged once.
    m_Taken = true;
    Engine::Image* image = mImage.get();
    if (!image || !image->material) {
        Framework::Log::Error("灰显ui控件中控制材质为空");
        return;
    }
    auto copy = std::make_shared<Engine::Material>(*image->material);
    copy->name += " (Instance)";
    image->material = copy;
    image->SetMaterialDirty();
    mMaterial = std::move(copy);
}

void UIGraySwitch::SetGray(float value) {
    TakeMaterial();
    if (!mMaterial) return;
    // std::clamp would let NaN through, since comparisons with it are false.
    mMaterial->SetFloat(mGray, std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f));
    // An image that has since been given another material is not marked dirty.
    if (Engine::Image* image = mImage.get(); image && image->material == mMaterial) image->SetMaterialDirty();
}

}  // namespace Vesk
