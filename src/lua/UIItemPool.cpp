/*
 * Lends out clones of one template object: free instances wait in a framework object pool, shown
 * ones are also listed in mActiveItems. ShowItem takes an instance, lists it and binds it to a Lua
 * table; Update refreshes the listed items and recycles those that report finished. Hiding resets
 * an item first and unspawns it afterwards. Lua can call back into the pool from these steps, so
 * the order of list changes, resets and unspawns matters. Loops hold the first Lua error, finish
 * the remaining items and then rethrow it.
 */
#include "lua/UIItemPool.h"

#include <stdexcept>

#include "engine/Scene.h"
#include "framework/GameEntry.h"

namespace Vesk {

namespace {

// The object pool manager while it lives (the framework forgets a destroyed component).
Framework::ObjectPoolComponent* Manager() {
    return Framework::GameEntry::GetComponent<Framework::ObjectPoolComponent>();
}

}  // namespace

UIItemPool::UIItemPool(std::string name, Engine::GameObject* templateObject, int32_t capacity)
    : mPoolCapacity(capacity), m_Name(std::move(name)) {
    if (!templateObject || templateObject->IsDestroyed())
        throw std::invalid_argument("UIItemPool '" + m_Name + "' needs a template object");
    auto* manager = Manager();
    if (!manager) throw std::logic_error("UIItemPool '" + m_Name + "': there is no object pool manager");
    mTemplate = templateObject->weak_from_this();
    mItemPool = manager->CreateSingleSpawnObjectPool<UIItemObject>(
        m_Name, Framework::ObjectPoolComponent::DefaultAutoReleaseInterval, capacity);
}

UIItemPool::~UIItemPool() {
    if (m_Destroyed) return;
    // Collected without Destroy: unbind quietly (no Lua runs inside a finaliser) and drop the pool.
    for (auto& ref : mActiveItems) {
        if (UIItem* item = ref.get()) item->Unbind(false);
    }
    mActiveItems.clear();
    // The manager may be gone, or the name may belong to another pool by now, so mItemPool is
    // dereferenced only when the lookup still yields it.
    if (auto* manager = Manager(); manager && manager->GetObjectPool(m_Name) == mItemPool) {
        mItemPool->ReleaseAllUnused();
        manager->DestroyObjectPool(m_Name);
    }
}

void UIItemPool::CheckLive() const {
    if (m_Destroyed) throw std::logic_error("UIItemPool '" + m_Name + "' is destroyed");
    if (auto* checked = m_CheckedManager.get(); checked && checked->PoolsVersion() == m_CheckedVersion) return;
    auto* manager = Manager();
    // Comparing pointers also rejects a different pool registered later under the same name.
    if (!manager || manager->GetObjectPool(m_Name) != mItemPool)
        throw std::logic_error("UIItemPool '" + m_Name + "': its object pool is gone");
    m_CheckedManager = manager;
    m_CheckedVersion = manager->PoolsVersion();
}

UIItem* UIItemPool::CreateItem() {
    CheckLive();
    return TakeInstance();
}

UIItem* UIItemPool::TakeInstance() {
    while (UIItemObject* obj = mItemPool->Spawn()) {
        if (UIItem* item = obj->Item(); item && !item->gameObject()->IsDestroyed()) return item;
        // Its instance was destroyed behind the pool's back: forget the wrapper.
        const void* target = obj->Target;
        // Spawn has just put the wrapper in use, so it is given back before ReleaseObject drops
        // it. The loop then tries the next free wrapper, and a null from Spawn leads to cloning.
        mItemPool->Unspawn(target);
        mItemPool->ReleaseObject(target);
    }
    auto tmpl = mTemplate.lock();
    if (!tmpl || tmpl->IsDestroyed()) throw std::logic_error("UIItemPool '" + m_Name + "': the template is gone");
    auto parent = Parent.lock();
    if (parent && parent->IsDestroyed()) parent.reset();
    Engine::Scene* scene = tmpl->scene() ? tmpl->scene() : Engine::Scene::Active();
    auto clone = Engine::GameObject::Instantiate(*tmpl, parent.get(), parent ? nullptr : scene);
    // Under a parent the clone starts at zero offset, no rotation and unit scale, so the
    // template's own placement does not carry over.
    if (parent) {
        clone->transform.localPosition = {};
        clone->transform.SetLocalEulerAngles({});
        clone->transform.localScale = {1, 1, 1};
    }
    UIItem* item = clone->GetComponent<UIItem>();
    if (!item) item = clone->AddComponent<UIItem>();
    mItemPool->Register(UIItemObject::Create(item), true);
    return item;
}

UIItem* UIItemPool::ShowItem(LuaTable userdata) {
    CheckLive();
    if (userdata.IsNil()) throw std::invalid_argument("UIItemPool:ShowItem needs the item's Lua table");
    UIItem* item = TakeInstance();
    // Listed before Init, so an item whose OnInit raises can still be found and hidden.
    mActiveItems.emplace_back(item);
    item->Init(std::move(userdata));
    return item;
}

bool UIItemPool::Recycle(UIItem* item, std::exception_ptr& error) {
    auto it = std::find_if(mActiveItems.rbegin(), mActiveItems.rend(), [item](auto& r) { return r.get() == item; });
    if (it == mActiveItems.rend()) return false;
    // Erased before Reset, so an OnReset that hides the same item again finds nothing and cannot
    // unspawn it twice. With three items and a match at index 1, std::next(it).base() is begin() +
    // 1.
    mActiveItems.erase(std::next(it).base());
    try {
        item->Reset();
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    // Unspawned only after Reset, so a ShowItem made from OnReset cannot receive this instance
    // while it is being unbound.
    mItemPool->Unspawn(item);
    return true;
}

void UIItemPool::HideItem(UIItem* item) {
    CheckLive();
    std::exception_ptr error;
    if (item) Recycle(item, error);
    if (error) std::rethrow_exception(error);
}

void UIItemPool::HideAllItem() {
    CheckLive();
    std::exception_ptr error;
    // The list is moved out first, so items that Lua shows during OnReset go into the emptied list
    // and stay shown.
    auto items = std::move(mActiveItems);
    mActiveItems.clear();
    for (auto& ref : items) {
        UIItem* item = ref.get();
        if (!item) continue;
        try {
            item->Reset();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        mItemPool->Unspawn(item);
    }
    if (error) std::rethrow_exception(error);
}

void UIItemPool::Update() {
    CheckLive();
    std::exception_ptr error;
    // Counting down (2, 1, 0 for three items) means that erasing entry i shifts only entries
    // already visited.
    for (size_t i = mActiveItems.size(); i-- > 0;) {
        if (i >= mActiveItems.size()) continue;  // Lua hid items meanwhile
        UIItem* item = mActiveItems[i].get();
        if (!item) {  // destroyed behind the pool's back
            mActiveItems.erase(mActiveItems.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        bool finished = false;
        try {
            finished = item->Refresh();
        } catch (...) {
            if (!error) error = std::current_exception();
            continue;
        }
        if (finished) Recycle(item, error);
    }
    if (error) std::rethrow_exception(error);
}

int32_t UIItemPool::GetActiveItemCount() const { return m_Destroyed ? 0 : static_cast<int32_t>(mActiveItems.size()); }

void UIItemPool::Destroy() {
    CheckLive();
    mTemplate.reset();
    mPoolCapacity = 1;
    std::exception_ptr error;
    try {
        // HideAllItem runs CheckLive, so m_Destroyed must still be false here. A Lua error is kept
        // until the pool has been torn down.
        HideAllItem();
    } catch (...) {
        error = std::current_exception();
    }
    mActiveItems.shrink_to_fit();
    mItemPool->ReleaseAllUnused();
    Manager()->DestroyObjectPool(m_Name);
    mItemPool = nullptr;
    m_Destroyed = true;
    if (error) std::rethrow_exception(error);
}

}  // namespace Vesk
