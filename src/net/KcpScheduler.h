#pragma once
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Vesk {

// One thread (and one Asio I/O context) that drives many KCP sessions, for a process that runs
// many of them: the development server, or a bot or load test of many clients. A session runs a
// turn when its engine's schedule (`Check`) is due, kept in one timer queue, or at once when it is
// woken for new work; a session with nothing to do is left alone until woken. The sockets of the
// sessions live on the same I/O context, so their receive completions run on the same thread and
// an idle session costs nothing.
//
// A game client keeps the threads of its own session (KcpClient) unless told otherwise.
class KcpScheduler {
public:
    // What the scheduler drives. Every turn runs on the scheduler's thread.
    class Task {
    public:
        struct Next {
            bool done = false;           // the task is finished: forget it
            std::optional<uint32_t> at;  // next turn (millisecond clock); nothing: wait for a wake
        };
        virtual ~Task() = default;
        // One turn at `now`, the 32-bit millisecond clock (NowMs).
        virtual Next Turn(uint32_t now) = 0;

    private:
        friend class KcpScheduler;
        uint64_t m_Id = 0;
        std::atomic<bool> m_WakePosted{false};
    };

    // With an I/O context and a thread of its own.
    KcpScheduler();
    // On `io`, which the caller runs (one thread). Destroy it on that thread or once `io` stopped.
    explicit KcpScheduler(boost::asio::io_context& io);
    ~KcpScheduler();
    KcpScheduler(const KcpScheduler&) = delete;
    KcpScheduler& operator=(const KcpScheduler&) = delete;

    // The process's scheduler for client sessions: made on first use, kept while a session uses it.
    static std::shared_ptr<KcpScheduler> Shared();

    boost::asio::io_context& Io() { return m_Io; }
    bool OnThread() const;
    // The 32-bit millisecond clock of the sessions (steady time).
    static uint32_t NowMs();

    // Starts driving `task` (any thread): its first turn comes at once. The task must stay alive
    // until Remove has returned or its turn said it is done.
    void Add(Task& task);
    // Stops driving `task` (any thread): once this returns, no turn of it runs or will run. From
    // inside the task's own turn it takes effect when the turn ends.
    void Remove(Task& task);
    // A turn of `task` as soon as possible (any thread); wakes coalesce.
    void Wake(Task& task);
    // On the scheduler's thread only: runs a turn of `task` now.
    void TurnNow(Task& task);
    // Runs `fn` on the scheduler's thread and waits for it; runs it at once when already there.
    void RunAndWait(const std::function<void()>& fn);

    // A receive buffer for the sessions' sockets, shared since all of them read on this thread.
    // Scheduler thread only.
    std::vector<uint8_t>& ReceiveBuffer() { return m_ReceiveBuffer; }

    // Number of tasks driven; for diagnostics and tests.
    size_t TaskCount() const { return m_Count.load(); }

private:
    struct Entry {
        Task* task = nullptr;
        uint64_t generation = 0;  // bumped by every turn: older queue entries are stale
    };
    struct Due {
        int64_t at;  // steady milliseconds
        uint64_t id;
        uint64_t generation;
        bool operator>(const Due& o) const { return at > o.at; }
    };

    void Run(Entry& entry, uint64_t id);
    void Forget(uint64_t id);
    void PostTurn(uint64_t id);
    void Arm();
    void OnTimer();
    static int64_t SteadyMs();

    std::unique_ptr<boost::asio::io_context> m_OwnIo;
    boost::asio::io_context& m_Io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_Guard;
    boost::asio::steady_timer m_Timer;
    std::shared_ptr<std::atomic<bool>> m_Alive;  // guards work posted to an io that outlives us
    std::atomic<uint64_t> m_LastId{0};
    std::atomic<size_t> m_Count{0};
    // Scheduler thread only.
    std::unordered_map<uint64_t, Entry> m_Tasks;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> m_Queue;
    std::optional<int64_t> m_ArmedAt;
    std::vector<uint8_t> m_ReceiveBuffer = std::vector<uint8_t>(65536);
    uint64_t m_Running = 0;  // the task whose turn runs now
    bool m_RemoveRunning = false;
    std::thread m_Thread;
};

}  // namespace Vesk
