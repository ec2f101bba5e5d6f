#pragma once
#include <any>
#include <string>

#include "framework/GameEventArgs.h"

namespace Vesk::Framework {

class Entity;

// Outcome records of the entity manager, fired through the event pool (sender: the
// EntityComponent). Pooled; the pool's release calls Clear.
class ShowEntitySuccessEventArgs : public GameEventArgsOf<ShowEntitySuccessEventArgs> {
public:
    std::string EntityLogicTypeName;
    int EntityId = 0;
    Entity* EntityRef = nullptr;  // valid while the entity is shown
    float Duration = 0;           // seconds from the request to the show
    std::any UserData;
    void Clear() override {
        EntityLogicTypeName.clear();
        EntityId = 0;
        EntityRef = nullptr;
        Duration = 0;
        UserData.reset();
    }
};

class ShowEntityFailureEventArgs : public GameEventArgsOf<ShowEntityFailureEventArgs> {
public:
    int EntityId = 0;
    std::string EntityAssetName, EntityGroupName, ErrorMessage;
    std::any UserData;
    void Clear() override {
        EntityId = 0;
        EntityAssetName.clear();
        EntityGroupName.clear();
        ErrorMessage.clear();
        UserData.reset();
    }
};

class ShowEntityUpdateEventArgs : public GameEventArgsOf<ShowEntityUpdateEventArgs> {
public:
    int EntityId = 0;
    std::string EntityAssetName, EntityGroupName;
    float Progress = 0;
    std::any UserData;
    void Clear() override {
        EntityId = 0;
        EntityAssetName.clear();
        EntityGroupName.clear();
        Progress = 0;
        UserData.reset();
    }
};

// One asset the entity's asset depends on was loaded.
class ShowEntityDependencyAssetEventArgs : public GameEventArgsOf<ShowEntityDependencyAssetEventArgs> {
public:
    int EntityId = 0;
    std::string EntityAssetName, EntityGroupName, DependencyAssetName;
    int LoadedCount = 0, TotalCount = 0;
    std::any UserData;
    void Clear() override {
        EntityId = 0;
        EntityAssetName.clear();
        EntityGroupName.clear();
        DependencyAssetName.clear();
        LoadedCount = TotalCount = 0;
        UserData.reset();
    }
};

class HideEntityCompleteEventArgs : public GameEventArgsOf<HideEntityCompleteEventArgs> {
public:
    int EntityId = 0;
    std::string EntityAssetName, EntityGroupName;
    std::any UserData;
    void Clear() override {
        EntityId = 0;
        EntityAssetName.clear();
        EntityGroupName.clear();
        UserData.reset();
    }
};

}  // namespace Vesk::Framework
