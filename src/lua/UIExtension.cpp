/*
 * Starts asset and sprite loads and turns each outcome into a pooled event, opens and closes UI
 * forms, and builds routines that move a UI value over time. A load passes its callbacks to the
 * asset loader; these check the type of what arrived, create a success or failure record and hand
 * it to Post, which fires it. The fade and slider routines share Tween, which does nothing until
 * it is stepped and ends by itself when its component goes away.
 */
#include "lua/UIExtension.h"

#include <algorithm>
#include <stdexcept>

#include "boot/Game.h"
#include "engine/Time.h"
#include "framework/EventComponent.h"
#include "framework/Log.h"
#include "framework/UIComponent.h"
#include "lua/AssetUtility.h"
#include "lua/LuaUIFormLogic.h"
#include "lua/UIEvents.h"

namespace Vesk {

namespace {
// The event component is looked up when the outcome arrives, not when the load starts. If there is
// none, the record stays with the caller's temporary and goes away with it, so no listener hears
// of the load.
template <class T>
void Post(std::any sender, Framework::PoolRef<T>&& e) {
    auto* events = Game::Event();
    if (!events) {
        Framework::Log::Warning("No event component: the load outcome '{0}' is dropped.", e->Id());
        return;
    }
    events->Fire(std::move(sender), std::move(e));
}

uint8_t StatusByte(Framework::LoadResourceStatus s) { return static_cast<uint8_t>(s); }

// One frame per step on scaled time; `get`/`set` reach the value while the component lives.
template <class C>
Engine::Routine Tween(C* target, float to, float duration, std::function<float(C&)> get,
                      std::function<void(C&, float)> set, std::function<void()> completion) {
    // A null target leaves this empty, which counts as expired, so the routine ends on its first
    // step without the completion.
    std::weak_ptr<Engine::Component> weak;
    if (target) weak = target->weak_from_this();
    struct State {
        bool started = false;
        float t = 0.0f;
        float from = 0.0f;
    };
    // The lambda is not mutable, so its progress lives behind a pointer that copies of the routine
    // share. The state is not rewound at the end: build a new routine for each run.
    auto st = std::make_shared<State>();
    return [weak, target, to, duration, get = std::move(get), set = std::move(set), completion = std::move(completion),
            st]() -> Engine::RoutineStep {
        // The expiry test must come first, because the raw pointer may only be followed while the
        // component still exists.
        if (weak.expired() || target->IsDestroyed()) return Engine::RoutineStep::Done();
        // The start value is read on the first step, not when the routine is built, so changes
        // made in between are respected.
        if (!st->started) {
            st->started = true;
            st->from = get(*target);
        }
        // Going from 0.2 to 1.0 over 0.5 s with frames of 0.2 s gives 0.52, 0.84 and then 1.0, as
        // 0.6 / 0.5 is capped at 1. The fourth step sets the target again and completes, so the
        // completion runs one step after the value arrives. The test also keeps a zero duration
        // out of the division.
        if (st->t < duration) {
            st->t += Engine::Time::deltaTime;
            set(*target, st->from + (to - st->from) * std::min(1.0f, st->t / duration));
            return Engine::RoutineStep::Continue();
        }
        set(*target, to);
        if (completion) completion();
        return Engine::RoutineStep::Done();
    };
}
}  // namespace

// Built once during static initialization, which works because the callbacks capture nothing and
// look up their components only when called.
const Framework::LoadObjectCallbacks UIExtension::sLoadAssetCallbacks = [] {
    Framework::LoadObjectCallbacks c;
    c.success = [](const std::string& name, const std::shared_ptr<Engine::Object>& asset, float duration,
                   const std::any& user) {
        // A load can succeed and still deliver a null asset; listeners then get a failure with the
        // host's own status 1.
        if (asset)
            Post({}, LoadAssetSuccessEventArgs::Create(name, asset, duration, user));
        else
            Post({}, LoadAssetFailureEventArgs::Create(name, 1, fmt::format("load asset:{0}, failed", name), user));
    };
    c.failure = [](const std::string& name, Framework::LoadResourceStatus status, const std::string& message,
                   const std::any& user) {
        Post({}, LoadAssetFailureEventArgs::Create(name, StatusByte(status), message, user));
    };
    return c;
}();

std::string UIExtension::GetUIFormAsset(const std::string& name) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest of the name.
    if (name.rfind("Assets/", 0) == 0) return name;
    return AssetUtility::GetUIImagePath("UIForms/" + name + ".json");
}

int UIExtension::Open(const std::string& name, const std::string& group, const std::any& userdata) {
    auto* ui = Game::UI();
    if (!ui) {
        Framework::Log::Error("There is no UI manager to open '{0}'.", name);
        return -1;
    }
    return ui->OpenUIForm(GetUIFormAsset(name), group, 0, false, userdata);
}

void UIExtension::CloseUIForm(LuaUIFormLogic* uiForm) {
    auto* ui = Game::UI();
    if (!ui || !uiForm) return;
    ui->CloseUIForm(uiForm->GetUIForm());
}

static Framework::ResourceComponent* Resources() {
    auto* r = Game::Resource();
    if (!r) Framework::Log::Error("There is no resource manager.");
    return r;
}

// The path is used as given, unlike the sprite loads, which go through GetUIImagePath. The args
// travel with the load and come back as the event's UserData.
void UIExtension::LoadAsset(const std::string& assetpath, const std::any& args, int priority) {
    if (auto* r = Resources())
        Framework::AssetLoader::Load(*r, assetpath, Framework::AssetType::Any, sLoadAssetCallbacks, args, priority);
}

void UIExtension::LoadSprite(const std::string& spriteName, const std::any& image, int priority) {
    auto* r = Resources();
    if (!r) return;
    Framework::LoadObjectCallbacks c;
    // Name and image are captured by copy because the callback can outlive this call. The event
    // carries the name the caller asked for, not the full asset path.
    c.success = [spriteName, image](const std::string&, const std::shared_ptr<Engine::Object>& asset, float duration,
                                    const std::any&) {
        auto sprite = std::dynamic_pointer_cast<Engine::Sprite>(asset);
        if (!sprite) {
            // A plain texture is accepted too and wrapped in a new sprite covering all of it: 64
            // by 32 pixels give the rectangle 0, 0, 64, 32.
            if (auto tex = std::dynamic_pointer_cast<Engine::Texture2D>(asset))
                sprite = Engine::Sprite::Create(
                    tex, {0, 0, static_cast<float>(tex->width), static_cast<float>(tex->height)}, {0.5f, 0.5f});
        }
        if (!sprite) {
            // The message names the type that did arrive, or "null" when there was no asset to
            // ask.
            std::string type = asset ? std::string(asset->TypeName()) : "null";
            Post(image, LoadSpriteFailureEventArgs::Create(
                            spriteName, "", 1, fmt::format("load sprite:{0}, failed {1}", spriteName, type), {}));
            return;
        }
        Post(image, LoadSpriteSuccessEventArgs::Create(spriteName, "", sprite, nullptr, duration, {}));
    };
    c.failure = [spriteName, image](const std::string&, Framework::LoadResourceStatus status,
                                    const std::string& message, const std::any&) {
        Post(image, LoadSpriteFailureEventArgs::Create(spriteName, "", StatusByte(status), message, {}));
    };
    Framework::AssetLoader::Load(*r, AssetUtility::GetUIImagePath(spriteName), Framework::AssetType::Sprite,
                                 std::move(c), {}, priority);
}

std::pair<std::string, std::string> UIExtension::SplitAtlasName(const std::string& assetName) {
    auto s = assetName.find_last_of('/');
    if (s == std::string::npos)
        throw std::invalid_argument("LoadSpriteFromAtlas: '" + assetName + "' has no '/' between atlas and sprite");
    std::string atlas = assetName.substr(0, s) + ".spriteatlas";
    auto d = assetName.find_last_of('.');
    // A dot counts as the start of an extension only after the last slash. In "Dir/Sub/name.png"
    // the slash is at 7 and the dot at 12, so 12 - 7 - 1 = 4 characters give "name". In
    // "UI.v2/Icons/star" the dot at 2 lies before the slash at 11, and "star" is taken whole.
    std::string sprite = d != std::string::npos && d > s ? assetName.substr(s + 1, d - s - 1) : assetName.substr(s + 1);
    return {atlas, sprite};
}

void UIExtension::LoadSpriteFromAtlas(const std::string& assetName, const std::any& image, int priority) {
    // Named copies: structured bindings cannot be captured by every compiler we build with.
    auto split = SplitAtlasName(assetName);
    // The split runs before the resource manager is looked up, so a name without a slash throws
    // even when nothing could be loaded.
    const std::string atlasName = split.first, spriteName = split.second;
    auto* r = Resources();
    if (!r) return;
    Framework::LoadObjectCallbacks c;
    c.success = [assetName, atlasName, spriteName, image](
                    const std::string&, const std::shared_ptr<Engine::Object>& asset, float duration, const std::any&) {
        // Two failures are told apart here, both with status 1: the asset is not an atlas, or the
        // atlas has no sprite of that name.
        auto atlas = std::dynamic_pointer_cast<Engine::SpriteAtlas>(asset);
        if (!atlas) {
            Post(image, LoadSpriteFailureEventArgs::Create(
                            spriteName, atlasName, 1, fmt::format("load sprite altas:{0}, failed", assetName), {}));
            return;
        }
        auto sprite = atlas->GetSprite(spriteName);
        if (!sprite) {
            Post(image, LoadSpriteFailureEventArgs::Create(
                            spriteName, atlasName, 1,
                            fmt::format("load sprite altas:{0}, failed. sprite:{1} is not in altas:{2}", assetName,
                                        spriteName, atlasName),
                            {}));
            return;
        }
        // The atlas goes out with the sprite, so the record shares ownership of both until it is
        // cleared.
        Post(image, LoadSpriteSuccessEventArgs::Create(spriteName, atlasName, sprite, atlas, duration, {}));
    };
    c.failure = [atlasName, spriteName, image](const std::string&, Framework::LoadResourceStatus status,
                                               const std::string& message, const std::any&) {
        Post(image, LoadSpriteFailureEventArgs::Create(spriteName, atlasName, StatusByte(status), message, {}));
    };
    Framework::AssetLoader::Load(*r, AssetUtility::GetUIImagePath(atlasName), Framework::AssetType::SpriteAtlas,
                                 std::move(c), {}, priority);
}

Engine::Routine UIExtension::FadeToAlpha(Engine::CanvasGroup* canvasGroup, float alpha, float duration,
                                         std::function<void()> completion) {
    if (canvasGroup && duration <= 0.0f) {
        // Nothing to wait for: the first step sets the target and completes.
        return [weak = std::weak_ptr<Engine::Component>(canvasGroup->weak_from_this()), canvasGroup, alpha,
                completion = std::move(completion)]() {
            if (weak.expired()) return Engine::RoutineStep::Done();
            canvasGroup->alpha = alpha;
            if (completion) completion();
            return Engine::RoutineStep::Done();
        };
    }
    // Without a group there is nothing to fade, and the routine ends without calling the
    // completion.
    if (!canvasGroup) return [] { return Engine::RoutineStep::Done(); };
    return Tween<Engine::CanvasGroup>(
        canvasGroup, alpha, duration, [](Engine::CanvasGroup& g) { return g.alpha; },
        [](Engine::CanvasGroup& g, float v) { g.alpha = v; }, std::move(completion));
}

// Works like FadeToAlpha but reports no completion. Each step goes through SetValue, and a
// duration of zero or less sets the value on the first step.
Engine::Routine UIExtension::SmoothValue(Engine::Slider* slider, float value, float duration) {
    if (!slider) return [] { return Engine::RoutineStep::Done(); };
    if (duration <= 0.0f) {
        return [weak = std::weak_ptr<Engine::Component>(slider->weak_from_this()), slider, value]() {
            if (!weak.expired()) slider->SetValue(value);
            return Engine::RoutineStep::Done();
        };
    }
    return Tween<Engine::Slider>(
        slider, value, duration, [](Engine::Slider& s) { return s.value(); },
        [](Engine::Slider& s, float v) { s.SetValue(v); }, {});
}

}  // namespace Vesk
