/*
 * Connects the engine's sprite atlas hooks to the asset loader. Awake installs the hooks, a
 * request for a tag becomes an asynchronous load of that tag's atlas, and the loaded atlas goes
 * back through the engine's completion. A load failure is logged and fired as an event instead.
 * OnDestroy takes the hooks down again.
 */
#include "lua/SpriteAtlasLoader.h"

#include "boot/Game.h"
#include "engine/Console.h"
#include "framework/AssetLoader.h"
#include "framework/EventComponent.h"
#include "framework/Log.h"
#include "lua/AssetUtility.h"
#include "lua/UIEvents.h"

namespace Vesk {

// The tag "Icons" becomes "UIImage/Icons.spriteatlas" before the UI root is put in front.
std::string SpriteAtlasLoader::GetSpriteAtlasPath(const std::string& tag) {
    return AssetUtility::GetUIImagePath("UIImage/" + tag + ".spriteatlas");
}

void SpriteAtlasLoader::Awake() {
    sInst = this;
    // The hooks capture this, so they must not outlive the component; OnDestroy clears them.
    Engine::SpriteAtlasManager::atlasRequested = [this](const std::string& tag,
                                                        Engine::SpriteAtlasManager::Completion done) {
        RequestAtlas(tag, std::move(done));
    };
    Engine::SpriteAtlasManager::atlasRegistered = [this](const std::shared_ptr<Engine::SpriteAtlas>& a) {
        OnAtlasRegistered(a);
    };
}

void SpriteAtlasLoader::OnDestroy() {
    // If a later instance has run Awake, the hooks belong to it, and destroying the older one must
    // leave them in place.
    if (sInst != this) return;
    sInst = nullptr;
    Engine::SpriteAtlasManager::atlasRequested = nullptr;
    Engine::SpriteAtlasManager::atlasRegistered = nullptr;
}

void SpriteAtlasLoader::RequestAtlas(const std::string& tag, Engine::SpriteAtlasManager::Completion completion) {
    const std::string path = GetSpriteAtlasPath(tag);
    Engine::Console::Log("atlas-- request:" + path);
    auto* resources = Game::Resource();
    if (!resources) {
        Framework::Log::Error("atlas-- load sprite atlas failed:There is no resource manager. NotReady");
        return;
    }
    Framework::LoadObjectCallbacks c;
    // Neither callback captures this, so an outcome may arrive after the component is gone. An
    // asset of another type reaches the completion as a null atlas, because the cast yields null.
    c.success = [tag, completion](const std::string&, const std::shared_ptr<Engine::Object>& asset, float,
                                  const std::any&) {
        Engine::Console::Log("atlas-- load done:" + tag);
        if (completion) completion(std::dynamic_pointer_cast<Engine::SpriteAtlas>(asset));
    };
    c.failure = [tag](const std::string&, Framework::LoadResourceStatus status, const std::string& message,
                      const std::any&) {
        Framework::Log::Write(Framework::LogLevel::Error, "atlas-- load sprite atlas failed:" + message + " " +
                                                              std::string(Framework::ToString(status)));
        // The tag serves as sender, sprite name and atlas name, since no single sprite was asked
        // for.
        if (auto* events = Game::Event())
            events->Fire(std::any(tag),
                         LoadSpriteFailureEventArgs::Create(tag, tag, static_cast<uint8_t>(status), message, {}));
    };
    Framework::AssetLoader::Load(*resources, path, Framework::AssetType::SpriteAtlas, std::move(c), {}, 10000);
}

}  // namespace Vesk
