#pragma once
#include <atomic>
#include <mutex>
#include <thread>

#include "net/KcpOnUdp.h"

namespace Vesk {

// A KCP session on a background thread of its own: one session turn when the engine's schedule
// (Check) is due and at least every 10 ms, and at once when a datagram arrives or a message is
// handed to Send. A failure or a receive-silence timeout stops the session; when the thread ends
// it closes the socket. A stopped session is not started again: make a new one for the next
// connection.
//
// Given a KcpScheduler, the session runs its turns there instead, with no thread of its own.
//
// Destroy a session from a thread other than its own (not from inside its notifications); the
// destructor ends the thread and closes the socket without raising HandleClosed.
class KcpClient : public KcpOnUdp {
public:
    KcpClient();
    explicit KcpClient(uint16_t port);
    KcpClient(uint16_t port, std::shared_ptr<KcpScheduler> scheduler);
    ~KcpClient() override;

    // Starts the session thread; nothing if it runs, has run before or has already failed (for
    // example in ConnectAddres).
    void Start();
    // Ends the session thread and raises HandleClosed; nothing if not running. Any thread.
    void Stop();
    bool IsRunning() const { return running.load(); }

protected:
    void HandleException(int code, const std::exception& ex) override;
    void HandleTimeout() override;
    void HandleClosed() override {}

    // Ends the thread and closes the socket without notifications; for destructors.
    void Terminate();

    std::atomic<bool> running{false};

private:
    void run();
    Next Turn(uint32_t now) override;
    void Wake();

    std::mutex m_ThreadMutex;  // Start against Terminate
    std::thread m_Thread;
    bool m_Started = false;
    std::atomic<bool> m_Failed{false};
};

}  // namespace Vesk
