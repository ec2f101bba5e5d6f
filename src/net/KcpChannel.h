#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/ReferencePool.h"
#include "net/ByteBuf.h"
#include "net/KcpClient.h"

namespace Vesk {

// A subscribable notification. Subscribe returns a token for Unsubscribe. Safe to subscribe,
// unsubscribe and raise from different threads; a handler removed while a raise is under way may
// still be called by that raise.
template <class... Args>
class KcpEvent {
public:
    using Handler = std::function<void(Args...)>;
    using Token = uint64_t;

    Token Subscribe(Handler handler) {
        if (!handler) return 0;
        std::lock_guard lock(m_Mutex);
        auto next = std::make_shared<List>(m_Handlers ? *m_Handlers : List{});
        next->emplace_back(++m_LastToken, std::move(handler));
        m_Handlers = std::move(next);
        return m_LastToken;
    }
    bool Unsubscribe(Token token) {
        std::lock_guard lock(m_Mutex);
        if (!m_Handlers) return false;
        auto next = std::make_shared<List>();
        for (const auto& entry : *m_Handlers)
            if (entry.first != token) next->push_back(entry);
        bool removed = next->size() != m_Handlers->size();
        m_Handlers = next->empty() ? nullptr : std::move(next);
        return removed;
    }
    bool HasSubscribers() const {
        std::lock_guard lock(m_Mutex);
        return m_Handlers != nullptr;
    }
    // Calls every handler in subscription order, outside the lock.
    void Raise(Args... args) const {
        std::shared_ptr<const List> handlers;
        {
            std::lock_guard lock(m_Mutex);
            handlers = m_Handlers;
        }
        if (!handlers) return;
        for (const auto& entry : *handlers) entry.second(args...);
    }

private:
    using List = std::vector<std::pair<Token, Handler>>;
    mutable std::mutex m_Mutex;
    std::shared_ptr<const List> m_Handlers;
    Token m_LastToken = 0;
};

// A KCP session whose notifications become four events. OnConnected arrives on the connecting
// thread, OnReceive and most OnError on the session thread, a receive failure's OnError on the
// I/O thread, OnClosed on the thread that stops the session.
class KcpChannel : public KcpClient {
public:
    KcpChannel();
    explicit KcpChannel(uint16_t port);
    // Runs on `scheduler` instead of threads of its own (null: own threads).
    KcpChannel(uint16_t port, std::shared_ptr<KcpScheduler> scheduler);
    ~KcpChannel() override;

    KcpEvent<> OnConnected;
    KcpEvent<> OnClosed;
    // One complete message. A handler that keeps the buffer moves it out of the reference; what no
    // handler took goes back to the pool afterwards.
    KcpEvent<Framework::PoolRef<ByteBuf>&> OnReceive;
    // (error code, socket error code or 0, text): 4 send failed, 5 receive failed or "time out".
    KcpEvent<int, int, const std::string&> OnError;

protected:
    void HandleConnected() override;
    void HandleReceive(Framework::PoolRef<ByteBuf> bb) override;
    void HandleException(int code, const std::exception& ex) override;
    void HandleTimeout() override;
    void HandleClosed() override;
};

}  // namespace Vesk
