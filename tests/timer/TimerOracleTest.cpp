// The scheduler against a plain transcription of the wheel algorithm (std::list dials, eager
// unlinking, std::map of serial numbers): both are driven by the same scripted workload, and
// every run (serial number, tick), every Count and every clock reading must agree.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "timer/TimerHelper.h"

namespace Vesk {
namespace {

// Timers wait in one of four rings of 256 lists. Each jiffy empties one list of the finest ring,
// and a full turn pulls the next list of the coarser ring down. m_All keeps each timer until the
// wheel is destroyed, so the raw pointers in the dials, m_Run and m_Map stay valid after a delete.
class OracleWheel {
public:
    using Handler = std::function<int32_t(int32_t)>;

    OracleWheel() {
        for (int i = 0; i < 4; ++i) {
            auto dialSize = static_cast<int32_t>(20 * (int64_t{1} << (8 * i)));
            m_Wheels[i].dialSize = dialSize;
            // Dial sizes come out as 20, 5120, 1310720 and 335544320 ms, and each range equals the
            // next ring's dial size. The last product, 20 * 2^32, wraps to 0 in 32 bits, so the
            // range test in innerAdd can't select the last ring.
            m_Wheels[i].timeRange = static_cast<int32_t>(static_cast<uint32_t>(dialSize) * 256u);
        }
    }

    int32_t add(int32_t delay, int32_t /*cycle*/, Handler handler) {
        int32_t sn = ++m_NextSn;
        auto& tm = m_All.emplace_back(std::make_unique<Timer>());
        tm->sn = sn;
        tm->handler = std::move(handler);
        m_Map[sn] = tm.get();
        innerAdd(static_cast<int32_t>(static_cast<uint32_t>(delay) + static_cast<uint32_t>(now())), *tm);
        return sn;
    }

    void del(int32_t sn) {
        auto it = m_Map.find(sn);
        if (it == m_Map.end()) return;
        Timer* tm = it->second;
        tm->deleted = true;
        // A timer already moved to m_Run still points at its old dial. The remove then finds
        // nothing, and the deleted flag makes tick skip it.
        if (tm->container) tm->container->remove(tm);
        tm->container = nullptr;
        m_Map.erase(it);
    }

    int32_t Count() const { return static_cast<int32_t>(m_Map.size()); }

    int32_t now() const { return static_cast<int32_t>(m_NowTime * 1000.0); }

    void tick(float deltaTime) {
        m_PileSecs += deltaTime;
        m_NowTime += deltaTime;
        int jiffies = 0;
        // The remainder below one jiffy carries over: 0.05 s gives two jiffies and leaves about
        // 0.01 s. The clock has already moved by the whole delta, so timers cascaded below are
        // measured against the end of the frame.
        while (m_PileSecs >= kJiffySecs) {
            m_PileSecs -= kJiffySecs;
            ++jiffies;
        }
        for (int j = 0; j < jiffies; ++j) {
            // The head can reach 256 here, one past the last dial, so Cascade must follow before
            // the next jiffy.
            auto& dial = m_Wheels[0].dials[m_Wheels[0].head++];
            for (Timer* tm : dial) m_Run.push_back(tm);
            dial.clear();
            Cascade();
        }
        // Handlers run after all jiffies have turned. What they add or renew goes into a dial, not
        // into m_Run, so this loop ends even if a handler adds a timer with delay 0.
        while (!m_Run.empty()) {
            Timer* tm = m_Run.front();
            m_Run.pop_front();
            // Covers a timer deleted while waiting in m_Run, and one whose handler deleted it but
            // returned a positive delay, which queued it again.
            if (tm->deleted) {
                m_Map.erase(tm->sn);
                continue;
            }
            int32_t result = tm->handler(tm->sn);
            if (result <= 0)
                m_Map.erase(tm->sn);
            else
                innerAdd(static_cast<int32_t>(static_cast<uint32_t>(result) + static_cast<uint32_t>(now())), *tm);
        }
    }

private:
    static constexpr float kJiffySecs = 0.02f;
    struct Timer {
        // The deadline is an absolute time in ms, kept so that Cascade can work out the remaining
        // delay again.
        int32_t sn = 0, deadline = 0;
        Handler handler;
        bool deleted = false;
        std::list<Timer*>* container = nullptr;
    };
    struct Ring {
        int32_t head = 0, dialSize = 0, timeRange = 0;
        std::array<std::list<Timer*>, 256> dials;
    };

    void innerAdd(int32_t deadline, Timer& tm) {
        tm.deadline = deadline;
        int32_t delay = static_cast<int32_t>(static_cast<uint32_t>(deadline) - static_cast<uint32_t>(now()));
        if (delay < 0) delay = 0;
        // The last ring is the fallback for delays that no range exceeds.
        Ring* w = &m_Wheels[3];
        for (auto& candidate : m_Wheels) {
            if (candidate.timeRange > delay) {
                w = &candidate;
                break;
            }
        }
        // The dial at the head is emptied next, so it has offset 0. On the finest ring this is
        // delay / 20: 45 ms gives 2, the third jiffy from now. On the second ring 5120 ms gives 0
        // and 10220 ms gives 1.
        int64_t offset = (int64_t{delay} + 20 - w->dialSize) / w->dialSize;
        auto& dial = w->dials[static_cast<size_t>((w->head + offset) % 256)];
        dial.push_back(&tm);
        tm.container = &dial;
    }

    void Cascade() {
        for (int k = 0; k < 4; ++k) {
            if (m_Wheels[k].head != 256) return;
            m_Wheels[k].head = 0;
            if (k == 3) return;
            // The coarser head moves on before its timers are placed again, and the next pass
            // checks whether that ring has wrapped too.
            auto taken = std::move(m_Wheels[k + 1].dials[m_Wheels[k + 1].head++]);
            m_Wheels[k + 1].dials[m_Wheels[k + 1].head - 1].clear();
            for (Timer* tm : taken) {
                if (tm->deleted)
                    m_Map.erase(tm->sn);
                else
                    innerAdd(tm->deadline, *tm);
            }
        }
    }

    int32_t m_NextSn = 0;
    float m_PileSecs = 0.0f;
    double m_NowTime = 0.0;
    std::array<Ring, 4> m_Wheels;
    std::list<Timer*> m_Run;
    std::map<int32_t, Timer*> m_Map;
    std::vector<std::unique_ptr<Timer>> m_All;
};

struct Ready : TimerHelper {
    Ready() { init(); }
};

// Keeps no state, so equal inputs give equal decisions in both runs.
uint32_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return static_cast<uint32_t>(x);
}

// One scripted workload. Every decision comes from a hash of the seed, the step and what ran, so
// two schedulers that behave alike receive identical calls.
struct Profile {
    const char* name;
    uint32_t seed;
    int steps;
    int addsPerStep;
    int32_t maxDelay;  // delays are spread over [-50, maxDelay]
    float longTick;    // seconds of the occasional long frame
};

// S needs a default constructor, add, del, tick, Count and now. The log holds one entry per run
// and one per step, in order.
template <class S>
std::vector<std::string> Drive(const Profile& p) {
    S s;
    std::vector<std::string> log;
    std::map<int32_t, int> runsOf;
    int32_t highestSn = 0;
    int step = 0;
    std::function<int32_t(int32_t)> handler = [&](int32_t sn) -> int32_t {
        int run = ++runsOf[sn];
        uint32_t r = Mix((uint64_t{p.seed} << 40) ^ (uint64_t(uint32_t(sn)) << 8) ^ uint64_t(run));
        log.push_back("run " + std::to_string(sn) + " at step " + std::to_string(step) + " now " +
                      std::to_string(s.now()));
        // The range 1 to highestSn + 3 also hits finished timers and three numbers not yet issued.
        if (r % 5 == 0) s.del(static_cast<int32_t>(1 + (r >> 8) % uint32_t(highestSn + 3)));  // maybe itself
        if (r % 7 == 0) highestSn = s.add(static_cast<int32_t>((r >> 4) % 3000), 0, handler);
        switch (r % 4) {
            case 0: return 0;
            case 1: return -1;
            case 2: return static_cast<int32_t>(1 + (r >> 12) % 200);
            // Can also yield 0, which ends the timer like the first two cases.
            default: return static_cast<int32_t>((r >> 12) % uint32_t(p.maxDelay + 1));
        }
    };
    for (step = 0; step < p.steps; ++step) {
        uint32_t r = Mix((uint64_t{p.seed} << 32) ^ uint64_t(step));
        for (int k = 0; k < p.addsPerStep; ++k) {
            uint32_t d = Mix(uint64_t(r) * 31 + k);
            highestSn = s.add(static_cast<int32_t>(d % uint32_t(p.maxDelay + 51)) - 50, 0, handler);
        }
        if (r % 3 == 0) s.del(static_cast<int32_t>(1 + (r >> 4) % uint32_t(highestSn + 3)));
        const float deltas[] = {1 / 60.f, 0.02f, 0.05f, 0.0f, 1 / 30.f, p.longTick};
        // The long frame is the sixth entry, reachable only when r is a multiple of 97.
        s.tick(deltas[(r >> 16) % (r % 97 == 0 ? 6 : 5)]);
        log.push_back("step " + std::to_string(step) + " count " + std::to_string(s.Count()) + " now " +
                      std::to_string(s.now()));
    }
    return log;
}

TEST(TimerOracle, RunsCountsAndClockMatchTheReferenceAlgorithm) {
    const Profile profiles[] = {
        {"short delays on the finest wheel", 1, 4000, 3, 5000, 0.5f},
        {"delays across two wheels with cascades", 2, 12000, 4, 40000, 3.0f},
        {"long frames bring many jiffies per tick", 3, 3000, 6, 200000, 30.0f},
        {"coarse wheels", 4, 3000, 2, 3000000, 700.0f},
    };
    for (auto& p : profiles) {
        SCOPED_TRACE(p.name);
        auto expected = Drive<OracleWheel>(p);
        auto actual = Drive<Ready>(p);
        ASSERT_EQ(actual.size(), expected.size());
        // Stops at the first difference, since later entries depend on it.
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << "entry " << i;
    }
}

}  // namespace
}  // namespace Vesk
