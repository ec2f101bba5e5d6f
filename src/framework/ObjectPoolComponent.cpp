/*
 * Keeps registered objects for reuse, hands them out by name, and frees idle ones when they expire
 * or the pool outgrows its capacity. A pool's slots sit in one vector; a target index and per-name
 * free bits both store positions in it, so whatever adds or erases a slot must update all three.
 * Capacity trims and timed releases gather candidates first and then erase them one at a time
 * through the same path as a single release. Last-use times come from the pool's own clock, which
 * moves only in Update. A component owns the pools and drives their clocks.
 */
#include "framework/ObjectPoolComponent.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "engine/Time.h"
#include "framework/Log.h"

namespace Vesk::Framework {

namespace {
// Holds a slot's target while the slot is being erased.
struct Placeholder : ObjectBase {
    explicit Placeholder(const void* target) { Target = target; }
    void Release(bool) override {}
};
}  // namespace

ObjectPoolBase::ObjectPoolBase(std::string name, bool allowMultiSpawn, float autoReleaseInterval, int capacity,
                               float expireTime, int priority)
    : AutoReleaseInterval(autoReleaseInterval), Priority(priority), m_Name(std::move(name)),
      m_AllowMultiSpawn(allowMultiSpawn), m_Capacity(0), m_ExpireTime(expireTime) {
    // With zero, an object that becomes idle is released at once unless it is locked or refuses.
    if (capacity < 0) throw std::invalid_argument("Capacity is invalid.");
    m_Capacity = capacity;
}

ObjectPoolBase::~ObjectPoolBase() { Shutdown(); }

void ObjectPoolBase::SetCapacity(int capacity) {
    if (capacity < 0) throw std::invalid_argument("Capacity is invalid.");
    if (m_Capacity == capacity) return;
    m_Capacity = capacity;
    Release();
}

void ObjectPoolBase::SetExpireTime(float expireTime) {
    if (m_ExpireTime == expireTime) return;
    m_ExpireTime = expireTime;
    Release();
}

int ObjectPoolBase::CanReleaseCount() const {
    int n = 0;
    for (auto& s : m_Objects)
        if (s.spawnCount == 0 && !s.obj->Locked && s.obj->CustomCanReleaseFlag()) ++n;
    return n;
}

std::vector<ObjectInfo> ObjectPoolBase::GetAllObjectInfos() const {
    std::vector<ObjectInfo> out;
    out.reserve(m_Objects.size());
    for (auto& s : m_Objects)
        out.push_back({s.obj->Name, s.obj->Locked, s.obj->CustomCanReleaseFlag(), s.obj->Priority, s.obj->LastUseTime,
                       s.spawnCount});
    return out;
}

void ObjectPoolBase::RegisterObject(std::unique_ptr<ObjectBase> obj, bool spawned) {
    // The target is the key for returning and releasing, so it must be non-null and unique in the
    // pool. The checks run before the containers change, so a refused object leaves the pool as it
    // was.
    if (!obj) throw std::invalid_argument("Object is invalid.");
    if (!obj->Target) throw std::invalid_argument("Object target is invalid.");
    if (FindTarget(obj->Target) != m_Objects.end())
        throw std::invalid_argument("Target '" + obj->Name + "' is already registered in object pool '" + m_Name +
                                    "'.");
    obj->LastUseTime = m_Now;
    ObjectBase* raw = obj.get();
    const size_t pos = m_Objects.size();
    m_Index[raw->Target] = pos;
    const uint64_t seq = m_NextSeq++;
    auto& slots = m_Names[raw->Name];
    slots.all.emplace(seq, raw->Target);
    if (!spawned) slots.SetFree(pos);
    m_Objects.push_back({std::move(obj), spawned ? 1 : 0, raw->Name, seq, &slots});
    if (spawned) raw->OnSpawn();
    // An object registered unspawned is a candidate too, so this pass may free the one just added;
    // a caller must not count on it still being there.
    if (Count() > m_Capacity) Release();
}

bool ObjectPoolBase::CanSpawn(std::string_view name) const {
    auto it = m_Names.find(name);
    if (it == m_Names.end()) return false;
    return m_AllowMultiSpawn ? !it->second.all.empty() : it->second.freeCount > 0;
}

ObjectBase* ObjectPoolBase::SpawnObject(std::string_view name) {
    auto n = m_Names.find(name);
    if (n == m_Names.end()) return nullptr;
    NameSlots& slots = n->second;
    size_t pos;
    if (m_AllowMultiSpawn) {
        if (slots.all.empty()) return nullptr;
        // The ordered map's first entry has the lowest sequence number, so repeated spawns share
        // the same object until it is erased.
        pos = m_Index.find(slots.all.begin()->second)->second;
    } else {
        if (slots.freeCount == 0) return nullptr;
        pos = slots.FirstFree();
    }
    Slot& s = m_Objects[pos];
    if (s.spawnCount++ == 0) slots.ClearFree(pos);
    s.obj->LastUseTime = m_Now;
    s.obj->OnSpawn();
    return s.obj.get();
}

std::vector<ObjectPoolBase::Slot>::iterator ObjectPoolBase::FindTarget(const void* target) {
    auto it = m_Index.find(target);
    return it == m_Index.end() ? m_Objects.end() : m_Objects.begin() + static_cast<std::ptrdiff_t>(it->second);
}

void ObjectPoolBase::EraseAt(size_t i) {
    if (auto n = m_Names.find(m_Objects[i].name); n != m_Names.end()) {
        n->second.all.erase(m_Objects[i].seq);
        if (n->second.all.empty()) m_Names.erase(n);
    }
    // Free bits are numbered by position in the whole vector, so losing one slot shifts them for
    // other names as well.
    for (auto& [name, slots] : m_Names) slots.ErasePosition(i);
    m_Index.erase(m_Objects[i].obj ? m_Objects[i].obj->Target : nullptr);
    m_Objects.erase(m_Objects.begin() + static_cast<std::ptrdiff_t>(i));
    // Later slots have moved down by one: erasing position 2 of 5 gives the targets from 3 and 4
    // the positions 2 and 3.
    for (size_t k = i; k < m_Objects.size(); ++k) m_Index[m_Objects[k].obj->Target] = k;
}

bool ObjectPoolBase::Unspawn(const void* target) {
    auto it = FindTarget(target);
    if (it == m_Objects.end() || it->spawnCount == 0) {
        Log::Warning("Can not find target in object pool '{0}'.", m_Name);
        return false;
    }
    it->obj->LastUseTime = m_Now;
    if (--it->spawnCount == 0) it->names->SetFree(static_cast<size_t>(it - m_Objects.begin()));
    it->obj->OnUnspawn();
    // Objects in use can't be released, so a pool may exceed its capacity until they come back and
    // are trimmed here.
    if (Count() > m_Capacity && it->spawnCount == 0) Release();
    return true;
}

void ObjectPoolBase::NameSlots::SetFree(size_t pos) {
    const size_t word = pos / 64;
    if (word >= freeBits.size()) freeBits.resize(word + 1);
    const uint64_t bit = uint64_t{1} << (pos % 64);
    // freeCount must equal the number of set bits, so a bit already set is not counted again.
    if (freeBits[word] & bit) return;
    freeBits[word] |= bit;
    ++freeCount;
    firstWord = std::min(firstWord, word);
}

void ObjectPoolBase::NameSlots::ClearFree(size_t pos) {
    const size_t word = pos / 64;
    const uint64_t bit = uint64_t{1} << (pos % 64);
    if (word >= freeBits.size() || !(freeBits[word] & bit)) return;
    freeBits[word] &= ~bit;
    --freeCount;
}

size_t ObjectPoolBase::NameSlots::FirstFree() {
    while (freeBits[firstWord] == 0) ++firstWord;  // callers check freeCount first
    return firstWord * 64 + static_cast<size_t>(std::countr_zero(freeBits[firstWord]));
}

void ObjectPoolBase::NameSlots::ErasePosition(size_t pos) {
    // Cleared first so that freeCount drops before the shift overwrites the bit.
    ClearFree(pos);
    const size_t word = pos / 64;
    if (word >= freeBits.size()) return;
    const unsigned r = pos % 64;
    // Bits under r stay and those over it move down: erasing position 3 from positions 1 and 5
    // leaves 1 and 4.
    const uint64_t below = freeBits[word] & ((uint64_t{1} << r) - 1);
    // For r = 63 the shift would be by 64, which is undefined for a 64-bit value.
    const uint64_t above = r == 63 ? 0 : (freeBits[word] >> (r + 1)) << r;
    freeBits[word] = below | above;
    for (size_t k = word + 1; k < freeBits.size(); ++k) {
        // Bit 0 of a word becomes bit 63 of the one before, so position 128 becomes 127.
        freeBits[k - 1] |= (freeBits[k] & 1) << 63;
        freeBits[k] >>= 1;
    }
    firstWord = std::min(firstWord, word);
}

bool ObjectPoolBase::ReleaseObject(const void* target) {
    auto it = FindTarget(target);
    if (it == m_Objects.end() || it->spawnCount > 0 || it->obj->Locked || !it->obj->CustomCanReleaseFlag())
        return false;
    std::unique_ptr<ObjectBase> obj = std::move(it->obj);
    // EraseAt reads the target through the slot to clean the index, so the slot can't be left
    // empty.
    it->obj = std::make_unique<Placeholder>(obj->Target);
    EraseAt(static_cast<size_t>(it - m_Objects.begin()));
    // Runs once the pool no longer lists the target, so a lookup from inside Release does not find
    // it.
    obj->Release(false);
    return true;
}

void ObjectPoolBase::ReleaseCandidates(int toReleaseCount, bool expiredToo) {
    std::vector<ObjectBase*> candidates;
    for (auto& s : m_Objects)
        if (s.spawnCount == 0 && !s.obj->Locked && s.obj->CustomCanReleaseFlag()) candidates.push_back(s.obj.get());
    std::vector<ObjectBase*> chosen;
    if (expiredToo && m_ExpireTime >= 0) {
        // At clock 100 with an expire time of 60, objects last used at 40 or before go.
        const double expireBefore = m_Now - m_ExpireTime;
        for (auto it = candidates.begin(); it != candidates.end();) {
            if ((*it)->LastUseTime <= expireBefore) {
                chosen.push_back(*it);
                it = candidates.erase(it);
            } else {
                ++it;
            }
        }
        // Expired objects count toward the request: 3 over capacity with 2 expired leaves 1 to
        // pick. Below zero, none is picked.
        toReleaseCount -= static_cast<int>(chosen.size());
    }
    // Over capacity: the lowest priority first, then the least recently used.
    std::stable_sort(candidates.begin(), candidates.end(), [](const ObjectBase* a, const ObjectBase* b) {
        return a->Priority != b->Priority ? a->Priority < b->Priority : a->LastUseTime < b->LastUseTime;
    });
    for (size_t i = 0; i < candidates.size() && toReleaseCount > 0; ++i, --toReleaseCount)
        chosen.push_back(candidates[i]);
    for (ObjectBase* o : chosen) ReleaseObject(o->Target);
}

void ObjectPoolBase::Release() { ReleaseCandidates(Count() - m_Capacity, true); }

void ObjectPoolBase::Release(int toReleaseCount) { ReleaseCandidates(std::max(0, toReleaseCount), true); }

// The full count is at least the number of candidates, so all of them go whatever their age.
void ObjectPoolBase::ReleaseAllUnused() { ReleaseCandidates(Count(), false); }

void ObjectPoolBase::Update(float elapse) {
    m_Now += elapse;
    m_AutoReleaseTime += elapse;
    if (m_AutoReleaseTime < AutoReleaseInterval) return;
    m_AutoReleaseTime = 0;
    Release();
}

void ObjectPoolBase::Shutdown() {
    // Moved out first, so Release callbacks see an empty pool. Spawned and locked objects are
    // released too, and the slots' names pointers are dead once m_Names is cleared.
    auto objects = std::move(m_Objects);
    m_Objects.clear();
    m_Index.clear();
    m_Names.clear();
    for (auto& s : objects) s.obj->Release(true);
}

// ---------------------------------------------------------------------------------------------

ObjectPoolBase* ObjectPoolComponent::GetObjectPool(const std::string& name) const {
    auto it = m_Pools.find(name);
    return it == m_Pools.end() ? nullptr : it->second.get();
}

std::vector<ObjectPoolBase*> ObjectPoolComponent::GetAllObjectPools() const {
    std::vector<ObjectPoolBase*> out;
    for (auto& [n, p] : m_Pools) out.push_back(p.get());
    return out;
}

void ObjectPoolComponent::CheckNewName(const std::string& name) const {
    if (m_Pools.contains(name)) throw std::invalid_argument("Already exist object pool '" + name + "'.");
}

bool ObjectPoolComponent::DestroyObjectPool(const std::string& name) {
    auto it = m_Pools.find(name);
    if (it == m_Pools.end()) return false;
    // The pool leaves the map and the version changes before its objects are released.
    auto pool = std::move(it->second);
    m_Pools.erase(it);
    ++m_PoolsVersion;
    pool->Shutdown();
    return true;
}

std::vector<ObjectPoolBase*> ObjectPoolComponent::ByPriority() const {
    auto pools = GetAllObjectPools();
    std::stable_sort(pools.begin(), pools.end(),
                     [](const ObjectPoolBase* a, const ObjectPoolBase* b) { return a->Priority < b->Priority; });
    return pools;
}

void ObjectPoolComponent::Release() {
    for (auto* p : ByPriority()) p->Release();
}

void ObjectPoolComponent::ReleaseAllUnused() {
    for (auto* p : ByPriority()) p->ReleaseAllUnused();
}

void ObjectPoolComponent::Update() {
    for (auto& [n, p] : m_Pools) p->Update(Engine::Time::unscaledDeltaTime);
}

void ObjectPoolComponent::OnDestroy() {
    auto pools = std::move(m_Pools);
    m_Pools.clear();
    ++m_PoolsVersion;
    for (auto& [n, p] : pools) p->Shutdown();
    FrameworkComponent::OnDestroy();
}

}  // namespace Vesk::Framework
