#pragma once
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/ReferencePool.h"
#include "net/ByteBuf.h"
#include "net/Kcp.h"
#include "net/KcpScheduler.h"
#include "net/Output.h"

namespace Vesk {

// A KCP session bound to one UDP socket: received datagrams go into the engine, the engine's
// datagrams go out on the socket, messages handed to Send go into the engine, and Update drives
// the engine's clock.
//
// Threads: the caller configures, connects and calls Send; receive completions run on the
// session's own I/O thread, or on the scheduler's thread for a session on a shared KcpScheduler;
// Update runs on the session thread or the scheduler's thread (see KcpClient). LOCK guards
// `received`, SEND_LOCK guards `sendList`; neither is held while the other is taken, and neither is
// held while calling out. The engine is touched only by the thread running Update once the
// session runs (configure before starting).
class KcpOnUdp : public Output, protected KcpScheduler::Task {
public:
    static constexpr uint32_t DefaultConv = 121106;
    // The framework's network error codes used by the session.
    static constexpr int SendError = 4;
    static constexpr int ReceiveError = 5;

    KcpOnUdp();
    explicit KcpOnUdp(uint16_t port);
    // On a shared scheduler's I/O context and thread instead of threads of its own (null: own).
    KcpOnUdp(uint16_t port, std::shared_ptr<KcpScheduler> scheduler);
    ~KcpOnUdp() override;
    KcpOnUdp(const KcpOnUdp&) = delete;
    KcpOnUdp& operator=(const KcpOnUdp&) = delete;

    // Stored; they reach the engine at connect.
    void NoDelay(int32_t nodelay, int32_t interval, int32_t resend, int32_t nc);
    void WndSize(int32_t sndwnd, int32_t rcvwnd);
    void SetMtu(int32_t mtu);
    // Act on the engine at once. Connecting sets the minimum RTO again (30 with no-delay, else 100),
    // so a different minimum has to be set after ConnectAddres.
    void SetMinRto(int32_t minrto);
    void SetConv(uint32_t conv);
    void SetStream(bool stream);
    bool IsStream() const;
    // Receive-silence limit in milliseconds; 0 = none.
    void Timeout(int64_t ms);
    // Flush the engine as soon as new messages are queued instead of at its next flush point:
    // lower latency for more, smaller datagrams. Off by default; any thread, any time.
    void FlushOnSend(bool on) { flushOnSend = on; }
    bool FlushOnSend() const { return flushOnSend.load(); }
    // The scheduler the session runs on; null for threads of its own.
    const std::shared_ptr<KcpScheduler>& Scheduler() const { return m_Scheduler; }

    // Applies the stored settings, connects the socket, raises HandleConnected and starts
    // receiving. Failures are reported through HandleException with ReceiveError.
    void ConnectAddres(const boost::asio::ip::address& address, uint16_t port);
    // `host` must be a numeric IPv4 or IPv6 address.
    void Connect(const std::string& host, int port);

    // Hands one message over (any thread); returns at once. The buffer now belongs to the session.
    void Send(Framework::PoolRef<ByteBuf> content);
    // The same for bytes, copied into a pooled buffer.
    void Send(std::span<const uint8_t> bytes);
    // One turn of the session: feed received datagrams, deliver complete messages, queue new
    // messages, update the engine when due or when work arrived, check the silence timeout. The
    // engine is also flushed at once when acknowledgements moved its send window, when Check says
    // a retransmission is due, and after new messages with FlushOnSend.
    void Update();
    // Sends the datagram's readable bytes on the socket (the engine's sink).
    void output(Framework::PoolRef<ByteBuf> msg, Kcp& kcp, void* user) override;

    // The local port the socket is bound to (0 if binding failed).
    uint16_t LocalPort() const;
    // The engine. Only before the session runs or from the session thread.
    Kcp& GetKcp() { return kcp; }
    const Kcp& GetKcp() const { return kcp; }
    bool NeedUpdate() const { return needUpdate.load(); }

protected:
    virtual void HandleConnected() = 0;
    // The handler takes ownership of the message.
    virtual void HandleReceive(Framework::PoolRef<ByteBuf> bb) = 0;
    virtual void HandleException(int code, const std::exception& ex) = 0;
    virtual void HandleTimeout() = 0;
    virtual void HandleClosed() = 0;

    // Sets needUpdate and wakes a thread waiting in WaitForWork (or the scheduler).
    void NotifyWork();
    // When the next turn is due on the steady clock: the engine's Check time, at most 10 ms
    // after `start`. The session thread's wait.
    std::chrono::steady_clock::time_point NextTurnTime(std::chrono::steady_clock::time_point start) const;
    // The same for a scheduler: the engine's Check time, or (an idle engine) only the
    // receive-silence timeout; nothing: wait for new work.
    std::optional<uint32_t> NextTurnAt(uint32_t now);
    // Waits until `deadline`, or until work arrives or `stop` holds (checked on every wake-up).
    template <class Stop>
    void WaitForWork(std::chrono::steady_clock::time_point deadline, Stop stop) {
        std::unique_lock lock(m_WakeMutex);
        m_Wake.wait_until(lock, deadline, [&] { return needUpdate.load() || stop(); });
    }
    // Closes the socket and ends the I/O thread; idempotent. Not from the I/O thread.
    void CloseSocket();

    static uint32_t NowMs();

    std::shared_ptr<KcpScheduler> m_Scheduler;
    std::unique_ptr<boost::asio::io_context> m_OwnIo;  // without a scheduler
    boost::asio::io_context& m_Io;
    boost::asio::ip::udp::socket client;
    Kcp kcp;
    boost::asio::ip::udp::endpoint serverAddr;
    std::mutex LOCK;
    std::mutex SEND_LOCK;
    std::vector<Framework::PoolRef<ByteBuf>> received;
    std::vector<Framework::PoolRef<ByteBuf>> sendList;
    int32_t nodelay = 0, interval = 100, resend = 0, nc = 0;
    int32_t sndwnd = 32, rcvwnd = 32;
    int32_t mtu = 1400;
    std::atomic<bool> needUpdate{false};
    std::atomic<int64_t> timeout{0};
    std::atomic<bool> flushOnSend{false};
    std::optional<std::chrono::steady_clock::time_point> lastTime;  // guarded by LOCK
    boost::asio::ip::udp::endpoint curAddr;                         // guarded by LOCK

private:
    void Bind(const boost::asio::ip::udp& protocol, uint16_t port);
    void StartReceive();
    void OnReceived(const boost::system::error_code& ec, size_t bytes);
    void OnReadable(const boost::system::error_code& ec);
    // Whether a receive completion ends receiving: the session closes, or it failed (reported).
    bool ReceiveEnded(const boost::system::error_code& ec);
    void Queue(std::span<const uint8_t> datagram);
    void CloseSocketHere();

    uint16_t m_Port = 0;
    boost::system::error_code m_BindError;
    std::atomic<bool> m_Connected{false};
    int m_Fd = -1;  // published by m_Connected
    std::atomic<bool> m_Closing{false};
    // Receive completions still queued on a shared I/O context after the close must not touch us.
    std::shared_ptr<std::atomic<bool>> m_ReceiveAlive = std::make_shared<std::atomic<bool>>(true);
    std::thread m_IoThread;
    std::vector<uint8_t> m_RecvBuffer;  // own threads only: a shared scheduler lends its buffer
    boost::asio::ip::udp::endpoint m_RecvFrom;
    std::vector<Framework::PoolRef<ByteBuf>> m_Incoming;  // session thread only
    std::vector<Framework::PoolRef<ByteBuf>> m_Outgoing;  // session thread only
    bool m_EverUpdated = false;
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
};

}  // namespace Vesk
