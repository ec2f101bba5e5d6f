#pragma once
// Instances of one template UI object, recycled instead of created and destroyed: ShowItem binds
// an instance to a Lua table, the pool's Update (called by Lua) hides the items whose table set
// Finished and gives them back. The instances live in a single-spawn pool of the framework's
// object pool manager, named after the item pool.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "lua/UIItem.h"

namespace Vesk {

class UIItemPool {
public:
    // Throws std::invalid_argument for a missing template, or a name the manager already has.
    UIItemPool(std::string name, Engine::GameObject* templateObject, int32_t capacity);
    ~UIItemPool();
    UIItemPool(const UIItemPool&) = delete;
    UIItemPool& operator=(const UIItemPool&) = delete;

    std::weak_ptr<Engine::GameObject> mTemplate;
    int32_t mPoolCapacity = 0;
    std::weak_ptr<Engine::GameObject> Parent;  // where new instances go (none: the scene roots)
    Framework::ObjectPool<UIItemObject>* mItemPool = nullptr;
    std::vector<Engine::ComponentRef<UIItem>> mActiveItems;

    UIItem* ShowItem(LuaTable userdata);
    // No-op for an item that is not shown. The item is back in the pool even when its
    // "OnReset" raises (the error then propagates).
    void HideItem(UIItem* item);
    void HideAllItem();
    // Every item whose Refresh reports it finished is hidden, last shown first. An item whose
    // Lua side raises stays shown; the others are still refreshed and the first error is
    // rethrown afterwards.
    void Update();
    int32_t GetActiveItemCount() const;
    UIItem* CreateItem();
    void Destroy();
    bool IsDestroyed() const { return m_Destroyed; }
    const std::string& Name() const { return m_Name; }

private:
    void CheckLive() const;
    // A free instance, or a new clone of the template (CreateItem without the liveness check).
    UIItem* TakeInstance();
    // Resets the item and gives it back; true when it was shown.
    bool Recycle(UIItem* item, std::exception_ptr& error);
    std::string m_Name;
    bool m_Destroyed = false;
    // The manager where CheckLive last found mItemPool, and its pools' version then: while
    // both hold, the pool is still there and needs no lookup.
    mutable Engine::ComponentRef<Framework::ObjectPoolComponent> m_CheckedManager;
    mutable uint64_t m_CheckedVersion = 0;
};

}  // namespace Vesk
