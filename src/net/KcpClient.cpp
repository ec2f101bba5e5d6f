/*
 * Drives a session's turns, either in a loop on its own thread or as a task on a shared scheduler.
 * Both ways call Update, turn an exception into HandleException and close the socket once the
 * running flag is down. Stop lowers that flag and notifies; Terminate lowers it silently.
 */
#include "net/KcpClient.h"

#include "framework/Log.h"

namespace Vesk {

using Framework::Log;

KcpClient::KcpClient() : KcpOnUdp() {}
KcpClient::KcpClient(uint16_t port) : KcpOnUdp(port) {}
KcpClient::KcpClient(uint16_t port, std::shared_ptr<KcpScheduler> scheduler) : KcpOnUdp(port, std::move(scheduler)) {}

KcpClient::~KcpClient() { Terminate(); }

void KcpClient::Start() {
    std::lock_guard lock(m_ThreadMutex);
    if (running.load()) return;
    if (m_Started || m_Failed.load()) {
        Log::Warning("A stopped or failed KCP session cannot be started; make a new one");
        return;
    }
    m_Started = true;
    // Raised before the thread or scheduler gets the session; otherwise the first turn could find
    // it false and close the socket at once.
    running = true;
    if (m_Scheduler)
        m_Scheduler->Add(*this);
    else
        m_Thread = std::thread([this] { run(); });
}

void KcpClient::Stop() {
    // The exchange lets one caller through, so HandleClosed is raised once even when a failure and
    // an outside Stop meet.
    if (!running.exchange(false)) return;
    Wake();
    HandleClosed();
}

void KcpClient::HandleException(int, const std::exception&) {
    // Stop does nothing before Start, so this flag is what makes a later Start refuse a session
    // that failed while connecting.
    m_Failed = true;
    Stop();
}
void KcpClient::HandleTimeout() {
    m_Failed = true;
    Stop();
}

void KcpClient::Wake() {
    // Taking the wait's mutex orders the cleared flag before the waiter's next predicate check.
    NotifyWork();
}

void KcpClient::run() {
    using clock = std::chrono::steady_clock;
    while (running.load()) {
        const auto start = clock::now();
        try {
            Update();
        } catch (const std::exception& e) {
            HandleException(ReceiveError, e);
        }
        if (!running.load()) break;
        if (NeedUpdate()) continue;
        WaitForWork(NextTurnTime(start), [this] { return !running.load(); });
    }
    CloseSocket();
}

KcpScheduler::Task::Next KcpClient::Turn(uint32_t now) {
    if (running.load()) {
        try {
            Update();
        } catch (const std::exception& e) {
            HandleException(ReceiveError, e);
        }
    }
    if (!running.load()) {
        CloseSocket();
        return {true, std::nullopt};
    }
    return {false, NextTurnAt(now)};
}

// May run twice, from a derived destructor and then from this class's; the second call finds no
// thread left to join.
void KcpClient::Terminate() {
    std::lock_guard lock(m_ThreadMutex);
    running = false;
    if (m_Scheduler) {
        if (m_Scheduler->OnThread()) Log::Error("KCP session destroyed from its scheduler's thread");
        m_Scheduler->Remove(*this);
        CloseSocket();
        return;
    }
    Wake();
    if (m_Thread.joinable()) {
        if (m_Thread.get_id() == std::this_thread::get_id()) {
            Log::Error("KCP session destroyed from its own thread");
            m_Thread.detach();
            return;
        }
        m_Thread.join();
    }
    CloseSocket();
}

}  // namespace Vesk
