#pragma once
#include <cstdint>
#include <deque>

namespace Vesk::Framework {

// Bytes per second over a sliding window. Poll() is called at every frame with the bytes that
// arrived since the previous poll; a poll's bytes count from the previous poll's time, so the
// first seconds of a transfer are not under-reported.
class SpeedMeter {
public:
    explicit SpeedMeter(double window = 1.0) : m_Window(window) {}

    void SetWindow(double window) { m_Window = window > 0.0 ? window : 1.0; }

    void Poll(double now, int64_t bytes);
    double Speed(double now) const;
    void Reset();

private:
    struct Sample {
        double begin, end;
        int64_t bytes;
    };
    double m_Window;
    double m_LastPoll = 0.0;
    bool m_HavePoll = false;
    std::deque<Sample> m_Samples;
    int64_t m_Sum = 0;
};

}  // namespace Vesk::Framework
