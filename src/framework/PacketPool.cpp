/*
 * Holds received packets in a locked queue until Update hands them to their handlers. Update swaps
 * the queue into m_Batch and works without the lock, so a handler may call Fire; that packet waits
 * for the next Update. The handler map has no lock, so Subscribe and Update belong on one thread.
 */
#include "framework/PacketPool.h"

#include "framework/Log.h"

namespace Vesk::Framework {

bool PacketPool::Subscribe(std::shared_ptr<IPacketHandler> handler) {
    if (!handler) return false;
    int id = handler->Id();
    if (m_Handlers.contains(id)) return false;
    m_Handlers.emplace(id, std::move(handler));
    return true;
}

void PacketPool::SetDefaultHandler(DefaultHandler handler) { m_Default = std::move(handler); }

void PacketPool::Fire(Sender sender, PoolRef<Packet> packet) {
    if (!packet) return;
    std::lock_guard lock(m_QueueMutex);
    m_Queue.emplace_back(std::move(sender), std::move(packet));
}

void PacketPool::Update() {
    {
        std::lock_guard lock(m_QueueMutex);
        if (m_Queue.empty()) return;
        m_Batch.swap(m_Queue);
    }
    size_t i = 0;
    try {
        for (; i < m_Batch.size(); ++i) {
            auto& [sender, packet] = m_Batch[i];
            auto it = m_Handlers.find(packet->Id());
            if (it != m_Handlers.end())
                it->second->Handle(sender, *packet);
            else if (m_Default)
                m_Default(sender, *packet);
            // Released right after its turn, handled or not, so a handler must not keep the
            // reference.
            packet.reset();
        }
    } catch (...) {
        // The failing packet is consumed; the rest go first in the next update.
        std::lock_guard lock(m_QueueMutex);
        std::vector<std::pair<Sender, PoolRef<Packet>>> rest;
        // If index 2 of 5 throws, 3 and 4 go back ahead of packets fired meanwhile.
        for (size_t j = i + 1; j < m_Batch.size(); ++j) rest.push_back(std::move(m_Batch[j]));
        for (auto& q : m_Queue) rest.push_back(std::move(q));
        m_Queue = std::move(rest);
        m_Batch.clear();
        throw;
    }
    m_Batch.clear();
}

void PacketPool::Clear() {
    // Declared before the lock, so the packets are released after the mutex is unlocked.
    std::vector<std::pair<Sender, PoolRef<Packet>>> dropped;
    std::lock_guard lock(m_QueueMutex);
    dropped.swap(m_Queue);
}

void PacketPool::Shutdown() {
    Clear();
    m_Handlers.clear();
    m_Default = {};
}

size_t PacketPool::QueuedCount() const {
    std::lock_guard lock(m_QueueMutex);
    return m_Queue.size();
}

}  // namespace Vesk::Framework
