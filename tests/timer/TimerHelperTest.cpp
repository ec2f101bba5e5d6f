#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/CaptureLogSink.h"
#include "framework/Log.h"
#include "timer/TimerHelper.h"

namespace Vesk {
namespace {

constexpr float kJiffy = 0.02f;

// A ready scheduler plus a log of which timer ran at which jiffy.
class Wheel : public ::testing::Test {
protected:
    struct Run {
        int32_t sn;
        int64_t jiffy;
    };

    void SetUp() override { h.init(); }

    // Advances exactly one jiffy per call.
    void Jiffies(int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            h.tick(kJiffy);
            ++jiffy;
        }
    }

    // A handler that records its run and returns `next` each time.
    TimerHelper::Handler Recorder(int32_t next = 0) {
        return [this, next](int32_t sn) {
            runs.push_back({sn, jiffy});
            return next;
        };
    }

    std::vector<int32_t> Ran() const {
        std::vector<int32_t> out;
        for (auto& r : runs) out.push_back(r.sn);
        return out;
    }

    TimerHelper h;
    int64_t jiffy = 1;  // the jiffy the next Jiffies(1) completes
    std::vector<Run> runs;
};

TEST_F(Wheel, SerialNumbersStartAtOneAndCountIsTheMapSize) {
    EXPECT_EQ(h.Count(), 0);
    EXPECT_EQ(h.add(100, 0, Recorder()), 1);
    EXPECT_EQ(h.add(100, 0, Recorder()), 2);
    EXPECT_EQ(h.Count(), 2);
    EXPECT_EQ(h.fetchSn(), 3);
    EXPECT_EQ(h.add(100, 7, Recorder()), 4);
    EXPECT_EQ(h.Find(4)->cycle, 7);
}

TEST_F(Wheel, InitBuildsFourLinkedWheels) {
    ASSERT_EQ(h.wheels.size(), 4u);
    EXPECT_FLOAT_EQ(h.jiffies_sec, 0.02f);
    const int32_t dialSizes[] = {20, 5120, 1310720, 335544320};
    const int32_t ranges[] = {5120, 1310720, 335544320, 0};  // the last wraps in 32 bits; never used
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(h.wheels[i].dialSize, dialSizes[i]);
        EXPECT_EQ(h.wheels[i].timeRange, ranges[i]);
        EXPECT_EQ(h.wheels[i].head, 0);
        EXPECT_EQ(h.wheels[i].nextWheel, i < 3 ? &h.wheels[i + 1] : nullptr);
    }
}

TEST(TimerHelperMath, IntpowByRepeatedMultiplication) {
    struct Case {
        int32_t n, m, expected;
    } cases[] = {{256, 0, 1}, {256, 1, 256}, {256, 3, 16777216}, {7, -3, 1}, {-2, 3, -8}, {256, 4, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "^" + std::to_string(c.m));
        EXPECT_EQ(TimerHelper::intpow(c.n, c.m), c.expected);
    }
}

// Jiffies are counted by subtracting the jiffy length from the accumulated seconds.
TEST(TimerHelperClock, JiffiesFromFractionalDeltas) {
    struct Case {
        const char* name;
        std::vector<float> deltas;
        std::vector<int> jiffies;  // per tick
        float pileAfter;
    } cases[] = {
        {"two jiffies and a remainder", {0.05f}, {2}, 0.01f},
        {"half a jiffy, then more than one", {0.01f, 0.015f}, {0, 1}, 0.005f},
        {"exact jiffies", {0.02f, 0.02f, 0.02f}, {1, 1, 1}, 0.0f},
        {"sixty frames per second", {1 / 60.f, 1 / 60.f, 1 / 60.f}, {0, 1, 1}, 0.01f},
        {"zero delta", {0.0f}, {0}, 0.0f},
        {"just under a jiffy", {0.0199f}, {0}, 0.0199f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimerHelper h;
        h.init();
        for (size_t i = 0; i < c.deltas.size(); ++i) {
            int before = h.wheels[0].head;
            h.tick(c.deltas[i]);
            EXPECT_EQ((h.wheels[0].head - before + 256) % 256, c.jiffies[i]) << "tick " << i;
        }
        EXPECT_NEAR(h.pileSecs, c.pileAfter, 1e-6);
    }
}

TEST(TimerHelperClock, NowIsMillisecondsTruncated) {
    TimerHelper h;
    h.init();
    h.tick(0.0155f);
    EXPECT_EQ(h.now(), 15);
    h.tick(0.0040f);
    EXPECT_EQ(h.now(), 19);
    // Far beyond the 32-bit range of milliseconds: saturates instead of overflowing.
    h.nowTime = 3.0e6f;
    EXPECT_EQ(h.now(), std::numeric_limits<int32_t>::max());
    h.nowTime = -3.0e6f;
    EXPECT_EQ(h.now(), std::numeric_limits<int32_t>::min());
}

// Hours of 60 fps frames: the clock that deadlines are taken from keeps up with the jiffies
// that run the wheel, so a one-second timer added late in a session still takes a second.
TEST(TimerHelperClock, LongSessionsDoNotDrift) {
    TimerHelper h;
    h.init();
    const float frame = 1 / 60.f;
    const int64_t frames = 3 * 3600 * 60;  // three hours
    for (int64_t i = 0; i < frames; ++i) h.tick(frame);
    const double elapsedMs = static_cast<double>(frames) * static_cast<double>(frame) * 1000;
    EXPECT_NEAR(h.now(), elapsedMs, 50);
    int fired = -1;
    h.add(1000, [&](int32_t) { fired = h.now(); });
    int ticks = 0;
    while (fired < 0 && ticks < 600) {
        h.tick(frame);
        ++ticks;
    }
    EXPECT_GE(ticks, 59) << "a 1000 ms timer ran after " << ticks << " frames";
    EXPECT_LE(ticks, 62);
}

// On which jiffy (counted from a jiffy boundary) a timer with that delay runs.
TEST_F(Wheel, DelayDecidesTheJiffy) {
    struct Case {
        int32_t delay;
        int64_t jiffy;
    } cases[] = {{0, 1}, {10, 1}, {19, 1}, {20, 2}, {39, 2}, {40, 3}, {-5, 1}, {-100000, 1}, {1000, 51}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.delay);
        TimerHelper fresh;
        fresh.init();
        int64_t ranAt = -1, j = 0;
        fresh.add(c.delay, 0, [&](int32_t) {
            ranAt = j;
            return 0;
        });
        while (ranAt < 0 && j < 1000) {
            ++j;
            fresh.tick(kJiffy);
        }
        EXPECT_EQ(ranAt, c.jiffy);
        EXPECT_EQ(fresh.Count(), 0);
    }
}

TEST_F(Wheel, AHalfJiffyTickRunsNothing) {
    h.add(10, 0, Recorder());
    h.tick(0.01f);
    EXPECT_TRUE(runs.empty());
    h.tick(0.01f);  // completes the jiffy
    EXPECT_EQ(Ran(), std::vector<int32_t>{1});
}

TEST_F(Wheel, WheelChosenByDelay) {
    struct Case {
        int32_t delay;
        int wheel;
    } cases[] = {{5119, 0},      {5120, 1},      {1310719, 1},   {1310720, 2},
                 {335544319, 2}, {335544320, 3}, {400000000, 3}, {std::numeric_limits<int32_t>::max(), 3}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.delay);
        int32_t sn = h.add(c.delay, 0, Recorder());
        EXPECT_EQ(h.WheelOf(sn), c.wheel);
    }
}

TEST_F(Wheel, WheelBoundaryAndCascade) {
    int32_t last0 = h.add(5119, 0, Recorder());
    int32_t first1 = h.add(5120, 0, Recorder());
    ASSERT_EQ(h.WheelOf(first1), 1);
    Jiffies(255);
    EXPECT_TRUE(runs.empty());
    Jiffies(1);  // wheel 0 completes its turn: 5,119 runs, 5,120 moves down to wheel 0
    EXPECT_EQ(Ran(), std::vector<int32_t>{last0});
    EXPECT_EQ(h.WheelOf(first1), 0);
    EXPECT_EQ(h.wheels[0].head, 0);
    EXPECT_EQ(h.wheels[1].head, 1);
    Jiffies(1);
    EXPECT_EQ(Ran(), (std::vector<int32_t>{last0, first1}));
    EXPECT_EQ(runs[1].jiffy, 257);
}

// Long delays travel down the wheels and run when the clock reaches them.
TEST(TimerHelperLong, RunsWhenTheClockReachesTheDeadline) {
    struct Case {
        int32_t delay;
        float tick;  // seconds per tick; whole seconds keep the float clock exact
    } cases[] = {{6000, 0.02f}, {1400000, 1.0f}, {400000000, 10.0f}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.delay);
        TimerHelper h;
        h.init();
        int runsSeen = 0;
        int32_t ranAt = 0;
        h.add(c.delay, 0, [&](int32_t) {
            ++runsSeen;
            ranAt = h.now();
            return 0;
        });
        const int32_t tickMs = static_cast<int32_t>(c.tick * 1000);
        while (runsSeen == 0 && h.now() < c.delay + 10 * tickMs + 1000) h.tick(c.tick);
        ASSERT_EQ(runsSeen, 1);
        EXPECT_GE(ranAt, c.delay - tickMs);
        EXPECT_LE(ranAt, c.delay + tickMs + 20);
        EXPECT_EQ(h.Count(), 0);
    }
}

TEST_F(Wheel, PositiveReturnRearmsTheSameTimer) {
    int32_t calls = 0;
    int32_t sn = h.add(0, 0, [&](int32_t s) {
        runs.push_back({s, jiffy});
        return ++calls < 3 ? 100 : 0;
    });
    Jiffies(20);
    ASSERT_EQ(runs.size(), 3u);
    for (auto& r : runs) EXPECT_EQ(r.sn, sn);
    // Re-armed 100 ms after the run: five jiffies ahead of the next dial.
    EXPECT_EQ(runs[0].jiffy, 1);
    EXPECT_EQ(runs[1].jiffy, 7);
    EXPECT_EQ(runs[2].jiffy, 13);
    EXPECT_EQ(h.Count(), 0);
}

TEST_F(Wheel, ReturnValueIsStoredInCycle) {
    int32_t sn = h.add(0, 5, [](int32_t) { return 250; });
    Jiffies(1);
    ASSERT_NE(h.Find(sn), nullptr);
    EXPECT_EQ(h.Find(sn)->cycle, 250);
    EXPECT_EQ(h.Count(), 1);
}

TEST_F(Wheel, OneShotRunsOnce) {
    int calls = 0;
    h.add(100, 0, Recorder(1000));
    int32_t sn = h.add(30, [&](int32_t) { ++calls; });
    EXPECT_EQ(h.Count(), 2);
    EXPECT_EQ(h.Find(sn)->cycle, 0);
    Jiffies(10);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(h.Count(), 1);
    Jiffies(100);
    EXPECT_EQ(calls, 1);
}

TEST_F(Wheel, DeleteWaitingTimer) {
    int32_t a = h.add(100, 0, Recorder());
    int32_t b = h.add(100, 0, Recorder());
    h.del(a);
    h.del(a);      // already gone
    h.del(12345);  // never existed
    EXPECT_EQ(h.Count(), 1);
    EXPECT_EQ(h.Find(a), nullptr);
    Jiffies(20);
    EXPECT_EQ(Ran(), std::vector<int32_t>{b});
}

TEST_F(Wheel, DeleteOfADueTimerFromAnotherHandler) {
    struct Case {
        const char* name;
        int32_t returnOfDeleter;
        int32_t countAfter;
    } cases[] = {{"deleter ends", 0, 0}, {"deleter repeats", 50, 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimerHelper w;
        w.init();
        std::vector<int32_t> ran;
        int32_t victim = 0;
        w.add(0, 0, [&](int32_t sn) {
            ran.push_back(sn);
            w.del(victim);
            EXPECT_EQ(w.Count(), 1);  // the deleter itself
            return c.returnOfDeleter;
        });
        victim = w.add(5, 0, [&](int32_t sn) {
            ran.push_back(sn);
            return 0;
        });
        w.tick(kJiffy);
        EXPECT_EQ(ran, std::vector<int32_t>{1});
        EXPECT_EQ(w.Count(), c.countAfter);
        for (int i = 0; i < 10; ++i) w.tick(kJiffy);
        for (int32_t sn : ran) EXPECT_NE(sn, victim);
    }
}

TEST_F(Wheel, SelfDeleteThenPositiveReturnNeverRunsAgain) {
    int calls = 0;
    int32_t sn = h.add(0, 0, [&](int32_t s) {
        ++calls;
        h.del(s);
        EXPECT_EQ(h.Count(), 0);
        return 20;
    });
    Jiffies(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(h.Count(), 0);
    EXPECT_EQ(h.Find(sn), nullptr);
    Jiffies(300);  // past its due jiffy and a cascade
    EXPECT_EQ(calls, 1);
}

TEST_F(Wheel, RunOrderFollowsJiffiesThenAddOrder) {
    int32_t late = h.add(30, 0, Recorder());  // second jiffy
    int32_t first = h.add(0, 0, Recorder());
    int32_t second = h.add(5, 0, Recorder());
    h.tick(0.05f);  // two jiffies in one tick
    EXPECT_EQ(Ran(), (std::vector<int32_t>{first, second, late}));
}

TEST_F(Wheel, TimersAddedOrRearmedByHandlersWaitForALaterTick) {
    int32_t added = 0;
    int repeats = 0;
    h.add(0, 0, [&](int32_t s) {
        runs.push_back({s, jiffy});
        if (added == 0) added = h.add(0, 0, Recorder());
        return ++repeats < 2 ? 1 : 0;
    });
    h.tick(0.1f);  // five jiffies: neither the new timer nor the re-armed one may run yet
    EXPECT_EQ(Ran(), std::vector<int32_t>{1});
    h.tick(kJiffy);
    // Same dial: the one added inside the handler was appended before the handler returned.
    EXPECT_EQ(Ran(), (std::vector<int32_t>{1, added, 1}));
}

TEST_F(Wheel, ThrowingHandlerPropagatesAndStaysCounted) {
    int32_t bad = h.add(0, 0, [](int32_t) -> int32_t { throw std::runtime_error("handler failed"); });
    int32_t queued = h.add(0, 0, Recorder());
    int32_t nextJiffy = h.add(20, 0, Recorder());
    EXPECT_THROW(h.tick(kJiffy), std::runtime_error);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(h.Count(), 3);
    ++jiffy;
    Jiffies(1);  // the one left in the run list goes first, then this tick's own
    EXPECT_EQ(Ran(), (std::vector<int32_t>{queued, nextJiffy}));
    EXPECT_EQ(h.Count(), 1);  // the failed one: never re-armed, counted until deleted
    Jiffies(300);
    EXPECT_EQ(runs.size(), 2u);
    h.del(bad);
    EXPECT_EQ(h.Count(), 0);
}

TEST_F(Wheel, RunListIsDrainedEvenWithoutAJiffy) {
    h.add(0, 0, [](int32_t) -> int32_t { throw std::runtime_error("boom"); });
    int32_t queued = h.add(0, 0, Recorder());
    EXPECT_THROW(h.tick(kJiffy), std::runtime_error);
    h.tick(0.0f);
    EXPECT_EQ(Ran(), std::vector<int32_t>{queued});
}

TEST_F(Wheel, ReleaseAndInitAgain) {
    h.add(0, 0, Recorder());
    h.add(100, 0, Recorder());
    h.release();
    EXPECT_EQ(h.Count(), 0);
    EXPECT_FALSE(h.IsReady());
    EXPECT_THROW(h.add(0, 0, Recorder()), std::logic_error);
    EXPECT_THROW(h.tick(kJiffy), std::logic_error);
    h.del(1);  // harmless
    h.init();
    EXPECT_EQ(h.add(0, 0, Recorder()), 3);  // serial numbers go on
    Jiffies(10);
    EXPECT_EQ(Ran(), std::vector<int32_t>{3});
}

TEST_F(Wheel, ReleaseFromInsideAHandlerStopsTheTick) {
    auto token = std::make_shared<int>(0);
    h.add(0, 0, [&, token](int32_t s) {
        runs.push_back({s, jiffy});
        h.release();
        return 100;
    });
    h.add(0, 0, Recorder());
    h.tick(kJiffy);
    EXPECT_EQ(Ran(), std::vector<int32_t>{1});
    EXPECT_EQ(token.use_count(), 1);  // the released handler was destroyed once the tick unwound
    EXPECT_FALSE(h.IsReady());
}

TEST_F(Wheel, TickFromInsideAHandlerIsRefused) {
    h.add(0, 0, [&](int32_t) {
        h.tick(kJiffy);
        return 0;
    });
    EXPECT_THROW(h.tick(kJiffy), std::logic_error);
}

TEST_F(Wheel, EmptyHandlerIsRefused) {
    EXPECT_THROW(h.add(0, 0, TimerHelper::Handler{}), std::invalid_argument);
    EXPECT_THROW(h.add(0, TimerHelper::OneShotHandler{}), std::invalid_argument);
    EXPECT_EQ(h.Count(), 0);
}

TEST_F(Wheel, HandlerCapturesAreReleasedWhenTheTimerEnds) {
    auto token = std::make_shared<int>(0);
    int32_t ends = h.add(0, 0, [token](int32_t) { return 0; });
    int32_t deleted = h.add(100, 0, [token](int32_t) { return 0; });
    EXPECT_EQ(token.use_count(), 3);
    Jiffies(1);
    EXPECT_EQ(token.use_count(), 2);
    h.del(deleted);
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_NE(ends, deleted);
}

TEST_F(Wheel, NonFiniteDeltaIsIgnoredWithAWarning) {
    auto sink = std::make_shared<Framework::CaptureLogSink>();
    Framework::Log::AddSink(sink);
    h.add(0, 0, Recorder());
    h.tick(std::numeric_limits<float>::quiet_NaN());
    h.tick(std::numeric_limits<float>::infinity());
    Framework::Log::RemoveSink(sink);
    EXPECT_EQ(h.nowTime, 0.0f);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(sink->Count("non-finite frame time"), 2u);
    h.tick(kJiffy);
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(Wheel, HugeDeltaTerminatesAndRunsEverythingDue) {
    h.add(3600 * 1000, 0, Recorder());
    h.tick(6.0e5f);  // beyond the precision where subtracting one jiffy changes the float
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_LT(h.pileSecs, h.jiffies_sec);
}

TEST_F(Wheel, SerialNumbersWrapAndReplaceMapEntries) {
    h.nextSn = std::numeric_limits<int32_t>::max() - 1;
    EXPECT_EQ(h.add(0, 0, Recorder()), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(h.add(0, 0, Recorder()), std::numeric_limits<int32_t>::min());
    Jiffies(1);
    EXPECT_EQ(runs.size(), 2u);

    // A serial number handed out again replaces the map entry; Count is the map's size.
    h.nextSn = 0;
    h.add(40, 0, Recorder());
    h.nextSn = 0;
    h.add(40, 0, Recorder());
    EXPECT_EQ(h.Count(), 1);
    h.del(1);
    EXPECT_EQ(h.Count(), 0);
    Jiffies(5);
    EXPECT_EQ(runs.size(), 3u);  // the replaced record still ran when due
}

// A linear congruential generator, so that a stress case replays the same operations every run.
class Lcg {
public:
    Lcg(uint32_t seed, uint32_t multiplier, uint32_t increment)
        : m_Seed(seed), m_Multiplier(multiplier), m_Increment(increment) {}
    uint32_t operator()() {
        m_Seed = m_Seed * m_Multiplier + m_Increment;
        return m_Seed >> 8;
    }

private:
    uint32_t m_Seed, m_Multiplier, m_Increment;
};

// Many timers with mixed operations against a simple model: every timer runs exactly once, in its
// due jiffy, unless deleted first.
TEST(TimerHelperStress, MixedAddDeleteMatchesAModel) {
    TimerHelper h;
    h.init();
    Lcg rnd(12345, 1664525u, 1013904223u);
    std::vector<int64_t> due(1, -1), ranAt(1, -1);
    std::vector<bool> deleted(1, false);
    int64_t j = 0;
    for (int step = 0; step < 3000; ++step) {
        for (int k = 0; k < 10; ++k) {
            int32_t delay = static_cast<int32_t>(rnd() % 20000);
            int32_t sn = h.add(delay, 0, [&](int32_t s) {
                ranAt[s] = j;
                return 0;
            });
            ASSERT_EQ(static_cast<size_t>(sn), due.size());
            due.push_back(j + 1 + delay / 20);
            ranAt.push_back(-1);
            deleted.push_back(false);
        }
        int32_t victim = static_cast<int32_t>(1 + rnd() % (due.size() - 1));
        if (ranAt[victim] < 0) deleted[victim] = true;
        h.del(victim);
        ++j;
        h.tick(kJiffy);
    }
    for (int i = 0; i < 1200; ++i) {
        ++j;
        h.tick(kJiffy);
    }
    EXPECT_EQ(h.Count(), 0);
    for (size_t sn = 1; sn < due.size(); ++sn) {
        if (deleted[sn]) {
            EXPECT_EQ(ranAt[sn], -1) << sn;
        } else {
            // Cascaded timers are re-placed against the float clock: allow one jiffy of drift.
            EXPECT_NEAR(static_cast<double>(ranAt[sn]), static_cast<double>(due[sn]), 1.0) << sn;
        }
    }
}

// Handlers that delete random other timers (waiting, due in the same tick, or already gone) and
// re-arm themselves: no deleted timer ever runs again, and Count always matches the live set.
TEST(TimerHelperStress, HandlersDeletingOthers) {
    TimerHelper h;
    h.init();
    Lcg rnd(987654321, 1103515245u, 12345u);
    std::vector<bool> live(1, false), deleted(1, false);
    std::vector<int> runsLeft(1, 0);
    int violations = 0;
    int32_t liveCount = 0;
    std::function<int32_t(int32_t)> handler = [&](int32_t sn) -> int32_t {
        if (deleted[sn] || !live[sn]) ++violations;
        int32_t victim = static_cast<int32_t>(1 + rnd() % (live.size() - 1));
        if (victim != sn && live[victim]) {
            live[victim] = false;
            deleted[victim] = true;
            --liveCount;
        }
        h.del(victim == sn ? -1 : victim);
        int32_t next = --runsLeft[sn] > 0 ? static_cast<int32_t>(rnd() % 100) : 0;
        if (next <= 0) {
            live[sn] = false;
            --liveCount;
        }
        return next;
    };
    for (int step = 0; step < 2000; ++step) {
        for (int k = 0; k < 5; ++k) {
            int32_t sn = h.add(static_cast<int32_t>(rnd() % 6000), 0, handler);
            live.push_back(true);
            deleted.push_back(false);
            runsLeft.push_back(1 + static_cast<int>(rnd() % 3));
            ++liveCount;
            ASSERT_EQ(static_cast<size_t>(sn), live.size() - 1);
        }
        h.tick(step % 7 == 0 ? 0.07f : 0.02f);
        ASSERT_EQ(h.Count(), liveCount) << "step " << step;
    }
    EXPECT_EQ(violations, 0);
}

TEST(TimerHelperRecords, ContainerAndInnerDelWithoutMapRemoval) {
    TimerHelper h;
    h.init();
    int runs = 0;
    int32_t sn = h.add(40, 0, [&](int32_t) {
        ++runs;
        return 0;
    });
    TimerHelper::Timer* tm = h.Find(sn);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->container, 2);  // wheel 0, two dials ahead
    EXPECT_EQ(h.ContainerOf(*tm), &h.wheels[0].vecDial[2]);
    EXPECT_EQ(h.wheels[0].vecDial[2].count, 1);
    EXPECT_EQ(tm->deadline, 40);
    EXPECT_FALSE(tm->deleted);

    // Flag and unlink, but keep the map entry: still counted, never runs.
    h.innerDel(*tm, false);
    EXPECT_TRUE(tm->deleted);
    EXPECT_EQ(tm->container, TimerHelper::kNoList);
    EXPECT_EQ(h.wheels[0].vecDial[2].count, 0);
    EXPECT_EQ(h.Count(), 1);
    for (int i = 0; i < 10; ++i) h.tick(0.02f);
    EXPECT_EQ(runs, 0);
    h.del(sn);
    EXPECT_EQ(h.Count(), 0);

    // innerAdd moves a waiting timer to a new deadline.
    int32_t moved = h.add(5000, 0, [&](int32_t) {
        ++runs;
        return 0;
    });
    h.innerAdd(h.now(), *h.Find(moved));
    EXPECT_EQ(h.WheelOf(moved), 0);
    h.tick(0.02f);
    EXPECT_EQ(runs, 1);
}

// A due timer moved by another handler of the same tick leaves the run list: it runs once, at
// its new deadline.
TEST_F(Wheel, ADueTimerMovedByAnotherHandlerRunsAtItsNewDeadline) {
    int32_t moved = 0;
    h.add(0, 0, [&](int32_t s) {
        runs.push_back({s, jiffy});
        h.innerAdd(h.now() + 100, *h.Find(moved));
        return 0;
    });
    moved = h.add(5, 0, Recorder());
    Jiffies(1);
    EXPECT_EQ(Ran(), std::vector<int32_t>{1});
    EXPECT_EQ(h.WheelOf(moved), 0);
    Jiffies(10);
    EXPECT_EQ(Ran(), (std::vector<int32_t>{1, moved}));
    EXPECT_EQ(runs[1].jiffy, 7);
    EXPECT_EQ(h.Count(), 0);
}

// Deleted timers leave holes in their dial and tombstones in the map; neither may pile up when a
// game keeps replacing a long timer (an idle timeout reset on every input, say).
TEST_F(Wheel, ReplacingALongTimerOverAndOverKeepsMemoryBounded) {
    int32_t sn = h.add(3600 * 1000, 0, Recorder());
    h.add(10 * 1000, 0, Recorder());
    const size_t before = h.MemoryBytes();
    for (int i = 0; i < 200000; ++i) {
        h.del(sn);
        sn = h.add(3600 * 1000, 0, Recorder());
        if (i % 1000 == 0) h.tick(kJiffy);
    }
    EXPECT_EQ(h.Count(), 2);
    EXPECT_NE(h.Find(sn), nullptr);
    EXPECT_EQ(h.WheelOf(sn), 2);
    EXPECT_LT(h.MemoryBytes(), before + 64 * 1024);
    h.del(sn);
    EXPECT_EQ(h.Count(), 1);
    Jiffies(501);  // the ten-second one ran; the deleted ones never do
    EXPECT_EQ(runs.size(), 1u);
}

}  // namespace
}  // namespace Vesk
