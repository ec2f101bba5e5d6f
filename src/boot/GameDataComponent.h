#pragma once
#include <memory>
#include <optional>
#include <string>

#include "boot/BuildInfo.h"
#include "boot/DialogForm.h"
#include "boot/DialogParams.h"
#include "boot/LoadingForm.h"
#include "boot/UIFadeForm.h"
#include "engine/Camera.h"
#include "engine/ComponentRef.h"
#include "engine/Template.h"
#include "framework/FrameworkComponent.h"

namespace Vesk {

// What the host needs before any asset package is there: the build information, the default
// dictionary, and the three system forms built from templates (fade, loading screen, dialog).
// The forms are created on first use under the UI manager's object and only ever hidden.
class GameDataComponent : public Framework::FrameworkComponent {
public:
    std::shared_ptr<const Engine::Template> mFadeFormAsset;
    Engine::ComponentRef<UIFadeForm> mFadeUI;
    std::optional<std::string> mDataTextAsset;
    std::optional<std::string> mDefaultDictionaryTextAsset;
    // Where the two texts come from (their files), for the messages about them.
    std::string mDataTextAssetName;
    std::string mDefaultDictionaryTextAssetName;
    std::shared_ptr<const Engine::Template> mLoadingFormAsset;
    Engine::ComponentRef<LoadingForm> mLoadingFormUI;
    std::shared_ptr<const Engine::Template> mDialogFormAsset;
    Engine::ComponentRef<DialogForm> mDialogUI;
    Engine::ComponentRef<Engine::Camera> UICamera;
    bool IsClientMode = false;

    Engine::Camera* Camera() const { return m_Camera.get(); }
    void SetCamera(Engine::Camera* camera) { m_Camera = camera; }
    const BuildInfo* GetBuildInfo() const { return mBuildInfo ? &*mBuildInfo : nullptr; }

    void InitGameData();
    void InitDefaultDictionary();
    LoadingForm* OpenLoadingUI();
    void CloseLoadingUI();
    void OpenDialog(std::shared_ptr<DialogParams> params);
    void CloseDialog();
    UIFadeForm* FadeIn(float time, Engine::Color color);
    UIFadeForm* FadeOut(float time, Engine::Color color);
    UIFadeForm* FadeInOut(float inTime, Engine::Color inColor, float outTime, Engine::Color outColor);
    bool IsFading() const { return mFadeUI && mFadeUI->IsFading(); }

    void OnDestroy() override;

private:
    Engine::GameObject* FormParent() const;
    std::shared_ptr<Engine::GameObject> Create(const Engine::Template& t) const;
    void FitCanvas(Engine::GameObject& root) const;
    // Activates an existing form or creates it; null when there is no template.
    template <class Form>
    Form* Place(const std::shared_ptr<const Engine::Template>& asset, Engine::ComponentRef<Form>& instance);
    UIFadeForm* EnsureFade();

    std::optional<BuildInfo> mBuildInfo;
    Engine::ComponentRef<Engine::Camera> m_Camera;
};

}  // namespace Vesk
