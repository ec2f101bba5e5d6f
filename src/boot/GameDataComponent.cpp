/*
 * Loads the build information and the default dictionary from texts held in memory, and manages
 * the system forms made from templates. The dialog and the loading form go through Place, which
 * reuses a living form or creates, fits and wires a new one; the fade form has its own path in
 * EnsureFade. Closing a form only hides it, so the next opening finds the same instance. The
 * texts, templates and camera must be set before the methods that use them are called.
 */
#include "boot/GameDataComponent.h"

#include "boot/Game.h"
#include "engine/RectTransform.h"
#include "framework/Json.h"
#include "framework/LocalizationComponent.h"
#include "framework/Log.h"
#include "framework/UIComponent.h"
#include "framework/Version.h"

namespace Vesk {

using Framework::Log;

// A missing or empty text returns early and leaves any earlier build information in place.
void GameDataComponent::InitGameData() {
    if (!mDataTextAsset || mDataTextAsset->empty()) {
        Log::Info("Build info can not be found or empty.");
        return;
    }
    // Cleared before parsing, so a failed parse leaves no old data behind and GetBuildInfo returns
    // null.
    mBuildInfo.reset();
    try {
        mBuildInfo = Framework::Utility::Json::ToObject<BuildInfo>(*mDataTextAsset);
    } catch (const Framework::Utility::JsonException& e) {
        // With the name build.txt the message starts with "Build info 'build.txt':", without a
        // name just "Build info:". The general failure warning below follows it.
        Log::Warning("Build info{0}: {1}", mDataTextAssetName.empty() ? "" : " '" + mDataTextAssetName + "'", e.what());
    }
    if (!mBuildInfo) {
        Log::Warning("Parse build info failure.");
        return;
    }
    Framework::Version::SetGameVersion(mBuildInfo->GameVersion);
    Framework::Version::SetInternalGameVersion(mBuildInfo->InternalGameVersion);
}

void GameDataComponent::InitDefaultDictionary() {
    if (!mDefaultDictionaryTextAsset || mDefaultDictionaryTextAsset->empty()) {
        Log::Info("Default dictionary can not be found or empty.");
        return;
    }
    auto* l = Game::Localization();
    // A missing localization component ends in the same warnings as a text that the parser
    // refuses.
    if (l && l->ParseData(*mDefaultDictionaryTextAsset)) return;
    if (!mDefaultDictionaryTextAssetName.empty())
        Log::Warning("Default dictionary '{0}' is refused.", mDefaultDictionaryTextAssetName);
    Log::Warning("Parse default dictionary failure.");
}

// Prefers the UI manager's object and falls back to this component's own object when there is
// none.
Engine::GameObject* GameDataComponent::FormParent() const {
    if (auto* ui = Game::UI(); ui && ui->gameObject()) return ui->gameObject();
    return gameObject();
}

std::shared_ptr<Engine::GameObject> GameDataComponent::Create(const Engine::Template& t) const {
    return t.Instantiate(FormParent());
}

void GameDataComponent::FitCanvas(Engine::GameObject& root) const {
    if (auto* canvas = root.GetComponent<Engine::Canvas>()) {
        canvas->renderMode = Engine::RenderMode::ScreenSpaceCamera;
        canvas->worldCamera = UICamera.get();
        canvas->planeDistance = 0.0f;
    }
    if (auto* rect = root.GetComponent<Engine::RectTransform>()) {
        rect->ForceUpdateRectTransforms();
        // Anchors at the parent's two opposite corners with zero offsets make the form fill its
        // parent: under a 1920 by 1080 parent it becomes 1920 by 1080. The offsets are set after
        // the anchors because they are measured from them.
        rect->anchorMin = {0, 0};
        rect->anchorMax = {1, 1};
        rect->pivot = {0, 0};
        rect->SetOffsetMin({0, 0});
        rect->SetOffsetMax({0, 0});
        rect->ForceUpdateRectTransforms();
    }
}

template <class Form>
Form* GameDataComponent::Place(const std::shared_ptr<const Engine::Template>& asset,
                               Engine::ComponentRef<Form>& instance) {
    // Checked before the existing form, so without a template the result is null in either case.
    if (!asset) return nullptr;
    // A living form is only made visible again; fitting and wiring happen once, at creation.
    if (Form* existing = instance.get()) {
        if (auto* go = existing->gameObject(); go && !go->activeSelf()) go->SetActive(true);
        return existing;
    }
    auto root = Create(*asset);
    if (!root->activeSelf()) root->SetActive(true);
    FitCanvas(*root);
    Form* form = root->template AddComponent<Form>();
    // The loading form has its two fields filled here, while the dialog wires itself in Bind. A
    // child that is not found leaves its field unset.
    if constexpr (std::is_same_v<Form, LoadingForm>) {
        if (auto* t = root->Find("Description")) form->mDescriptionText = t->template GetComponent<Engine::Text>();
        if (auto* s = root->Find("ProgressSlider")) form->mProgressSlider = s->template GetComponent<Engine::Slider>();
    } else {
        form->Bind(*root);
    }
    instance = form;
    return form;
}

LoadingForm* GameDataComponent::OpenLoadingUI() { return Place(mLoadingFormAsset, mLoadingFormUI); }

void GameDataComponent::CloseLoadingUI() {
    auto* form = mLoadingFormUI.get();
    if (!form) return;
    // Reset before hiding, so the next opening does not start from the old state.
    form->Reset();
    if (auto* go = form->gameObject()) go->SetActive(false);
}

void GameDataComponent::OpenDialog(std::shared_ptr<DialogParams> params) {
    // OnOpen expects exactly this pointer type inside the any. Without a dialog template the
    // parameters are dropped and no callback runs.
    if (auto* form = Place(mDialogFormAsset, mDialogUI)) form->OnOpen(std::any(std::move(params)));
}

// Hides the dialog but keeps its state and its pause; those are released by DialogForm::OnClose,
// which Press calls after the callback.
void GameDataComponent::CloseDialog() {
    auto* form = mDialogUI.get();
    if (!form) return;
    if (auto* go = form->gameObject()) go->SetActive(false);
}

// Unlike Place it neither activates nor fits the form, and it returns an existing one even if the
// template has been removed.
UIFadeForm* GameDataComponent::EnsureFade() {
    if (auto* existing = mFadeUI.get()) return existing;
    if (!mFadeFormAsset) return nullptr;
    auto root = Create(*mFadeFormAsset);
    auto* form = root->AddComponent<UIFadeForm>();
    if (auto* bg = root->Find("BG")) form->mBG = bg->GetComponent<Engine::Image>();
    mFadeUI = form;
    return form;
}

UIFadeForm* GameDataComponent::FadeIn(float time, Engine::Color color) {
    auto* form = EnsureFade();
    if (!form) return nullptr;
    // Done only while the canvas has no camera, so one that is already assigned is kept.
    if (auto* canvas = form->gameObject()->GetComponent<Engine::Canvas>(); canvas && !canvas->worldCamera) {
        canvas->worldCamera = UICamera.get();
        canvas->renderMode = Engine::RenderMode::ScreenSpaceCamera;
    }
    form->FadeIn(time, color);
    return form;
}

// Like the other fade calls, returns null when there is neither a form nor a template, so callers
// have to check.
UIFadeForm* GameDataComponent::FadeOut(float time, Engine::Color color) {
    auto* form = EnsureFade();
    if (form) form->FadeOut(time, color);
    return form;
}

UIFadeForm* GameDataComponent::FadeInOut(float inTime, Engine::Color inColor, float outTime, Engine::Color outColor) {
    auto* form = EnsureFade();
    if (form) form->FadeInOut(inTime, inColor, outTime, outColor);
    return form;
}

void GameDataComponent::OnDestroy() {
    // The forms live under the UI manager's object and go with the scene.
    FrameworkComponent::OnDestroy();
}

}  // namespace Vesk
