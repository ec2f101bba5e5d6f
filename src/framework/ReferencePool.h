#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Vesk::Framework {

class ReferenceCollection;

// A record that can be recycled: Clear() resets it before it goes back to its pool.
class IReference {
public:
    virtual ~IReference() = default;
    virtual void Clear() = 0;

private:
    friend class ReferenceCollection;
    friend class ReferencePool;
    ReferenceCollection* m_Pool = nullptr;
};

// The free list of one record type. Thread-safe.
class ReferenceCollection {
public:
    size_t UnusedCount() const;
    size_t UsingCount() const;
    size_t AddCount() const;
    void RemoveAll();

    template <class T>
    T* Take() {
        {
            std::lock_guard lock(m_Mutex);
            ++m_Using;
            ++m_Acquired;
            if (!m_Free.empty()) {
                IReference* r = m_Free.back().release();
                m_Free.pop_back();
                return static_cast<T*>(r);
            }
            ++m_Added;
        }
        T* t = new T();
        static_cast<IReference*>(t)->m_Pool = this;
        return t;
    }
    void Give(IReference* r);

private:
    mutable std::mutex m_Mutex;
    std::vector<std::unique_ptr<IReference>> m_Free;
    size_t m_Using = 0, m_Acquired = 0, m_Added = 0;
};

// Returns a record to its pool (after Clear) when the owning handle goes away.
struct ReferenceReleaser {
    void operator()(IReference* r) const;
};

template <class T>
using PoolRef = std::unique_ptr<T, ReferenceReleaser>;

// Per-type pools of reusable records, the recycling point for events, packets and buffers.
class ReferencePool {
public:
    template <class T>
    static PoolRef<T> Acquire() {
        static_assert(std::is_base_of_v<IReference, T>);
        return PoolRef<T>(Collection<T>().template Take<T>());
    }

    // Clear() and back to the free list; records not made by Acquire are deleted.
    static void Release(IReference* r);

    template <class T>
    static ReferenceCollection& Collection() {
        static ReferenceCollection s_Collection;
        return s_Collection;
    }
};

// Moves a pooled handle to one of its base type without losing the way back to the pool.
template <class Base, class T>
PoolRef<Base> PoolCast(PoolRef<T>&& p) {
    return PoolRef<Base>(static_cast<Base*>(p.release()));
}

}  // namespace Vesk::Framework
