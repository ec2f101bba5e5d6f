/*
 * Keeps cleared records for reuse and counts those handed out.
 */
#include "framework/ReferencePool.h"

namespace Vesk::Framework {

size_t ReferenceCollection::UnusedCount() const {
    std::lock_guard lock(m_Mutex);
    return m_Free.size();
}
size_t ReferenceCollection::UsingCount() const {
    std::lock_guard lock(m_Mutex);
    return m_Using;
}
size_t ReferenceCollection::AddCount() const {
    std::lock_guard lock(m_Mutex);
    return m_Added;
}

// Frees idle records only; those in use still come back to the list later.
void ReferenceCollection::RemoveAll() {
    std::lock_guard lock(m_Mutex);
    m_Free.clear();
}

void ReferenceCollection::Give(IReference* r) {
    std::lock_guard lock(m_Mutex);
    if (m_Using > 0) --m_Using;
    m_Free.emplace_back(r);
}

void ReferencePool::Release(IReference* r) {
    if (!r) return;
    // Clear runs before Give, because another thread may take the record as soon as it is on the
    // free list.
    r->Clear();
    if (r->m_Pool)
        r->m_Pool->Give(r);
    else
        delete r;
}

void ReferenceReleaser::operator()(IReference* r) const { ReferencePool::Release(r); }

}  // namespace Vesk::Framework
