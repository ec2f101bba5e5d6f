/*
 * Defines the event records that carry the outcome of an asset or sprite load to its listeners,
 * with one success and one failure type for each kind. Create fills a pooled record through Make,
 * which pairs the listed members with the arguments by position. Clear returns every field to its
 * empty value before the record is used again. A new field therefore needs a place in Clear and,
 * at the same position, in both lists of Create.
 */
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Sprite.h"
#include "framework/GameEventArgs.h"

namespace Vesk {

// The outcomes of the asset and sprite loads Lua starts (UIExtension). Pooled event records:
// Create acquires one with every field set, the pool's release calls Clear. Status is the
// resource manager's load status (0 Ok … 5 AssetError); the host's own failures use 1.

class LoadAssetSuccessEventArgs : public Framework::GameEventArgsOf<LoadAssetSuccessEventArgs> {
public:
    std::string AssetName;
    // UIExtension posts a success only for a non-null asset; a null one goes out as a failure with
    // status 1.
    std::shared_ptr<Engine::Object> Asset;
    float Duration = 0.0f;
    std::any UserData;

    // Dropping the shared pointer matters most: a record waiting in the pool would otherwise keep
    // the asset alive. Listeners that need a value after the release must copy it.
    void Clear() override {
        AssetName.clear();
        Asset.reset();
        Duration = 0.0f;
        UserData.reset();
    }
    static Framework::PoolRef<LoadAssetSuccessEventArgs> Create(std::string assetName,
                                                                std::shared_ptr<Engine::Object> asset, float duration,
                                                                std::any userData) {
        // The arguments are taken by value and moved on, so a caller that passes temporaries pays
        // for no extra string copy.
        return Make<&Self::AssetName, &Self::Asset, &Self::Duration, &Self::UserData>(
            std::move(assetName), std::move(asset), duration, std::move(userData));
    }
};

class LoadAssetFailureEventArgs : public Framework::GameEventArgsOf<LoadAssetFailureEventArgs> {
public:
    std::string AssetName;
    uint8_t Status = 0;
    std::string Message;
    // The args value given to UIExtension::LoadAsset, which lets a listener tell its own request
    // from others.
    std::any UserData;

    void Clear() override {
        AssetName.clear();
        Status = 0;
        Message.clear();
        UserData.reset();
    }
    static Framework::PoolRef<LoadAssetFailureEventArgs> Create(std::string assetName, uint8_t status,
                                                                std::string message, std::any userData) {
        return Make<&Self::AssetName, &Self::Status, &Self::Message, &Self::UserData>(
            std::move(assetName), status, std::move(message), std::move(userData));
    }
};

class LoadSpriteSuccessEventArgs : public Framework::GameEventArgsOf<LoadSpriteSuccessEventArgs> {
public:
    std::string SpriteName;
    // Empty when the sprite was loaded by itself rather than out of an atlas; SpriteAtlas is null
    // in that case.
    std::string AtlasName;
    std::shared_ptr<Engine::Sprite> Sprite;
    std::shared_ptr<Engine::SpriteAtlas> SpriteAtlas;
    float Duration = 0.0f;
    // UIExtension leaves this empty for sprites and passes the caller's image as the event's
    // sender instead.
    std::any UserData;

    // Releases both the sprite and its atlas, so an idle record holds neither.
    void Clear() override {
        SpriteName.clear();
        AtlasName.clear();
        Sprite.reset();
        SpriteAtlas.reset();
        Duration = 0.0f;
        UserData.reset();
    }
    static Framework::PoolRef<LoadSpriteSuccessEventArgs> Create(std::string spriteName, std::string atlasName,
                                                                 std::shared_ptr<Engine::Sprite> sprite,
                                                                 std::shared_ptr<Engine::SpriteAtlas> atlas,
                                                                 float duration, std::any userData) {
        return Make<&Self::SpriteName, &Self::AtlasName, &Self::Sprite, &Self::SpriteAtlas, &Self::Duration,
                    &Self::UserData>(std::move(spriteName), std::move(atlasName), std::move(sprite), std::move(atlas),
                                     duration, std::move(userData));
    }
};

class LoadSpriteFailureEventArgs : public Framework::GameEventArgsOf<LoadSpriteFailureEventArgs> {
public:
    std::string SpriteName;
    // Equals SpriteName when SpriteAtlasLoader reports a failed atlas, and is empty for a sprite
    // loaded by itself.
    std::string AtlasName;
    uint8_t Status = 0;
    std::string Message;
    std::any UserData;

    void Clear() override {
        SpriteName.clear();
        AtlasName.clear();
        Status = 0;
        Message.clear();
        UserData.reset();
    }
    static Framework::PoolRef<LoadSpriteFailureEventArgs> Create(std::string spriteName, std::string atlasName,
                                                                 uint8_t status, std::string message,
                                                                 std::any userData) {
        // Both names are strings, so swapping them here would still compile; keep the two lists in
        // step.
        return Make<&Self::SpriteName, &Self::AtlasName, &Self::Status, &Self::Message, &Self::UserData>(
            std::move(spriteName), std::move(atlasName), status, std::move(message), std::move(userData));
    }
};

}  // namespace Vesk
