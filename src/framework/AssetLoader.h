#pragma once
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Sprite.h"
#include "engine/Template.h"
#include "framework/ResourceComponent.h"

namespace Vesk::Framework {

// The kinds of asset a typed load can ask for.
enum class AssetType { Any = 0, TextAsset, Texture2D, Sprite, SpriteAtlas, Template };

// A loaded asset that is plain bytes (text, data).
class TextObject : public Engine::Object {
public:
    Asset asset;
    std::string_view TypeName() const override { return "TextAsset"; }
};

// A loaded scene-object template (a form or any other prefab).
class TemplateObject : public Engine::Object {
public:
    std::shared_ptr<Engine::Template> value;
    std::string_view TypeName() const override { return "GameObject"; }
};

// Callbacks of one typed load; each only when set, on the main thread, in a later frame.
struct LoadObjectCallbacks {
    // (asset name, the asset, seconds the load took, user data)
    std::function<void(const std::string&, const std::shared_ptr<Engine::Object>&, float, const std::any&)> success;
    // (asset name, status, error message, user data)
    std::function<void(const std::string&, LoadResourceStatus, const std::string&, const std::any&)> failure;
};

// Typed loads on top of the resource manager. What an asset is follows from its extension:
//   .png          Texture2D (size from the PNG header)
//   .sprite       Sprite (JSON, see Engine::ParseSprite)
//   .spriteatlas  SpriteAtlas (JSON, see Engine::SpriteAtlas::Parse)
//   .json/.prefab a scene-object template, when a Template is asked for
//   anything else TextAsset
// Status codes (LoadResourceStatus, one byte on the wire to Lua): 0 Success, 1 NotExist,
// 2 NotReady (resources not initialised), 3 DependencyError, 4 TypeError (a Texture2D or Template
// request met an asset of another kind), 5 AssetError (damaged package entry or undecodable
// asset). Sprite and SpriteAtlas requests deliver whatever the asset is: their callers tell the
// user which kind they got.
class AssetLoader {
public:
    // Decodes bytes into the asset record; throws std::runtime_error for a damaged asset.
    static std::shared_ptr<Engine::Object> Decode(const std::string& assetName, const Asset& asset,
                                                  AssetType requested);
    static void Load(ResourceComponent& resources, const std::string& assetName, AssetType type,
                     LoadObjectCallbacks callbacks, const std::any& userData = {}, int priority = 0);
    static std::string_view TypeName(AssetType type);
};

}  // namespace Vesk::Framework
