/*
 * Drives many tasks from one io_context thread with a single timer. Add, Wake and expired
 * deadlines all lead to Run, which calls the task's Turn and books the time it asks for in
 * m_Queue; Arm sets the timer to the earliest booking and OnTimer runs what has come due. Tasks
 * and queue belong to that thread, so calls from elsewhere are posted to it. Outdated bookings
 * stay queued and are recognised by their generation. Posted turns and timer waits share m_Alive,
 * which turns them into no-ops after destruction.
 */
#include "net/KcpScheduler.h"

#include <boost/asio/post.hpp>
#include <future>
#include <mutex>

#include "framework/Log.h"

namespace Vesk {

namespace asio = boost::asio;
using Framework::Log;

KcpScheduler::KcpScheduler()
    : m_OwnIo(std::make_unique<asio::io_context>(1)), m_Io(*m_OwnIo), m_Timer(m_Io),
      m_Alive(std::make_shared<std::atomic<bool>>(true)) {
    // The guard comes before the thread, since run would return at once on a context without work.
    m_Guard.emplace(m_Io.get_executor());
    m_Thread = std::thread([this] { m_Io.run(); });
}

KcpScheduler::KcpScheduler(asio::io_context& io)
    : m_Io(io), m_Timer(m_Io), m_Alive(std::make_shared<std::atomic<bool>>(true)) {}

KcpScheduler::~KcpScheduler() {
    *m_Alive = false;
    if (m_Thread.joinable()) {
        m_Guard.reset();
        m_Io.stop();
        m_Thread.join();
    }
    m_Timer.cancel();
}

std::shared_ptr<KcpScheduler> KcpScheduler::Shared() {
    static std::mutex s_Mutex;
    // A weak pointer, so the scheduler ends with its last user and a later call creates a new one.
    static std::weak_ptr<KcpScheduler> s_Shared;
    std::lock_guard lock(s_Mutex);
    auto shared = s_Shared.lock();
    if (!shared) {
        shared = std::make_shared<KcpScheduler>();
        s_Shared = shared;
    }
    return shared;
}

bool KcpScheduler::OnThread() const { return m_Io.get_executor().running_in_this_thread(); }

int64_t KcpScheduler::SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t KcpScheduler::NowMs() { return static_cast<uint32_t>(SteadyMs()); }

void KcpScheduler::Add(Task& task) {
    const uint64_t id = ++m_LastId;
    task.m_Id = id;
    task.m_WakePosted = false;
    ++m_Count;
    if (OnThread()) {
        // Known at once, so that a Remove right after it finds it; the first turn follows.
        m_Tasks[id].task = &task;
        task.m_WakePosted = true;
        PostTurn(id);
        return;
    }
    asio::post(m_Io, [this, alive = m_Alive, t = &task, id] {
        if (!*alive) return;
        Entry& entry = m_Tasks[id];
        entry.task = t;
        Run(entry, id);
    });
}

// Off the scheduler's thread this returns only when no turn is running, so the caller may then
// destroy the task. A second call finds id 0 and does nothing.
void KcpScheduler::Remove(Task& task) {
    const uint64_t id = task.m_Id;
    if (id == 0) return;
    task.m_Id = 0;
    RunAndWait([this, id] {
        if (m_Running == id) {
            // Erasing now would destroy the entry that Run still holds by reference; Run forgets
            // it after the turn.
            m_RemoveRunning = true;
            return;
        }
        Forget(id);
    });
}

void KcpScheduler::Wake(Task& task) {
    const uint64_t id = task.m_Id;
    // Several wakes before a turn post just one. PostTurn clears the flag before running, so a
    // wake during the turn earns another.
    if (id == 0 || task.m_WakePosted.exchange(true)) return;
    PostTurn(id);
}

void KcpScheduler::PostTurn(uint64_t id) {
    asio::post(m_Io, [this, alive = m_Alive, id] {
        if (!*alive) return;
        auto it = m_Tasks.find(id);
        if (it == m_Tasks.end()) return;
        it->second.task->m_WakePosted = false;
        Run(it->second, id);
    });
}

// Reads m_Tasks directly, so call it on the scheduler's thread; a task already in its turn is not
// entered again.
void KcpScheduler::TurnNow(Task& task) {
    auto it = m_Tasks.find(task.m_Id);
    if (it != m_Tasks.end() && m_Running != task.m_Id) Run(it->second, task.m_Id);
}

void KcpScheduler::RunAndWait(const std::function<void()>& fn) {
    // Posting and waiting would block forever here: this thread would wait for itself, and a
    // stopped context runs no handlers.
    if (OnThread() || m_Io.stopped()) return fn();
    std::promise<void> done;
    asio::post(m_Io, [&] {
        try {
            fn();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void KcpScheduler::Run(Entry& entry, uint64_t id) {
    // Makes the task's earlier booking stale, so at most one counts.
    ++entry.generation;
    const int64_t steady = SteadyMs();
    const auto now = static_cast<uint32_t>(steady);
    Task::Next next;
    m_Running = id;
    try {
        next = entry.task->Turn(now);
    } catch (const std::exception& e) {
        Log::Error("KCP scheduler: a session turn failed: {0}", e.what());
    }
    m_Running = 0;
    if (m_RemoveRunning || next.done) {
        m_RemoveRunning = false;
        Forget(id);
        return;
    }
    if (!next.at) return;  // parked until woken
    // A task due again at once is asked again in the next millisecond rather than in a loop.
    const int32_t wait = std::max(static_cast<int32_t>(*next.at - now), 1);
    // With now 100, a request for 130 waits 30 ms and one for 98 waits 1. Adding the wait to the
    // 64-bit clock keeps the queue ordered when the 32-bit one wraps.
    m_Queue.push(Due{steady + wait, id, entry.generation});
    Arm();
}

void KcpScheduler::Forget(uint64_t id) {
    if (m_Tasks.erase(id) > 0) --m_Count;
    if (!m_Tasks.empty()) return;
    // Nothing left to drive: no timer keeps an io that others run busy.
    m_Queue = {};
    m_ArmedAt.reset();
    m_Timer.cancel();
}

void KcpScheduler::Arm() {
    if (m_Queue.empty()) return;
    const int64_t at = m_Queue.top().at;
    // A timer set for 500 also serves a deadline at 800, as OnTimer arms again; one at 300
    // replaces it.
    if (m_ArmedAt && *m_ArmedAt <= at) return;
    m_ArmedAt = at;
    m_Timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::milliseconds(at)));
    m_Timer.async_wait([this, alive = m_Alive](const boost::system::error_code& ec) {
        if (ec || !*alive) return;  // re-armed for an earlier deadline, or shut down
        OnTimer();
    });
}

void KcpScheduler::OnTimer() {
    m_ArmedAt.reset();
    // Read once: new bookings lie at least 1 ms later, so the loop ends.
    const int64_t now = SteadyMs();
    while (!m_Queue.empty() && m_Queue.top().at <= now) {
        const Due due = m_Queue.top();
        m_Queue.pop();
        auto it = m_Tasks.find(due.id);
        if (it != m_Tasks.end() && it->second.generation == due.generation) Run(it->second, due.id);
    }
    Arm();
}

}  // namespace Vesk
