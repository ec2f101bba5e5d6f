#pragma once
#include <string>

#include "engine/Component.h"
#include "engine/Sprite.h"

namespace Vesk {

// Answers the engine's requests for sprite atlases that are not built in by loading them from
// the asset packages (Assets/BundleResources/UI/UIImage/<tag>.spriteatlas, priority 10000).
// One live instance, reachable through Get().
class SpriteAtlasLoader : public Engine::Cloneable<SpriteAtlasLoader> {
public:
    static inline SpriteAtlasLoader* sInst = nullptr;
    static SpriteAtlasLoader* Get() { return sInst; }
    static std::string GetSpriteAtlasPath(const std::string& tag);

    void Awake() override;
    void OnDestroy() override;

    // Registration bookkeeping is the engine's: these do nothing.
    void Clear() {}
    void clear() {}

    void RequestAtlas(const std::string& tag, Engine::SpriteAtlasManager::Completion completion);

private:
    void OnAtlasRegistered(const std::shared_ptr<Engine::SpriteAtlas>& /*atlas*/) {}
};

}  // namespace Vesk
