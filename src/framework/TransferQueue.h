#pragma once
#include <algorithm>
#include <curl/curl.h>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "framework/CurlSupport.h"

namespace Vesk::Framework::Detail {

// The tasks of one transfer component: waiting in order until the component starts them, then
// working on one curl multi handle, keyed by their easy handle, until curl reports them done.
// Task has an `int serialId` (handed out by NextSerial) and owns its easy handle as `CURL* easy`.
template <class Task>
class TransferQueue {
public:
    using TaskPtr = std::unique_ptr<Task>;
    using Done = std::vector<std::pair<CURL*, CURLcode>>;

    int NextSerial() { return m_NextSerial++; }

    std::deque<TaskPtr>& Waiting() { return m_Waiting; }
    const std::map<CURL*, TaskPtr>& Working() const { return m_Working; }
    size_t WaitingCount() const { return m_Waiting.size(); }
    size_t WorkingCount() const { return m_Working.size(); }

    // Whether a waiting or working task satisfies pred.
    template <class Pred>
    bool Any(Pred pred) const {
        return std::any_of(m_Waiting.begin(), m_Waiting.end(), [&](const TaskPtr& t) { return pred(*t); }) ||
               std::any_of(m_Working.begin(), m_Working.end(), [&](auto& p) { return pred(*p.second); });
    }
    bool Has(int serialId) const {
        return Any([&](const Task& t) { return t.serialId == serialId; });
    }

    Task* FindWorking(int serialId) {
        auto it =
            std::find_if(m_Working.begin(), m_Working.end(), [&](auto& p) { return p.second->serialId == serialId; });
        return it == m_Working.end() ? nullptr : it->second.get();
    }

    // Out of the waiting line; null when it is not waiting.
    TaskPtr TakeWaiting(int serialId) {
        auto it =
            std::find_if(m_Waiting.begin(), m_Waiting.end(), [&](const TaskPtr& t) { return t->serialId == serialId; });
        if (it == m_Waiting.end()) return nullptr;
        auto task = std::move(*it);
        m_Waiting.erase(it);
        return task;
    }

    // Drops a waiting or working task (a working one leaves the multi handle first).
    bool Remove(int serialId) {
        if (TakeWaiting(serialId)) return true;
        for (auto it = m_Working.begin(); it != m_Working.end(); ++it) {
            if (it->second->serialId != serialId) continue;
            m_Multi.Remove(it->first);
            m_Working.erase(it);
            return true;
        }
        return false;
    }

    // Drops every task, working ones first; returns how many there were.
    int RemoveAll() {
        int n = static_cast<int>(m_Waiting.size() + m_Working.size());
        for (auto& [easy, task] : m_Working) m_Multi.Remove(easy);
        m_Working.clear();
        m_Waiting.clear();
        return n;
    }

    // Hands a task's easy handle to curl; the task works once Track takes it.
    bool Launch(CURL* easy) { return m_Multi.Add(easy); }
    void Track(TaskPtr task) {
        CURL* easy = task->easy;
        m_Working.emplace(easy, std::move(task));
    }

    // Moves every working transfer as far as it goes without waiting; returns those that ended
    // (valid until the next Perform).
    const Done& Perform() {
        m_Done.clear();
        if (!m_Working.empty()) m_Multi.Perform(m_Done);
        return m_Done;
    }

    // Takes a transfer that ended off the multi handle; null when it no longer works (removed
    // since curl reported it).
    TaskPtr Detach(CURL* easy) {
        auto it = m_Working.find(easy);
        if (it == m_Working.end()) return nullptr;
        auto task = std::move(it->second);
        m_Working.erase(it);
        m_Multi.Remove(easy);
        return task;
    }

private:
    CurlMulti m_Multi;
    int m_NextSerial = 1;
    std::deque<TaskPtr> m_Waiting;
    std::map<CURL*, TaskPtr> m_Working;
    Done m_Done;
};

}  // namespace Vesk::Framework::Detail
