#pragma once
#include <cstddef>
#include <utility>
#include <vector>

namespace Vesk {

// A growable circular queue in one contiguous array. Unlike std::deque it stops allocating once it
// has reached its working size, which keeps the KCP engine's steady state allocation-free.
// Removed slots are reset to T{} so owned resources are released at once.
template <class T>
class RingQueue {
public:
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }

    T& operator[](size_t i) { return m_Items[(m_Head + i) & m_Mask]; }
    const T& operator[](size_t i) const { return m_Items[(m_Head + i) & m_Mask]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[m_Size - 1]; }
    const T& back() const { return (*this)[m_Size - 1]; }

    void push_back(T&& value) {
        if (m_Size == m_Items.size()) Grow();
        (*this)[m_Size++] = std::move(value);
    }
    void pop_front() {
        front() = T{};
        m_Head = (m_Head + 1) & m_Mask;
        --m_Size;
    }
    // Removes the element at `i`, closing the gap.
    void erase(size_t i) {
        for (size_t k = i; k + 1 < m_Size; ++k) (*this)[k] = std::move((*this)[k + 1]);
        back() = T{};
        --m_Size;
    }
    // Inserts before position `i` (i == size() appends).
    void insert(size_t i, T&& value) {
        push_back(T{});
        for (size_t k = m_Size - 1; k > i; --k) (*this)[k] = std::move((*this)[k - 1]);
        (*this)[i] = std::move(value);
    }
    void clear() {
        while (!empty()) pop_front();
        m_Head = 0;
    }

    template <class Q, class V>
    class Iter {
    public:
        Iter(Q* q, size_t i) : m_Q(q), m_I(i) {}
        V& operator*() const { return (*m_Q)[m_I]; }
        V* operator->() const { return &(*m_Q)[m_I]; }
        Iter& operator++() {
            ++m_I;
            return *this;
        }
        bool operator!=(const Iter& o) const { return m_I != o.m_I; }
        bool operator==(const Iter& o) const { return m_I == o.m_I; }

    private:
        Q* m_Q;
        size_t m_I;
    };
    using iterator = Iter<RingQueue, T>;
    using const_iterator = Iter<const RingQueue, const T>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, m_Size}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_Size}; }

private:
    void Grow() {
        std::vector<T> grown(m_Items.empty() ? 16 : m_Items.size() * 2);
        for (size_t i = 0; i < m_Size; ++i) grown[i] = std::move((*this)[i]);
        m_Items = std::move(grown);
        m_Head = 0;
        m_Mask = m_Items.size() - 1;
    }

    std::vector<T> m_Items;
    size_t m_Head = 0;
    size_t m_Size = 0;
    size_t m_Mask = 0;
};

}  // namespace Vesk
