/*
 * Puts an event pool on the framework's component life cycle by forwarding each call to the pool
 * it owns. Fire leaves a record for a later Update, while FireNow runs the handlers before it
 * returns, on the caller's thread.
 */
#pragma once
#include "framework/EventPool.h"
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's event pool as a component: queued events are delivered in its Update.
class EventComponent : public FrameworkComponent {
public:
    size_t Count(int id) const { return m_Pool.Count(id); }
    bool Check(int id, const EventHandler& h) const { return m_Pool.Check(id, h); }
    void Subscribe(int id, const EventHandler& h) { m_Pool.Subscribe(id, h); }
    void Unsubscribe(int id, const EventHandler& h) { m_Pool.Unsubscribe(id, h); }
    void SetDefaultHandler(EventHandler h) { m_Pool.SetDefaultHandler(std::move(h)); }
    template <class T>
    void Fire(Sender sender, PoolRef<T>&& e) {
        m_Pool.Fire(std::move(sender), std::move(e));
    }
    template <class T>
    void FireNow(const Sender& sender, PoolRef<T>&& e) {
        m_Pool.FireNow(sender, std::move(e));
    }
    EventPool& Pool() { return m_Pool; }

    void Update() override { m_Pool.Update(); }
    void OnDestroy() override {
        // Events still queued are dropped without delivery. The base call then takes the component
        // out of GameEntry's list.
        m_Pool.Shutdown();
        FrameworkComponent::OnDestroy();
    }

private:
    EventPool m_Pool;
};

}  // namespace Vesk::Framework
