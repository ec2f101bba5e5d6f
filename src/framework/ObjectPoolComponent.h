#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// One pooled object: a wrapper around the target it hands out (an instance, a buffer, ...).
// Subclasses say how to release the target and may refuse release for a while.
class ObjectBase {
public:
    virtual ~ObjectBase() = default;

    std::string Name;
    // The thing handed out by Spawn; identifies the object for Unspawn.
    const void* Target = nullptr;
    bool Locked = false;  // never released while locked
    int Priority = 0;     // lower priorities are released first when over capacity
    double LastUseTime = 0.0;

    virtual bool CustomCanReleaseFlag() const { return true; }
    virtual void OnSpawn() {}
    virtual void OnUnspawn() {}
    // Frees the target; isShutdown when the pool itself goes away.
    virtual void Release(bool isShutdown) = 0;
};

// What Release may consider: the objects not spawned, not locked and willing.
struct ObjectInfo {
    std::string Name;
    bool Locked;
    bool CustomCanReleaseFlag;
    int Priority;
    double LastUseTime;
    int SpawnCount;
};

// Named pool of objects of one kind. Not thread-safe (main thread).
class ObjectPoolBase {
public:
    ObjectPoolBase(std::string name, bool allowMultiSpawn, float autoReleaseInterval, int capacity, float expireTime,
                   int priority);
    virtual ~ObjectPoolBase();
    ObjectPoolBase(const ObjectPoolBase&) = delete;
    ObjectPoolBase& operator=(const ObjectPoolBase&) = delete;

    const std::string& Name() const { return m_Name; }
    bool AllowMultiSpawn() const { return m_AllowMultiSpawn; }
    float AutoReleaseInterval = 0;
    // Capacity below 0 is refused (std::invalid_argument); changing it releases at once.
    int Capacity() const { return m_Capacity; }
    void SetCapacity(int capacity);
    // Seconds an unused object may stay; negative never expires.
    float ExpireTime() const { return m_ExpireTime; }
    void SetExpireTime(float expireTime);
    int Priority = 0;

    int Count() const { return static_cast<int>(m_Objects.size()); }
    int CanReleaseCount() const;
    std::vector<ObjectInfo> GetAllObjectInfos() const;

    // Takes ownership. A spawned registration counts as one spawn.
    void RegisterObject(std::unique_ptr<ObjectBase> obj, bool spawned);
    bool CanSpawn(std::string_view name = {}) const;
    // An unused object of that name (or any spawned one for multi-spawn pools); null when none.
    ObjectBase* SpawnObject(std::string_view name = {});
    // Returns a spawned target; false (and a warning) for a target the pool does not hold.
    bool Unspawn(const void* target);
    // Releases one unused object now; false when it is in use or unknown.
    bool ReleaseObject(const void* target);
    // Releases unused objects until the pool fits its capacity (expired ones first).
    void Release();
    void Release(int toReleaseCount);
    void ReleaseAllUnused();
    // Advances the pool's clock and releases on the auto-release interval.
    void Update(float elapse);
    void Shutdown();
    double Now() const { return m_Now; }

private:
    // Per name: the objects held, by registration order (multi-spawn pools hand out the
    // earliest), and those not spawned as bits over positions in m_Objects. Positions follow
    // registration order too, so the lowest free bit is the earliest-registered candidate, and
    // spawning and returning are O(1) without allocation.
    struct NameSlots {
        std::map<uint64_t, const void*> all;
        std::vector<uint64_t> freeBits;
        size_t freeCount = 0;
        size_t firstWord = 0;  // no free bit in the words below
        void SetFree(size_t pos);
        void ClearFree(size_t pos);
        size_t FirstFree();
        // Removes position `pos` (free or not), moving the positions above it down by one.
        void ErasePosition(size_t pos);
    };
    struct Slot {
        std::unique_ptr<ObjectBase> obj;
        int spawnCount = 0;
        std::string name;            // the name it was registered under (counts stay right if Name changes)
        uint64_t seq = 0;            // registration order
        NameSlots* names = nullptr;  // m_Names' entry for `name` (its nodes do not move)
    };
    std::vector<Slot>::iterator FindTarget(const void* target);
    void ReleaseCandidates(int toReleaseCount, bool expiredToo);

    std::string m_Name;
    bool m_AllowMultiSpawn;
    int m_Capacity;
    float m_ExpireTime;
    float m_AutoReleaseTime = 0;
    double m_Now = 0;
    std::vector<Slot> m_Objects;
    // Target -> position in m_Objects, so registering and returning stay O(1) in big pools.
    std::unordered_map<const void*, size_t> m_Index;
    void EraseAt(size_t i);
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, NameSlots, NameHash, std::equal_to<>> m_Names;
    uint64_t m_NextSeq = 0;
};

// A pool of objects of type T (derived from ObjectBase).
template <class T>
class ObjectPool : public ObjectPoolBase {
public:
    using ObjectPoolBase::ObjectPoolBase;
    void Register(std::unique_ptr<T> obj, bool spawned) { RegisterObject(std::move(obj), spawned); }
    T* Spawn(std::string_view name = {}) { return static_cast<T*>(SpawnObject(name)); }
};

// The framework's object pools, by name. Pools advance on unscaled time every frame.
class ObjectPoolComponent : public FrameworkComponent {
public:
    static constexpr float DefaultAutoReleaseInterval = 60.0f;
    static constexpr int DefaultCapacity = 16;
    static constexpr float DefaultExpireTime = 60.0f;

    size_t Count() const { return m_Pools.size(); }
    bool HasObjectPool(const std::string& name) const { return m_Pools.contains(name); }
    ObjectPoolBase* GetObjectPool(const std::string& name) const;
    std::vector<ObjectPoolBase*> GetAllObjectPools() const;

    // Creates a pool; a name already in use is refused (std::invalid_argument).
    template <class T>
    ObjectPool<T>* CreateSingleSpawnObjectPool(const std::string& name,
                                               float autoReleaseInterval = DefaultAutoReleaseInterval,
                                               int capacity = DefaultCapacity, float expireTime = DefaultExpireTime,
                                               int priority = 0) {
        return Create<T>(name, false, autoReleaseInterval, capacity, expireTime, priority);
    }
    template <class T>
    ObjectPool<T>* CreateMultiSpawnObjectPool(const std::string& name,
                                              float autoReleaseInterval = DefaultAutoReleaseInterval,
                                              int capacity = DefaultCapacity, float expireTime = DefaultExpireTime,
                                              int priority = 0) {
        return Create<T>(name, true, autoReleaseInterval, capacity, expireTime, priority);
    }
    template <class T>
    ObjectPool<T>* GetObjectPool(const std::string& name) const {
        return dynamic_cast<ObjectPool<T>*>(GetObjectPool(name));
    }
    bool DestroyObjectPool(const std::string& name);
    // Changes whenever a pool goes away, so a holder can keep a pool it looked up by name
    // without looking it up again while this stays the same.
    uint64_t PoolsVersion() const { return m_PoolsVersion; }
    // Release on every pool (ordered by pool priority, lower first).
    void Release();
    void ReleaseAllUnused();

    void Update() override;
    void OnDestroy() override;

private:
    template <class T>
    ObjectPool<T>* Create(const std::string& name, bool multi, float interval, int capacity, float expire,
                          int priority) {
        CheckNewName(name);
        auto pool = std::make_unique<ObjectPool<T>>(name, multi, interval, capacity, expire, priority);
        auto* raw = pool.get();
        m_Pools.emplace(name, std::move(pool));
        return raw;
    }
    void CheckNewName(const std::string& name) const;
    std::vector<ObjectPoolBase*> ByPriority() const;
    std::map<std::string, std::unique_ptr<ObjectPoolBase>> m_Pools;
    uint64_t m_PoolsVersion = 0;
};

}  // namespace Vesk::Framework
