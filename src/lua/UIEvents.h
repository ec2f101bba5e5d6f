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

class LoadAssetSuccessEventArgs : public Framework::GameEventArgs {
public:
    static inline const int EventId = Framework::EventIdOf<LoadAssetSuccessEventArgs>();
    std::string AssetName;
    std::shared_ptr<Engine::Object> Asset;
    float Duration = 0.0f;
    std::any UserData;

    int Id() const override { return EventId; }
    void Clear() override {
        AssetName.clear();
        Asset.reset();
        Duration = 0.0f;
        UserData.reset();
    }
    static Framework::PoolRef<LoadAssetSuccessEventArgs> Create(std::string assetName, std::shared_ptr<Engine::Object> asset,
                                                                 float duration, std::any userData) {
        auto e = Framework::ReferencePool::Acquire<LoadAssetSuccessEventArgs>();
        e->AssetName = std::move(assetName);
        e->Asset = std::move(asset);
        e->Duration = duration;
        e->UserData = std::move(userData);
        return e;
    }
};

class LoadAssetFailureEventArgs : public Framework::GameEventArgs {
public:
    static inline const int EventId = Framework::EventIdOf<LoadAssetFailureEventArgs>();
    std::string AssetName;
    uint8_t Status = 0;
    std::string Message;
    std::any UserData;

    int Id() const override { return EventId; }
    void Clear() override {
        AssetName.clear();
        Status = 0;
        Message.clear();
        UserData.reset();
    }
    static Framework::PoolRef<LoadAssetFailureEventArgs> Create(std::string assetName, uint8_t status, std::string message,
                                                                 std::any userData) {
        auto e = Framework::ReferencePool::Acquire<LoadAssetFailureEventArgs>();
        e->AssetName = std::move(assetName);
        e->Status = status;
        e->Message = std::move(message);
        e->UserData = std::move(userData);
        return e;
    }
};

class LoadSpriteSuccessEventArgs : public Framework::GameEventArgs {
public:
    static inline const int EventId = Framework::EventIdOf<LoadSpriteSuccessEventArgs>();
    std::string SpriteName;
    std::string AtlasName;
    std::shared_ptr<Engine::Sprite> Sprite;
    std::shared_ptr<Engine::SpriteAtlas> SpriteAtlas;
    float Duration = 0.0f;
    std::any UserData;

    int Id() const override { return EventId; }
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
        auto e = Framework::ReferencePool::Acquire<LoadSpriteSuccessEventArgs>();
        e->SpriteName = std::move(spriteName);
        e->AtlasName = std::move(atlasName);
        e->Sprite = std::move(sprite);
        e->SpriteAtlas = std::move(atlas);
        e->Duration = duration;
        e->UserData = std::move(userData);
        return e;
    }
};

class LoadSpriteFailureEventArgs : public Framework::GameEventArgs {
public:
    static inline const int EventId = Framework::EventIdOf<LoadSpriteFailureEventArgs>();
    std::string SpriteName;
    std::string AtlasName;
    uint8_t Status = 0;
    std::string Message;
    std::any UserData;

    int Id() const override { return EventId; }
    void Clear() override {
        SpriteName.clear();
        AtlasName.clear();
        Status = 0;
        Message.clear();
        UserData.reset();
    }
    static Framework::PoolRef<LoadSpriteFailureEventArgs> Create(std::string spriteName, std::string atlasName,
                                                                  uint8_t status, std::string message, std::any userData) {
        auto e = Framework::ReferencePool::Acquire<LoadSpriteFailureEventArgs>();
        e->SpriteName = std::move(spriteName);
        e->AtlasName = std::move(atlasName);
        e->Status = status;
        e->Message = std::move(message);
        e->UserData = std::move(userData);
        return e;
    }
};

}  // namespace Vesk
