#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/Packet.h"

namespace Vesk::Framework {

// The receive queue of a channel: Fire() from any thread, Update() on the main thread hands
// every queued packet to the one handler of its packet-type id (or the default handler), then
// returns it to its pool.
class PacketPool {
public:
    using DefaultHandler = std::function<void(const Sender&, Packet&)>;

    // False (and nothing changes) when `id` already has a handler.
    bool Subscribe(std::shared_ptr<IPacketHandler> handler);
    void SetDefaultHandler(DefaultHandler handler);

    void Fire(Sender sender, PoolRef<Packet> packet);
    void Update();
    // Drops every queued packet.
    void Clear();
    // Drops queued packets and every handler.
    void Shutdown();
    size_t QueuedCount() const;

private:
    mutable std::mutex m_QueueMutex;
    std::vector<std::pair<Sender, PoolRef<Packet>>> m_Queue;
    std::vector<std::pair<Sender, PoolRef<Packet>>> m_Batch;  // kept to reuse its capacity
    std::map<int, std::shared_ptr<IPacketHandler>> m_Handlers;
    DefaultHandler m_Default;
};

}  // namespace Vesk::Framework
