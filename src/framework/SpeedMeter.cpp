/*
 * Keeps one sample per poll that brought bytes and divides the bytes still inside the window by
 * the time they cover.
 */
#include "framework/SpeedMeter.h"

#include <algorithm>

namespace Vesk::Framework {

void SpeedMeter::Poll(double now, int64_t bytes) {
    double begin = m_HavePoll ? m_LastPoll : now;
    m_LastPoll = now;
    m_HavePoll = true;
    while (!m_Samples.empty() && m_Samples.front().end <= now - m_Window) {
        m_Sum -= m_Samples.front().bytes;
        m_Samples.pop_front();
    }
    if (bytes > 0) {
        m_Samples.push_back({begin, now, bytes});
        m_Sum += bytes;
    }
}

double SpeedMeter::Speed(double now) const {
    double from = now - m_Window;
    int64_t sum = 0;
    double oldest = now;
    for (auto& s : m_Samples) {
        if (s.end <= from) continue;
        sum += s.bytes;
        oldest = std::min(oldest, s.begin);
    }
    if (sum == 0) return 0.0;
    // Early on, the divisor is the time actually covered: 300 bytes begun 0.5 seconds ago give 600
    // per second. Later it is capped at the window.
    double span = now - std::max(from, oldest);
    return span > 0.0 ? static_cast<double>(sum) / span : 0.0;
}

void SpeedMeter::Reset() {
    m_Samples.clear();
    m_Sum = 0;
    m_HavePoll = false;
}

}  // namespace Vesk::Framework
