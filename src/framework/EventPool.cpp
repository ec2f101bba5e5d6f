/*
 * Delivers event records to the handlers subscribed to their id, or to the default handler when
 * there are none. Fire queues under a mutex and Update drains the queue through Dispatch, which
 * FireNow calls directly. The mutex covers only the queue; the handler map is read and changed
 * without a lock.
 */
#include "framework/EventPool.h"

#include <algorithm>
#include <atomic>

#include "framework/Log.h"

namespace Vesk::Framework {

EventHandler::EventHandler(Fn fn, const void* key) : m_Fn(std::move(fn)), m_Key(key) {
    if (!m_Key) {
        // A unique address-sized key per handler made without one.
        static std::atomic<uintptr_t> s_Next{1};
        // Keys run 1, 3, 5 and so on: odd, so they differ from the address of any object aligned
        // to two or more bytes.
        m_Key = reinterpret_cast<const void*>(s_Next.fetch_add(2));
    }
}

size_t EventPool::Count(int id) const {
    auto it = m_Handlers.find(id);
    return it == m_Handlers.end() ? 0 : it->second.size();
}

bool EventPool::Check(int id, const EventHandler& handler) const {
    auto it = m_Handlers.find(id);
    return it != m_Handlers.end() && std::find(it->second.begin(), it->second.end(), handler) != it->second.end();
}

void EventPool::Subscribe(int id, const EventHandler& handler) {
    if (!handler) return;
    auto& list = m_Handlers[id];
    if (std::find(list.begin(), list.end(), handler) != list.end()) return;
    list.push_back(handler);
}

void EventPool::Unsubscribe(int id, const EventHandler& handler) {
    auto it = m_Handlers.find(id);
    if (it == m_Handlers.end()) return;
    auto& list = it->second;
    auto h = std::find(list.begin(), list.end(), handler);
    if (h != list.end()) list.erase(h);
    if (list.empty()) m_Handlers.erase(it);
}

void EventPool::Fire(Sender sender, PoolRef<GameEventArgs> e) {
    if (!e) return;
    std::lock_guard lock(m_QueueMutex);
    m_Queue.emplace_back(std::move(sender), std::move(e));
}

void EventPool::FireNow(const Sender& sender, PoolRef<GameEventArgs> e) {
    if (!e) return;
    Dispatch(sender, *e);
}

void EventPool::Dispatch(const Sender& sender, GameEventArgs& e) {
    auto it = m_Handlers.find(e.Id());
    if (it == m_Handlers.end() || it->second.empty()) {
        if (m_Default) m_Default(sender, e);
        return;
    }
    // Handlers may subscribe or unsubscribe while we deliver: walk a copy.
    auto handlers = it->second;
    // Because of the copy, a handler removed by an earlier one during this delivery is still
    // called this time.
    for (auto& h : handlers) h(sender, e);
}

void EventPool::Update() {
    std::vector<std::pair<Sender, PoolRef<GameEventArgs>>> batch;
    {
        std::lock_guard lock(m_QueueMutex);
        // Taking the whole queue frees the mutex before handlers run, so a handler can call Fire
        // without deadlock; its event waits for the next Update.
        batch.swap(m_Queue);
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        try {
            Dispatch(batch[i].first, *batch[i].second);
        } catch (...) {
            // Undelivered events of this batch go first in the next update.
            std::lock_guard lock(m_QueueMutex);
            // If B throws in a batch A, B, C while D was fired meanwhile, the queue becomes C, D.
            // B is not retried.
            std::vector<std::pair<Sender, PoolRef<GameEventArgs>>> rest;
            for (size_t j = i + 1; j < batch.size(); ++j) rest.push_back(std::move(batch[j]));
            for (auto& q : m_Queue) rest.push_back(std::move(q));
            m_Queue = std::move(rest);
            throw;
        }
    }
}

void EventPool::Shutdown() {
    std::lock_guard lock(m_QueueMutex);
    m_Queue.clear();
    m_Handlers.clear();
    m_Default = {};
}

size_t EventPool::QueuedCount() const {
    std::lock_guard lock(m_QueueMutex);
    return m_Queue.size();
}

}  // namespace Vesk::Framework
