/*
 * Builds engine objects from loaded bytes, choosing the kind by file extension, and wraps the
 * resource manager's raw load in a typed one. Load passes two callbacks to ResourceComponent; when
 * the bytes arrive, the success one runs Decode, checks the kind for strict requests and then
 * reports to the caller. A decoding error or a wrong kind therefore reaches the caller's failure
 * callback although the raw load succeeded.
 */
#include "framework/AssetLoader.h"

#include <fmt/format.h>

namespace Vesk::Framework {

namespace {
// Only `s` is lowered, so `end` must be given in lower case: "Icon.PNG" ends with ".png", but
// nothing ends with ".PNG".
bool EndsWith(std::string_view s, std::string_view end) {
    if (s.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - end.size() + i])) != end[i]) return false;
    return true;
}

// The name an asset record carries: the file name without folders and extension.
std::string Stem(std::string_view name) {
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // Only the last extension goes: "ui/a.b.png" gives "a.b". A leading dot is kept, so
    // "ui/.config" gives ".config".
    if (auto dot = name.find_last_of('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}
}  // namespace

// Load compares these names with the object's own TypeName(), so the two must agree; that is why
// Template answers "GameObject", as TemplateObject does.
std::string_view AssetLoader::TypeName(AssetType type) {
    switch (type) {
        case AssetType::Any: return "Object";
        case AssetType::TextAsset: return "TextAsset";
        case AssetType::Texture2D: return "Texture2D";
        case AssetType::Sprite: return "Sprite";
        case AssetType::SpriteAtlas: return "SpriteAtlas";
        case AssetType::Template: return "GameObject";
    }
    return "Object";
}

std::shared_ptr<Engine::Object> AssetLoader::Decode(const std::string& assetName, const Asset& asset,
                                                    AssetType requested) {
    const std::string stem = Stem(assetName);
    std::string_view text = asset.Text();
    if (EndsWith(assetName, ".png")) {
        auto t = Engine::Texture2D::FromPng(stem, text);
        if (!t) throw std::runtime_error(assetName + ": not a PNG image");
        return t;
    }
    if (EndsWith(assetName, ".sprite")) return Engine::ParseSprite(stem, text);
    if (EndsWith(assetName, ".spriteatlas")) return Engine::SpriteAtlas::Parse(stem, text);
    // Asked for as another type, the same file falls through to the plain bytes below, so a
    // TextAsset request can read JSON.
    if (requested == AssetType::Template && (EndsWith(assetName, ".json") || EndsWith(assetName, ".prefab"))) {
        auto t = std::make_shared<TemplateObject>();
        t->name = stem;
        t->value = Engine::Template::Parse(text, assetName);  // TemplateError is a runtime_error
        return t;
    }
    auto raw = std::make_shared<TextObject>();
    raw->name = stem;
    raw->asset = asset;
    return raw;
}

void AssetLoader::Load(ResourceComponent& resources, const std::string& assetName, AssetType type,
                       LoadObjectCallbacks callbacks, const std::any& userData, int priority) {
    // Both lambdas need the caller's callbacks after Load has returned, so they share ownership of
    // one copy.
    auto cbs = std::make_shared<LoadObjectCallbacks>(std::move(callbacks));
    LoadAssetCallbacks raw;
    raw.success = [cbs, type](const std::string& name, const Asset& asset, float duration, const std::any& user) {
        std::shared_ptr<Engine::Object> obj;
        // Only decoding is guarded: an exception from the caller's success callback must not be
        // reported as a damaged asset.
        try {
            obj = Decode(name, asset, type);
        } catch (const std::exception& e) {
            if (cbs->failure)
                cbs->failure(name, LoadResourceStatus::AssetError,
                             fmt::format("Can not load asset '{0}': {1}", name, e.what()), user);
            return;
        }
        bool strict = type == AssetType::Texture2D || type == AssetType::Template || type == AssetType::TextAsset;
        // A Texture2D request for "a.json" decodes to a TextObject, and "TextAsset" differs from
        // "Texture2D", so it ends here with TypeError.
        if (strict && obj->TypeName() != TypeName(type)) {
            if (cbs->failure)
                cbs->failure(name, LoadResourceStatus::TypeError,
                             fmt::format("Asset '{0}' is a {1}, not a {2}.", name, obj->TypeName(), TypeName(type)),
                             user);
            return;
        }
        if (cbs->success) cbs->success(name, obj, duration, user);
    };
    raw.failure = [cbs](const std::string& name, LoadResourceStatus status, const std::string& message,
                        const std::any& user) {
        if (cbs->failure) cbs->failure(name, status, message, user);
    };
    resources.LoadAsset(assetName, std::move(raw), userData, priority);
}

}  // namespace Vesk::Framework
