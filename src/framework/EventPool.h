#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "framework/GameEventArgs.h"

namespace Vesk::Framework {

// A subscriber. Two handlers are equal when they share a key (for example the identity of the
// Lua function behind them); handlers made without a key get a unique one.
class EventHandler {
public:
    using Fn = std::function<void(const Sender& sender, GameEventArgs& e)>;

    EventHandler() = default;
    EventHandler(Fn fn, const void* key = nullptr);

    void operator()(const Sender& sender, GameEventArgs& e) const { m_Fn(sender, e); }
    bool operator==(const EventHandler& other) const { return m_Key == other.m_Key; }
    explicit operator bool() const { return static_cast<bool>(m_Fn); }
    const void* Key() const { return m_Key; }

private:
    Fn m_Fn;
    const void* m_Key = nullptr;
};

// Queued dispatcher: Fire() posts (from any thread) for delivery at the next Update() on the
// main thread; FireNow() delivers at once. A record goes back to its pool after delivery.
class EventPool {
public:
    size_t Count(int id) const;
    bool Check(int id, const EventHandler& handler) const;
    // Adds the handler unless an equal one is already subscribed to `id`.
    void Subscribe(int id, const EventHandler& handler);
    // Removes an equal handler; unknown ids and handlers are ignored.
    void Unsubscribe(int id, const EventHandler& handler);
    void SetDefaultHandler(EventHandler handler) { m_Default = std::move(handler); }

    void Fire(Sender sender, PoolRef<GameEventArgs> e);
    void FireNow(const Sender& sender, PoolRef<GameEventArgs> e);
    template <class T>
    void Fire(Sender sender, PoolRef<T>&& e) {
        Fire(std::move(sender), PoolCast<GameEventArgs>(std::move(e)));
    }
    template <class T>
    void FireNow(const Sender& sender, PoolRef<T>&& e) {
        FireNow(sender, PoolCast<GameEventArgs>(std::move(e)));
    }

    void Update();
    void Shutdown();
    size_t QueuedCount() const;

private:
    void Dispatch(const Sender& sender, GameEventArgs& e);

    std::map<int, std::vector<EventHandler>> m_Handlers;
    EventHandler m_Default;
    mutable std::mutex m_QueueMutex;
    std::vector<std::pair<Sender, PoolRef<GameEventArgs>>> m_Queue;
};

}  // namespace Vesk::Framework
