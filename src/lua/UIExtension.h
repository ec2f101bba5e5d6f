#pragma once
#include <any>
#include <functional>
#include <string>

#include "engine/Routine.h"
#include "engine/UI.h"
#include "framework/AssetLoader.h"

namespace Vesk {

class LuaUIFormLogic;

// Loads for Lua whose outcome arrives as an event of the framework's event pool (queued: the
// handlers run during the pool's next update), small UI routines, and opening and closing forms.
class UIExtension {
public:
    // Shared by every LoadAsset: outcome → LoadAsset{Success,Failure}EventArgs without sender.
    static const Framework::LoadObjectCallbacks sLoadAssetCallbacks;

    // Form asset names: a name that starts with "Assets/" is used as is, any other N is
    // "Assets/BundleResources/UI/UIForms/N.json". Returns the serial id (-1: no UI manager or group).
    static std::string GetUIFormAsset(const std::string& name);
    static int Open(const std::string& name, const std::string& group, const std::any& userdata);
    static void CloseUIForm(LuaUIFormLogic* uiForm);

    static void LoadAsset(const std::string& assetpath, const std::any& args, int priority);
    // Sender of the sprite events: `image`, untouched.
    static void LoadSprite(const std::string& spriteName, const std::any& image, int priority);
    // "Dir/Sub/name.png": the sprite "name" of the atlas "Dir/Sub.spriteatlas". Throws
    // std::invalid_argument for a name without "/".
    static void LoadSpriteFromAtlas(const std::string& assetName, const std::any& image, int priority);
    // The atlas and sprite names LoadSpriteFromAtlas uses.
    static std::pair<std::string, std::string> SplitAtlasName(const std::string& assetName);

    // Moves the group's alpha linearly to `alpha` over `duration` seconds of scaled frame time,
    // sets it exactly at the end, then calls `completion`. Start it with a component's
    // StartRoutine; a group destroyed meanwhile ends it without the completion.
    static Engine::Routine FadeToAlpha(Engine::CanvasGroup* canvasGroup, float alpha, float duration,
                                       std::function<void()> completion = {});
    static Engine::Routine SmoothValue(Engine::Slider* slider, float value, float duration);
};

}  // namespace Vesk
